"""The Debian root: where its packages come from, what apt accepts of a
source before anything of it is read, which root a check makes (the
commit's request, the record's versions pinned, nothing a record alone
names), the cache, and what is read back from a root. apt runs for real,
on a small archive served on loopback and signed by a key of the test's
own, which stands in for Debian's keyring."""

import datetime
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types
import unittest

from release import root, tools
from release.buildinfo import Package
from release.root import archive, cache, maker, policy, snapshot, sources
from tests.release import archive_fixture as af
from tests.support.doc_quotes import check_quote

HOST_DEB822 = """Types: deb
URIs: http://mirror.example.org/debian
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp

Types: deb deb-src
URIs: http://security.example.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp
"""
THIRD_PARTY = "deb [signed-by=/usr/share/keyrings/cloud.gpg] https://packages.example.com/apt cloud-sdk-bookworm main\n"
GENUINE = sorted((Package(n, v, a) for n, v, a, _ in af.PACKAGES if n not in ("gawk", "openssh-server")),
                 key=lambda p: (p.name, p.architecture))
INDEX_DATE = af.DATE.strftime("%Y-%m-%dT%H:%M:%SZ")


def etc_with(files):
    folder = tempfile.mkdtemp()
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    return folder


def apt_running(folder):
    """apt's processes working in FOLDER, an Archive's, by their configuration."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as file:
                if folder.encode() in file.read():
                    found.append(pid)
        except OSError:
            continue
    return found


class SourcesTest(unittest.TestCase):
    def test_the_hosts_debian_mirrors_with_the_projects_suite(self):
        etc = etc_with({"os-release": 'ID=debian\nVERSION_CODENAME=trixie\n',
                        "apt/sources.list.d/debian.sources": HOST_DEB822,
                        "apt/sources.list.d/cloud.list": THIRD_PARTY})
        found = root.host_sources("bookworm", etc)
        self.assertEqual([(s.uri, s.suites, s.components) for s in found], [
            ("http://mirror.example.org/debian", ["bookworm", "bookworm-updates"], ["main"]),
            ("http://security.example.org/debian-security", ["bookworm-security"], ["main"])])
        for files in ({"os-release": 'ID="fedora"\n', "apt/sources.list": THIRD_PARTY},
                      {"os-release": 'ID=debian\n', "apt/sources.list": THIRD_PARTY}):
            with self.subTest(files=files):
                self.assertIsNone(root.host_sources("bookworm", etc_with(files)))

    def test_one_line_and_deb822_files_read_alike_and_their_trust_is_never_taken(self):
        # A file's own options (trusted=yes among them) change nothing: a
        # source is trusted by Debian's keyring alone.
        one_line = ("# a mirror\ndeb [trusted=yes check-valid-until=no] http://mirror.example/debian bookworm main\n"
                    "deb-src http://mirror.example/debian bookworm main\n")
        deb822 = ("Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\nComponents: main\n"
                  "Trusted: yes\nSigned-By: /home/someone/their.gpg\n")
        for text in (one_line, deb822):
            with self.subTest(text=text):
                (source,) = sources.parse_sources(text, "sources")
                self.assertEqual(source, sources.Source("http://mirror.example/debian", ["bookworm"], ["main"]))
                self.assertEqual(source.deb822("/keys/debian.gpg"),
                                 "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\n"
                                 "Components: main\nSigned-By: /keys/debian.gpg\n")
        for hostile in ("deb file:///x;rm -rf / bookworm main\n", "deb notauri bookworm main\n",
                        "deb ftp://mirror.example/debian bookworm main\n", "this is no source\n"):
            with self.subTest(hostile=hostile), self.assertRaises(root.RootError):
                sources.parse_sources(hostile, "sources")

    def test_apt_may_fetch_by_the_sources_own_schemes_alone(self):
        https = [sources.Source("https://mirror.example/debian", ["bookworm"])]
        self.assertEqual(archive.methods_for(https), ["gpgv", "http", "https", "sqv", "store"])
        local = [sources.Source("file:///srv/mirror", ["bookworm"])]
        self.assertIn("file", archive.methods_for(local))
        self.assertNotIn("ftp", archive.methods_for(https + local))


class RootContentsTest(unittest.TestCase):
    def test_packages_and_indexes_read_from_a_root(self):
        tree = etc_with({
            "var/lib/dpkg/status": "Package: cmake\nStatus: install ok installed\nVersion: 3.25.1-1\n"
                                   "Architecture: amd64\n\nPackage: tzdata\nStatus: install ok installed\n"
                                   "Architecture: all\nVersion: 2025b-0+deb12u2\n",
            "var/lib/apt/lists/mirror.example.org_debian_dists_bookworm_InRelease":
                "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nSuite: oldstable\nCodename: bookworm\n"
                "Date: Sat, 11 Jul 2026 10:16:37 UTC\n-----BEGIN PGP SIGNATURE-----\n\nx\n",
            "var/lib/apt/lists/mirror.example.org_debian_dists_bookworm-updates_InRelease":
                "Codename: bookworm-updates\nDate: Sat, 11 Jul 99999999999 10:16:37 UTC\n"})
        packages = cache.installed_packages(tree)
        self.assertEqual(packages, [Package("cmake", "3.25.1-1", "amd64"), Package("tzdata", "2025b-0+deb12u2", "all")])
        # An index whose date no record can hold is not one of the root's.
        self.assertEqual(cache.read_indexes(tree), [("bookworm", "2026-07-11T10:16:37Z")])
        self.assertEqual(policy.mismatch(packages, [Package("cmake", "3.25.1-2", "amd64")]), [
            "cmake (amd64): 3.25.1-2 recorded, 3.25.1-1 in the root",
            "tzdata (all): 2025b-0+deb12u2 in the root, not recorded"])
        self.assertEqual(cache.packages_key("bookworm", packages), cache.packages_key("bookworm", packages[::-1]))

    def test_a_package_caught_mid_upgrade_is_refused(self):
        tree = etc_with({"var/lib/dpkg/status": "Package: zip\nStatus: install ok unpacked\nVersion: 3.0-13\nArchitecture: amd64\n"})
        with self.assertRaises(root.RootError) as caught:
            cache.installed_packages(tree)
        self.assertIn("zip is install ok unpacked", str(caught.exception))

    def test_dates_no_record_can_hold_are_none(self):
        for text in ("Sun, 13 Dec 2026 08:15:00 UTC", "Mon, 30 Feb 2026 08:15:00 UTC",
                     "Sun, 13 Dec 99999999999 08:15:00 UTC", "", "no date"):
            with self.subTest(text):
                expected = "2026-12-13T08:15:00Z" if text.startswith("Sun, 13 Dec 2026") else None
                self.assertEqual(snapshot.index_date(text), expected)


class PreflightTest(unittest.TestCase):
    """What stops a root from being made is said before anything starts,
    with advice the one asking can follow."""

    def fake_programs(self, **scripts):
        folder = tempfile.mkdtemp()
        for name, body in scripts.items():
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        return folder

    def refusal(self, path, euid=0, space=None, checking=False, keyrings=None):
        saved = os.environ["PATH"], maker.os.geteuid, maker.SPACE_NEEDED, archive.KEYRINGS
        os.environ["PATH"] = path
        maker.os.geteuid = lambda: euid
        if space is not None:
            maker.SPACE_NEEDED = space
        if keyrings is not None:
            archive.KEYRINGS = keyrings
        try:
            maker.preflight(tempfile.mkdtemp(), checking)
        except root.RootError as error:
            return str(error)
        finally:
            os.environ["PATH"], maker.os.geteuid, maker.SPACE_NEEDED, archive.KEYRINGS = saved
        return None

    def test_each_cause_is_named(self):
        programs = self.fake_programs(mmdebstrap="exit 0", bwrap="exit 0",
                                      unshare="echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1")
        without = self.fake_programs()
        self.assertIn("mmdebstrap is not installed", self.refusal(without))
        self.assertIn("--on-host", self.refusal(without))
        self.assertNotIn("--on-host", self.refusal(without, checking=True))
        self.assertIn("install the package debian-archive-keyring",
                      self.refusal(programs, keyrings=("/nowhere/keyring.gpg",)))
        self.assertIn("Operation not permitted", self.refusal(programs, euid=1000))
        self.assertIn("making a root takes about", self.refusal(programs, space=1 << 60))
        self.assertIsNone(self.refusal(programs))

    def test_why_a_normal_user_has_no_user_namespace(self):
        # CASE: (the limits this kernel has, for a check or a release, the cause, the advice,
        # the docs' quote of it)
        cases = [
            ({"user/max_user_namespaces": "0"}, True, "user namespaces are turned off on this machine "
             "(sysctl user.max_user_namespaces is 0)", "sysctl user.max_user_namespaces=", "root-no-userns"),
            ({"user/max_user_namespaces": "15000", "kernel/unprivileged_userns_clone": "0"}, False,
             "kernel.unprivileged_userns_clone is 0", "or build with this machine's own toolchain with --on-host",
             None),
            ({"kernel/apparmor_restrict_unprivileged_userns": "1"}, True,
             "AppArmor keeps user namespaces from unprivileged programs", "apparmor_restrict_unprivileged_userns=0",
             None),
            ({"user/max_user_namespaces": "15000"}, True, "the kernel refuses them to a process in a chroot",
             "so only root can check a release here", "chroot-normal-user"),
        ]
        for limits, checking, cause, advice, quote in cases:
            with self.subTest(cause):
                proc = etc_with({"proc/sys/" + name: value + "\n" for name, value in limits.items()})
                said = maker.userns_refusal("Operation not permitted", checking, proc)
                self.assertIn(cause, said)
                self.assertIn(advice, said)
                if checking:
                    self.assertNotIn("--on-host", said)
                self.assertNotIn("unprivileged_userns_clone", said if "clone" not in cause else "")
                if quote:
                    check_quote(self, quote, said)


class ServedArchive(unittest.TestCase):
    """A test with the small archive served as this machine's mirror, its
    key standing in for Debian's."""

    @classmethod
    def setUpClass(cls):
        cls.keys = af.Keys()
        cls.server = af.Server()
        cls.saved_keyrings = archive.KEYRINGS
        archive.KEYRINGS = (cls.keys.keyring,)

    @classmethod
    def tearDownClass(cls):
        archive.KEYRINGS = cls.saved_keyrings
        cls.server.close()
        shutil.rmtree(cls.keys.home, ignore_errors=True)

    def setUp(self):
        self.server.files.clear()
        self.addCleanup(tools.set_deadline, tools.DEFAULT_DEADLINE)

    def serve(self, prefix="/debian", suite="bookworm", **changes):
        self.server.put("%s/dists/%s" % (prefix, suite), af.suite_files(self.keys, suite, **changes))
        return [sources.Source(self.server.base + prefix, [suite])]


class ArchiveTest(ServedArchive):
    def test_a_sound_source_is_read_through_apt(self):
        with archive.Archive(self.serve(), "amd64", check_validity=True) as source:
            source.update()
            self.assertEqual([suite for suite, _ in source.stamps()], ["bookworm"])
            self.assertEqual(snapshot.index_date(source.dates()["bookworm"]), INDEX_DATE)
            self.assertEqual(source.pin(GENUINE + [Package("cmake-data", "9.9", "all")]),
                             [Package("cmake-data", "9.9", "all")])
            # As mmdebstrap's essential variant: the essential packages and
            # what they need (mawk, the first for awk), then the build's.
            self.assertEqual(source.resolve(root.BUILD_PACKAGES), GENUINE)

    def test_nothing_apt_refuses_is_read(self):
        forged = [(n, v, a, more + "\nDepends: openssh-server" if n == "cmake" else more)
                  for n, v, a, more in af.PACKAGES]
        # CASE: (what the source serves, whether validity is checked, the cause named)
        cases = [
            ("an index that is not the one its InRelease signs", {"forged": forged}, False,
             "an index it serves does not match the hash its signed InRelease gives for it"),
            ("an InRelease signed by another key", {"signer": "other"}, False,
             "its InRelease is not signed by a key of Debian's archive keyring (%s)" % self.keys.keyring),
            ("an InRelease not signed", {"signer": None}, False, "its InRelease is not signed"),
            ("an old InRelease, to a release", {"valid_for": datetime.timedelta(days=7)}, True,
             "its InRelease is past its validity date (Valid-Until)"),
        ]
        for label, changes, check_validity, cause in cases:
            with self.subTest(label):
                served = self.serve(**changes)
                with archive.Archive(served, "amd64", check_validity) as source:
                    with self.assertRaises(archive.SourceFailed) as caught:
                        source.update()
                said = str(caught.exception)
                self.assertTrue(said.startswith("the package source %s bookworm cannot be used: %s"
                                                % (served[0].uri, cause)), said)
                self.assertFalse(caught.exception.network)
                if "forged" in changes:
                    check_quote(self, "source-forged", said, {"http://deb.example.org/debian": served[0].uri})
        # A check takes an old index all the same.
        with archive.Archive(self.serve(valid_for=datetime.timedelta(days=7)), "amd64",
                             check_validity=False) as source:
            source.update()

    def test_a_source_that_cannot_be_reached_or_holds_on_is_said_so(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        refused = "http://127.0.0.1:%d/debian" % closed.getsockname()[1]
        closed.close()
        with archive.Archive([sources.Source(refused, ["bookworm"])], "amd64", False) as source:
            with self.assertRaises(archive.SourceFailed) as caught:
                source.update()
        self.assertTrue(caught.exception.network, str(caught.exception))
        # An InRelease sent a byte a second, and one redirected to ftp: the
        # deadline ends the first, with apt; apt has no way to follow the
        # second.
        self.server.files["/drip/dists/bookworm/InRelease"] = af.drip(self.server)
        self.server.files["/ftp/dists/bookworm/InRelease"] = af.redirect("ftp://127.0.0.1:9/debian/InRelease")
        tools.set_deadline(3)
        started = time.monotonic()
        with archive.Archive([sources.Source(self.server.base + "/drip", ["bookworm"])], "amd64", False) as source:
            with self.assertRaises(tools.TimedOut) as caught:
                source.update()
        self.assertIn("did not end within 3 s", str(caught.exception))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(apt_running(source.folder), [])
        tools.set_deadline(60)
        with archive.Archive([sources.Source(self.server.base + "/ftp", ["bookworm"])], "amd64", False) as source:
            with self.assertRaises(archive.SourceFailed) as caught:
                source.update()
        self.assertIn("cannot be used", str(caught.exception))
        self.assertLess(time.monotonic() - started, 30)


FAKE_MMDEBSTRAP = r"""#!/bin/sh
# Records its words in FOLDER/argv and its sources in FOLDER/sources, runs
# its setup hook on FOLDER/hook-root, and packs the tree FOLDER/tree names
# as the root.
folder=%s
printf '%%s\n' "$@" >"$folder/argv"
for last; do :; done
cp "$last" "$folder/sources"
for word; do
    case $word in
    --setup-hook=upload\ *) eval "set -- ${word#--setup-hook=upload }" && cp "$1" "$folder/hook-root$2" ;;
    --setup-hook=*) mkdir -p "$folder/hook-root" && sh -c "${word#--setup-hook=}" exec "$folder/hook-root" ;;
    *root.tar) tarball=$word ;;
    esac
done
tar -C "$(cat "$folder/tree")" -cf "$tarball" .
"""


def root_tree(packages):
    """A made root's tree holding PACKAGES."""
    return etc_with({
        "var/lib/dpkg/status": "".join("Package: %s\nStatus: install ok installed\nVersion: %s\nArchitecture: %s\n\n"
                                       % (p.name, p.version, p.architecture) for p in packages),
        "var/lib/apt/lists/mirror.example.org_debian_dists_bookworm_InRelease":
            "Codename: bookworm\nDate: Sun, 13 Dec 2026 08:15:00 UTC\n"})


class RequestTest(ServedArchive):
    """A check's root comes from the commit's request: the record chooses
    versions among what it brings, and nothing else."""

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        programs = os.path.join(self.folder, "bin")
        os.makedirs(programs)
        with open(os.path.join(programs, "mmdebstrap"), "w", encoding="utf-8") as file:
            file.write(FAKE_MMDEBSTRAP % shlex.quote(self.folder))
        os.chmod(os.path.join(programs, "mmdebstrap"), 0o755)
        self.log = os.path.join(self.folder, "argv")
        self.hook_root = os.path.join(self.folder, "hook-root")
        saved_environment = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved_environment)))
        os.environ["PATH"] = programs + os.pathsep + os.environ["PATH"]
        saved_preflight = maker.preflight
        self.preflights = []  # whether each was a check's
        maker.preflight = lambda folder, checking=False: (self.preflights.append(checking),
                                                          os.makedirs(folder, exist_ok=True))
        self.addCleanup(setattr, maker, "preflight", saved_preflight)
        saved_snapshot = snapshot.SNAPSHOT
        self.addCleanup(setattr, snapshot, "SNAPSHOT", saved_snapshot)
        self.cache = root.Cache(os.path.join(self.folder, "cache"))
        self.addCleanup(self.let_go)

    def let_go(self):
        """The roots this test's checks held, let go."""
        for path in [path for path in cache._IN_USE if path.startswith(self.folder)]:
            cache._IN_USE.pop(path).close()

    def record(self, packages, suite="bookworm", indexes=(("bookworm", INDEX_DATE),)):
        return types.SimpleNamespace(distribution="debian", suite=suite, indexes=list(indexes),
                                     architecture=root.host_architecture(), packages=list(packages))

    def check(self, record, made=GENUINE, source=None, etc=None):
        """(what happened, mmdebstrap's words or None) of a check of RECORD
        whose root, once made, holds MADE; SOURCE as --sources, or ETC's."""
        with open(os.path.join(self.folder, "tree"), "w", encoding="utf-8") as file:
            file.write(root_tree(made))
        if os.path.exists(self.log):
            os.remove(self.log)
        shutil.rmtree(self.hook_root, ignore_errors=True)
        try:
            outcome = root.recorded_root(self.cache, record, source, log=os.path.join(self.folder, "log"),
                                         say=lambda line: None, etc=etc or "/nonexistent")
        except root.RootError as error:
            outcome = error
        argv = None
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8") as file:
                argv = file.read().splitlines()
        return outcome, argv

    def test_hostile_records_are_refused_before_anything_is_installed(self):
        source = self.serve()
        daemon = Package("openssh-server", "9.2p1-2", "amd64")
        # CASE: (the record, the refusal's words)
        cases = [
            ("a daemon added", self.record(GENUINE + [daemon]),
             "BUILDINFO names the package openssh-server 9.2p1-2 (amd64), which the commit's release tools "
             "do not ask for"),
            ("an alternative the request does not choose",
             self.record(GENUINE + [Package("gawk", "5.2.1", "amd64")]), "BUILDINFO names the package gawk"),
            ("another suite", self.record(GENUINE, suite="trixie"),
             "BUILDINFO names the suite debian trixie, and the commit's release tools build in debian bookworm"),
            ("an index of another suite",
             self.record(GENUINE, indexes=[("bookworm", INDEX_DATE), ("sid", INDEX_DATE)]),
             "BUILDINFO names a package index of the suite sid"),
        ]
        for label, record, says in cases:
            with self.subTest(label):
                outcome, argv = self.check(record, source=source)
                self.assertIsInstance(outcome, root.NotRequested)
                self.assertIn(says, str(outcome))
                self.assertIsNone(argv, "mmdebstrap was started")
                if daemon in record.packages:
                    check_quote(self, "check-not-requested", str(outcome), {"1:9.2p1-2+deb12u10": daemon.version})

    def test_a_forged_index_accuses_nobody(self):
        # An index that would shrink what the request brings: apt refuses
        # it before anything of it is read, and the check cannot be made.
        shrunk = [(n, v, a, "" if n == "cmake" else more) for n, v, a, more in af.PACKAGES]
        outcome, argv = self.check(self.record(GENUINE), source=self.serve(forged=shrunk))
        self.assertNotIsInstance(outcome, root.NotRequested)
        self.assertIn("does not match the hash its signed InRelease gives", str(outcome))
        self.assertIsNone(argv)

    def test_the_request_is_the_commits_and_the_record_pins_versions(self):
        outcome, argv = self.check(self.record(GENUINE), source=self.serve())
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertEqual(outcome[1], GENUINE)
        self.assertEqual(self.preflights, [True])  # a checker's advice, if any
        includes = [word for word in argv if word.startswith("--include=")]
        self.assertEqual(includes, ["--include=" + ",".join(root.BUILD_PACKAGES)])
        self.assertEqual(argv[-3], root.SUITE)
        # The indexes' dates as the release had them; the source as apt took
        # it, trusting the keyring alone, fetched as apt took it.
        self.assertIn('--aptopt=Acquire::Check-Valid-Until "false"', argv)
        with open(os.path.join(self.folder, "sources"), encoding="utf-8") as file:
            self.assertIn("Signed-By: %s\n" % self.keys.keyring, file.read())
        with open(self.hook_root + maker.PINS_INSIDE, encoding="utf-8") as file:
            pins = file.read()
        self.assertIn("Package: libjsoncpp25\nPin: version 1.9.5-4\nPin-Priority: 1001\n", pins)

    def test_a_record_never_removes_a_root_another_record_made(self):
        source = self.serve()
        self.check(self.record(GENUINE), source=source)
        genuine = cache.packages_key("bookworm", GENUINE)
        self.assertTrue(os.path.isdir(self.cache.tree(genuine)))
        # The genuine list less a library the build brings anyway: the
        # source's packages would not make that root.
        less = [p for p in GENUINE if p.name != "libjsoncpp25"]
        outcome, argv = self.check(self.record(less), source=source)
        self.assertIn("would not be the recorded one: libjsoncpp25 (amd64): 1.9.5-4 in the root, not recorded",
                      str(outcome))
        check_quote(self, "check-not-the-root", str(outcome))
        self.assertIsNone(argv)
        with self.cache as held:
            self.assertEqual(held.lookup(genuine)[1], GENUINE)
        outcome, argv = self.check(self.record(GENUINE), source=source)
        self.assertIsNone(argv, "the genuine root was made again")

    def test_a_root_in_use_is_never_replaced(self):
        key = cache.packages_key("bookworm", GENUINE)
        # A damaged root of that name, held by another check.
        os.makedirs(self.cache.tree(key))
        with open(os.path.join(self.cache.folder, key, "complete"), "w", encoding="ascii") as file:
            file.write("{}")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys\nlock = open(sys.argv[1], 'a')\n"
             "fcntl.flock(lock, fcntl.LOCK_SH)\nprint(flush=True)\nsys.stdin.read()",
             os.path.join(self.cache.folder, key + ".lock")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        holder.stdout.readline()
        source = self.serve()
        try:
            outcome, _ = self.check(self.record(GENUINE), source=source)
        finally:
            holder.communicate(b"")
        self.assertIn("is damaged and in use by another check", str(outcome))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cache.folder, key))), ["complete", "tree"])
        self.assertEqual(os.listdir(self.cache.tree(key)), [])
        # Once it is free, the damaged root is replaced, by a rename.
        outcome, _ = self.check(self.record(GENUINE), source=source)
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertFalse([name for name in os.listdir(self.cache.folder) if name.startswith(".")
                          and name != ".lock"])

    def test_the_sources_in_order_and_the_real_cause(self):
        # This machine's own mirror still carries every recorded version:
        # it alone is asked.
        mirror = self.serve()[0].uri
        self.serve(suite="bookworm-updates", entries=[])
        etc = etc_with({"os-release": "ID=debian\n", "apt/sources.list": "deb %s bookworm main\n" % mirror})
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        snapshot.SNAPSHOT = "http://127.0.0.1:%d/archive" % closed.getsockname()[1]
        closed.close()
        outcome, argv = self.check(self.record(GENUINE), etc=etc)
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertFalse([path for path in self.server.asked if path.startswith("/archive")])
        self.let_go()
        shutil.rmtree(self.cache.folder)
        # It has moved on (cmake newer): the snapshot service is asked
        # next, and its failure is said as it is.
        moved = [(n, "3.25.1-2" if n == "cmake" else v, a, more) for n, v, a, more in af.PACKAGES]
        self.serve(entries=moved)
        self.serve(suite="bookworm-updates", entries=[])
        outcome, argv = self.check(self.record(GENUINE), etc=etc)
        message = str(outcome)
        self.assertIn("this machine's sources: the package source does not have these recorded versions: "
                      "cmake 3.25.1-1 (amd64)", message)
        self.assertIn("snapshot.debian.org: the package source %s/debian/20261213T081500Z bookworm cannot be "
                      "used: apt could not fetch it" % snapshot.SNAPSHOT, message)
        self.assertNotIn("has no run", message)
        check_quote(self, "check-no-source", message, {"3.25.1-99": "3.25.1-1",
                                                       "http://snapshot.debian.org/archive": snapshot.SNAPSHOT})
        self.assertIsNone(argv)
        # --sources is the user's choice: those alone are asked.
        outcome, _ = self.check(self.record(GENUINE), source=self.serve(entries=moved))
        self.assertIsInstance(outcome, root.Missing)
        self.assertTrue(str(outcome).startswith(
            "the package source does not have these recorded versions: cmake 3.25.1-1 (amd64) (asked: "))


class SnapshotTest(ServedArchive):
    def setUp(self):
        super().setUp()
        saved = snapshot.SNAPSHOT
        self.addCleanup(setattr, snapshot, "SNAPSHOT", saved)
        snapshot.SNAPSHOT = self.server.base + "/archive"

    def test_the_run_whose_index_has_the_recorded_date(self):
        # Runs at 03:00 and 09:30; the index dated 08:15 arrives with the
        # second. Every run's InRelease is checked before its date is read.
        runs = {datetime.datetime(2026, 12, 13, 3, 0, tzinfo=datetime.timezone.utc): af.DATE - datetime.timedelta(hours=6),
                datetime.datetime(2026, 12, 13, 9, 30, tzinfo=datetime.timezone.utc): af.DATE}
        for minutes in range(0, 6 * 60, 30):
            stamp = af.DATE + datetime.timedelta(minutes=minutes)
            latest = max(run for run in runs if run <= stamp)
            self.serve("/archive/debian/" + stamp.strftime("%Y%m%dT%H%M%SZ"), date=runs[latest],
                       signer="trusted" if minutes != 30 else "other")
        # The run at 08:45 is signed by another key: passed over, as one
        # that does not have the index.
        self.assertEqual(snapshot.snapshot_stamp("debian", "bookworm", INDEX_DATE, "amd64"), "20261213T094500Z")
        with self.assertRaises(root.RootError) as caught:
            snapshot.snapshot_stamp("debian", "bookworm", "2026-12-13T05:00:00Z", "amd64")
        self.assertIn("has no run of debian bookworm whose index is dated 2026-12-13T05:00:00Z", str(caught.exception))

    def test_the_search_stops_at_a_network_failure_and_at_its_deadline(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        snapshot.SNAPSHOT = "http://127.0.0.1:%d/archive" % closed.getsockname()[1]
        closed.close()
        with self.assertRaises(archive.SourceFailed) as caught:
            snapshot.snapshot_stamp("debian", "bookworm", INDEX_DATE, "amd64")
        self.assertTrue(caught.exception.network)
        # Each run slow: the whole search has its own deadline.
        snapshot.SNAPSHOT = self.server.base + "/archive"
        for minutes in range(0, 300, 30):
            stamp = (af.DATE + datetime.timedelta(minutes=minutes)).strftime("%Y%m%dT%H%M%SZ")
            self.server.files["/archive/debian/%s/dists/bookworm/InRelease" % stamp] = af.drip(self.server)
        saved = snapshot.SEARCH_DEADLINE, snapshot.RELEASE_DEADLINE
        snapshot.SEARCH_DEADLINE, snapshot.RELEASE_DEADLINE = 3, 1
        try:
            with self.assertRaises(root.RootError) as caught:
                snapshot.snapshot_stamp("debian", "bookworm", INDEX_DATE, "amd64")
        finally:
            snapshot.SEARCH_DEADLINE, snapshot.RELEASE_DEADLINE = saved
        self.assertIn("did not end within 3 s", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
