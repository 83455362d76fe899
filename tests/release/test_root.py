"""Where a root's packages come from, and what is read back from a root:
the host's sources narrowed to Debian's suite, a sources file in either
form, the snapshot of a recorded index, the packages and indexes a root
holds."""

import datetime
import http.server
import lzma
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import types
import unittest

from release import root
from release.buildinfo import Package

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


def etc_with(files):
    folder = tempfile.mkdtemp()
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    return folder


class SourcesTest(unittest.TestCase):
    def test_the_hosts_debian_mirrors_with_the_projects_suite(self):
        etc = etc_with({"os-release": 'ID=debian\nVERSION_CODENAME=trixie\n',
                        "apt/sources.list.d/debian.sources": HOST_DEB822,
                        "apt/sources.list.d/cloud.list": THIRD_PARTY})
        found = root.host_sources("bookworm", etc)
        self.assertEqual([(s.uri, s.suites, s.components) for s in found], [
            ("http://mirror.example.org/debian", ["bookworm", "bookworm-updates"], ["main"]),
            ("http://security.example.org/debian-security", ["bookworm-security"], ["main"])])
        self.assertEqual(found[0].options, {"Signed-By": "/usr/share/keyrings/debian-archive-keyring.pgp"})

    def test_without_debian_sources_mmdebstrap_chooses(self):
        # No mirror of the code's own: mmdebstrap is given none.
        for files in ({"os-release": 'ID="fedora"\n', "apt/sources.list": THIRD_PARTY},
                      {"os-release": 'ID=debian\n', "apt/sources.list": THIRD_PARTY}):
            with self.subTest(files=files):
                self.assertIsNone(root.host_sources("bookworm", etc_with(files)))
        argv = root.mmdebstrap_argv("root", "amd64", "bookworm", ["cmake"], "/w/root.tar", None)
        self.assertEqual(argv[-2:], ["bookworm", "/w/root.tar"])

    def test_one_line_and_deb822_files_read_alike(self):
        one_line = ("# a mirror\ndeb [check-valid-until=no] http://mirror.example/debian bookworm main\n"
                    "deb-src http://mirror.example/debian bookworm main\n")
        deb822 = ("Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\nComponents: main\n"
                  "Check-Valid-Until: no\n")
        for text in (one_line, deb822):
            with self.subTest(text=text):
                (source,) = root.parse_sources(text, "sources")
                self.assertEqual((source.uri, source.suites, source.components, source.options),
                                 ("http://mirror.example/debian", ["bookworm"], ["main"],
                                  {"Check-Valid-Until": "no"}))
        for hostile in ("deb file:///x;rm -rf / bookworm main\n", "deb notauri bookworm main\n",
                        "this is no source\n"):
            with self.subTest(hostile=hostile), self.assertRaises(root.RootError):
                root.parse_sources(hostile, "sources")

    def test_the_snapshot_whose_index_has_the_recorded_date(self):
        # Runs at 03:00 and 09:30; the index dated 08:15 arrives with the second.
        runs = {datetime.datetime(2026, 12, 13, 3, 0, tzinfo=datetime.timezone.utc): "Sun, 13 Dec 2026 02:14:00 UTC",
                datetime.datetime(2026, 12, 13, 9, 30, tzinfo=datetime.timezone.utc): "Sun, 13 Dec 2026 08:15:00 UTC"}
        asked = []

        def fetch(url, *_):
            asked.append(url)
            stamp = datetime.datetime.strptime(url.split("/")[5], "%Y%m%dT%H%M%SZ").replace(
                tzinfo=datetime.timezone.utc)
            latest = max(run for run in runs if run <= stamp)
            return ("Origin: Debian\nDate: %s\n" % runs[latest]).encode()

        self.assertEqual(root.snapshot_stamp("debian", "bookworm", "2026-12-13T08:15:00Z", fetch),
                         "20261213T094500Z")
        self.assertTrue(asked[0].startswith("http://snapshot.debian.org/archive/debian/20261213T081500Z/"))
        with self.assertRaises(root.RootError):
            root.snapshot_stamp("debian", "bookworm", "2026-12-13T05:00:00Z", fetch)


class RootContentsTest(unittest.TestCase):
    def test_packages_and_indexes_read_from_a_root(self):
        tree = etc_with({
            "var/lib/dpkg/status": "Package: cmake\nStatus: install ok installed\nVersion: 3.25.1-1\n"
                                   "Architecture: amd64\n\nPackage: tzdata\nStatus: install ok installed\n"
                                   "Architecture: all\nVersion: 2025b-0+deb12u2\n",
            "var/lib/apt/lists/mirror.example.org_debian_dists_bookworm_InRelease":
                "Suite: oldstable\nCodename: bookworm\nDate: Sat, 11 Jul 2026 10:16:37 UTC\n"})
        packages = root.installed_packages(tree)
        self.assertEqual(packages, [Package("cmake", "3.25.1-1", "amd64"), Package("tzdata", "2025b-0+deb12u2", "all")])
        self.assertEqual(root.read_indexes(tree), [("bookworm", "2026-07-11T10:16:37Z")])
        self.assertEqual(root.mismatch(packages, [Package("cmake", "3.25.1-2", "amd64")]), [
            "cmake (amd64): 3.25.1-2 recorded, 3.25.1-1 in the root",
            "tzdata (all): 2025b-0+deb12u2 in the root, not recorded"])
        self.assertEqual(root.packages_key("bookworm", packages), root.packages_key("bookworm", packages[::-1]))

    def test_a_package_caught_mid_upgrade_is_refused(self):
        tree = etc_with({"var/lib/dpkg/status": "Package: zip\nStatus: install ok unpacked\nVersion: 3.0-13\nArchitecture: amd64\n"})
        with self.assertRaises(root.RootError) as caught:
            root.installed_packages(tree)
        self.assertIn("zip is install ok unpacked", str(caught.exception))


class PreflightTest(unittest.TestCase):
    """What stops a root from being made is said before anything starts."""

    def fake_programs(self, **scripts):
        folder = tempfile.mkdtemp()
        for name, body in scripts.items():
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        return folder

    def refusal(self, path, euid=0, space=None):
        saved = os.environ["PATH"], root.os.geteuid, root.SPACE_NEEDED
        os.environ["PATH"] = path
        root.os.geteuid = lambda: euid
        if space is not None:
            root.SPACE_NEEDED = space
        try:
            root.preflight(tempfile.mkdtemp())
        except root.RootError as error:
            return str(error)
        finally:
            os.environ["PATH"], root.os.geteuid, root.SPACE_NEEDED = saved
        return None

    def test_each_cause_is_named(self):
        programs = self.fake_programs(mmdebstrap="exit 0", bwrap="exit 0",
                                      unshare="echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1")
        without = self.fake_programs()
        self.assertIn("mmdebstrap is not installed", self.refusal(without))
        self.assertIn("--on-host", self.refusal(without))
        refusal = self.refusal(programs, euid=1000)
        self.assertIn("you are not root, and this machine does not let you make a user namespace", refusal)
        self.assertIn("Operation not permitted", refusal)
        self.assertIn("making a root takes about", self.refusal(programs, space=1 << 60))
        self.assertIsNone(self.refusal(programs))


# A small archive: the essential packages, the build's, what they need,
# an alternative the request never chooses (gawk for awk) and a daemon
# nothing needs.
ARCHIVE = [
    ("base-files", "12.4", "amd64", "Essential: yes\nPre-Depends: libc6\nDepends: mawk | awk"),
    ("mawk", "1.3.4", "amd64", "Provides: awk"),
    ("gawk", "5.2.1", "amd64", "Provides: awk"),
    ("libc6", "2.36-9", "amd64", ""),
    ("cmake", "3.25.1-1", "amd64", "Depends: libc6 (>= 2.34), libjsoncpp25"),
    ("libjsoncpp25", "1.9.5-4", "amd64", ""),
    ("ninja-build", "1.11.1-1", "amd64", ""),
    ("g++", "12.2.0", "amd64", ""),
    ("g++-mingw-w64-x86-64-posix", "12.2.0-14", "amd64", ""),
    ("binutils-mingw-w64-x86-64", "2.40-2", "amd64", ""),
    ("python3", "3.11.2-1", "amd64", "Depends: libc6:any"),
    ("openssh-server", "9.2p1-2", "amd64", "Depends: libc6"),
]
GENUINE = [Package(n, v, a) for n, v, a, _ in ARCHIVE if n not in ("gawk", "openssh-server")]
INDEX_DATE = "2026-12-13T08:15:00Z"
MIRROR = "http://mirror.example.org/debian"
HOST_SOURCES = {"os-release": "ID=debian\n", "apt/sources.list":
                "deb %s bookworm bookworm-updates main\n"
                "deb http://security.example.org/debian-security bookworm-security main\n" % MIRROR}


def packages_index(entries):
    return "\n".join("Package: %s\nVersion: %s\nArchitecture: %s\n%s\n" % (n, v, a, more + "\n" if more else "")
                     for n, v, a, more in entries).encode()


def archive_fetch(asked, entries=ARCHIVE):
    """A fetch that serves the small archive as this machine's mirror, and
    finds snapshot.debian.org's name not resolved."""

    def fetch(url, *_):
        asked.append(url)
        if url.startswith(root.SNAPSHOT):
            raise root.FetchError("cannot fetch %s from the package source: the name %s is not resolved "
                                  "(Name or service not known)" % (url, root.SNAPSHOT_HOST), True)
        if url == MIRROR + "/dists/bookworm/main/binary-amd64/Packages.xz":
            return lzma.compress(packages_index(entries))
        if url.endswith("/Packages.xz"):
            return lzma.compress(b"")
        raise root.FetchError("cannot fetch %s: answered 404 Not Found" % url, False)
    return fetch


def root_tree(packages):
    """A made root's tree holding PACKAGES."""
    return etc_with({
        "var/lib/dpkg/status": "".join("Package: %s\nStatus: install ok installed\nVersion: %s\nArchitecture: %s\n\n"
                                       % (p.name, p.version, p.architecture) for p in packages),
        "var/lib/apt/lists/mirror.example.org_debian_dists_bookworm_InRelease":
            "Codename: bookworm\nDate: Sun, 13 Dec 2026 08:15:00 UTC\n"})


FAKE_MMDEBSTRAP = r"""#!/bin/sh
# Records its words in FOLDER/argv, runs its setup hook on FOLDER/hook-root,
# and packs the tree FOLDER/tree names as the root.
folder=%s
printf '%%s\n' "$@" >"$folder/argv"
for word; do
    case $word in
    --setup-hook=upload\ *) eval "set -- ${word#--setup-hook=upload }" && cp "$1" "$folder/hook-root$2" ;;
    --setup-hook=*) mkdir -p "$folder/hook-root" && sh -c "${word#--setup-hook=}" exec "$folder/hook-root" ;;
    *root.tar) tarball=$word ;;
    esac
done
tar -C "$(cat "$folder/tree")" -cf "$tarball" .
"""


class RequestTest(unittest.TestCase):
    """A check's root comes from the commit's request: the record chooses
    versions among what it brings, and nothing else."""

    def setUp(self):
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
        saved_preflight = root.preflight
        root.preflight = lambda folder: os.makedirs(folder, exist_ok=True)
        self.addCleanup(setattr, root, "preflight", saved_preflight)
        self.cache = root.Cache(os.path.join(self.folder, "cache"))
        self.addCleanup(self.let_go)
        self.etc = etc_with(HOST_SOURCES)

    def let_go(self):
        """The roots this test's checks held, let go."""
        held = getattr(root, "_IN_USE", {})
        for path in [path for path in held if path.startswith(self.folder)]:
            held.pop(path).close()

    def record(self, packages, suite="bookworm", indexes=(("bookworm", INDEX_DATE),)):
        return types.SimpleNamespace(distribution="debian", suite=suite, indexes=list(indexes),
                                     architecture=root.host_architecture(), packages=list(packages))

    def check(self, record, made=GENUINE, entries=ARCHIVE, **where):
        """(what happened, mmdebstrap's words or None, the URLs asked) of a
        check of RECORD whose root, once made, holds MADE; from the small
        archive as --sources unless WHERE says otherwise (etc, fetch)."""
        with open(os.path.join(self.folder, "tree"), "w", encoding="utf-8") as file:
            file.write(root_tree(made))
        if os.path.exists(self.log):
            os.remove(self.log)
        shutil.rmtree(self.hook_root, ignore_errors=True)
        asked = []
        saved = root.fetch_url
        root.fetch_url = archive_fetch(asked, entries)
        sources = None if where else [root.Source(MIRROR, ["bookworm"])]
        try:
            with self.cache as cache:
                outcome = root.recorded_root(cache, record, sources, log=os.path.join(self.folder, "log"),
                                             say=lambda line: None, **where)
        except root.RootError as error:
            outcome = error
        finally:
            root.fetch_url = saved
        argv = None
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8") as file:
                argv = file.read().splitlines()
        return outcome, argv, asked

    def test_hostile_records_are_refused_before_anything_is_installed(self):
        daemon = Package("openssh-server", "9.2p1-2", "amd64")
        extras = [("extra%04d" % n, "1.0", "amd64", "") for n in range(3154)]
        cases = [
            ("a daemon added", self.record(GENUINE + [daemon]), ARCHIVE,
             "BUILDINFO names the package openssh-server 9.2p1-2 (amd64), which the commit's release tools "
             "do not ask for"),
            ("thousands of packages, all in the archive",
             self.record(GENUINE + [Package(n, v, a) for n, v, a, _ in extras]), ARCHIVE + extras,
             "BUILDINFO names the package extra0000 1.0 (amd64)"),
            ("another suite", self.record(GENUINE, suite="trixie"), ARCHIVE,
             "BUILDINFO names the suite debian trixie, and the commit's release tools build in debian bookworm"),
            ("an index of another suite",
             self.record(GENUINE, indexes=[("bookworm", INDEX_DATE), ("sid", INDEX_DATE)]), ARCHIVE,
             "BUILDINFO names a package index of the suite sid"),
        ]
        for label, record, entries, says in cases:
            with self.subTest(label):
                outcome, argv, _ = self.check(record, entries=entries)
                self.assertIsInstance(outcome, root.NotRequested)
                self.assertIn(says, str(outcome))
                self.assertIsNone(argv, "mmdebstrap was started")

    def test_the_request_is_the_commits_and_the_record_pins_versions(self):
        outcome, argv, asked = self.check(self.record(GENUINE))
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertEqual(outcome[1], sorted(GENUINE, key=lambda p: (p.name, p.architecture)))
        includes = [word for word in argv if word.startswith("--include=")]
        self.assertEqual(includes, ["--include=" + ",".join(root.BUILD_PACKAGES)])
        self.assertEqual(argv[-3], root.SUITE)
        with open(self.hook_root + root.PINS_INSIDE, encoding="utf-8") as file:
            pins = file.read()
        self.assertIn("Package: libjsoncpp25\nPin: version 1.9.5-4\nPin-Priority: 1001\n", pins)

    def test_an_alternative_the_request_does_not_choose_is_not_verified(self):
        # gawk could serve for awk, but the commit's request brings mawk.
        outcome, argv, _ = self.check(self.record(GENUINE + [Package("gawk", "5.2.1", "amd64")]))
        self.assertIsInstance(outcome, root.NotRequested)
        self.assertIn("the package gawk 5.2.1 (amd64), which the commit's release tools' root does not hold",
                      str(outcome))
        self.assertNotIn("gawk", " ".join(argv))

    def test_a_record_never_removes_a_root_another_record_made(self):
        self.check(self.record(GENUINE))
        genuine = root.packages_key("bookworm", GENUINE)
        self.assertTrue(os.path.isdir(self.cache.tree(genuine)))
        # The genuine list less a library the compiler brings anyway: the
        # root made is the genuine one, which differs from this record.
        less = [p for p in GENUINE if p.name != "libjsoncpp25"]
        outcome, _, _ = self.check(self.record(less))
        self.assertIn("is not the recorded one: libjsoncpp25 (amd64): 1.9.5-4 in the root, not recorded",
                      str(outcome))
        with self.cache as cache:
            self.assertEqual(cache.lookup(genuine)[1], sorted(GENUINE, key=lambda p: (p.name, p.architecture)))
        outcome, argv, _ = self.check(self.record(GENUINE))
        self.assertIsNone(argv, "the genuine root was made again")

    def test_a_root_in_use_is_never_replaced(self):
        key = root.packages_key("bookworm", GENUINE)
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
        try:
            outcome, _, _ = self.check(self.record(GENUINE))
        finally:
            holder.communicate(b"")
        self.assertIn("is damaged and in use by another check", str(outcome))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cache.folder, key))), ["complete", "tree"])
        self.assertEqual(os.listdir(self.cache.tree(key)), [])
        # Once it is free, the damaged root is replaced, by a rename.
        outcome, _, _ = self.check(self.record(GENUINE))
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertFalse([name for name in os.listdir(self.cache.folder) if name.startswith(".")
                          and name != ".lock"])

    def test_the_sources_in_order_and_the_real_cause(self):
        # This machine's own mirror still carries every recorded version:
        # it alone is asked.
        outcome, argv, asked = self.check(self.record(GENUINE), etc=self.etc)
        self.assertNotIsInstance(outcome, Exception, outcome)
        self.assertFalse([url for url in asked if url.startswith(root.SNAPSHOT)])
        self.assertTrue(argv[-1].endswith("/sources"))
        # It has moved on (cmake newer): the snapshot service is asked
        # next, and its failure is said as it is.
        moved = [(n, "3.25.1-2" if n == "cmake" else v, a, more) for n, v, a, more in ARCHIVE]
        self.let_go()
        shutil.rmtree(self.cache.folder)
        outcome, argv, asked = self.check(self.record(GENUINE), entries=moved, etc=self.etc)
        message = str(outcome)
        self.assertIn("this machine's sources: the package source does not have these recorded versions: "
                      "cmake 3.25.1-1 (amd64)", message)
        self.assertIn("snapshot.debian.org: cannot fetch http://snapshot.debian.org/archive/debian/", message)
        self.assertIn("the name snapshot.debian.org is not resolved", message)
        self.assertNotIn("has no run", message)
        self.assertEqual(len([url for url in asked if url.startswith(root.SNAPSHOT)]), 1)
        self.assertIsNone(argv)
        # --sources is the user's choice: those alone are asked.
        outcome, _, asked = self.check(self.record(GENUINE), entries=moved)
        self.assertIsInstance(outcome, root.Missing)
        self.assertTrue(str(outcome).startswith(
            "the package source does not have these recorded versions: cmake 3.25.1-1 (amd64) (asked: "))
        self.assertFalse([url for url in asked if url.startswith(root.SNAPSHOT)])


class Handler(http.server.BaseHTTPRequestHandler):
    """Serves what the test's path asks for: /drip (a byte a while),
    /silent (nothing at all), /big (2 MiB), /bomb.xz (a small file that
    unpacks large)."""

    bomb = None

    def log_message(self, *_):
        pass

    def do_GET(self):
        if self.path == "/silent":
            self.server.stop.wait(30)
            return
        body = {"/big": lambda: b"x" * (2 * 1024 * 1024), "/bomb.xz": lambda: Handler.bomb,
                "/drip": lambda: b"Package: x\n" * 100}.get(self.path, lambda: None)()
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.path == "/drip":
            for byte in body:
                if self.server.stop.wait(0.2):
                    return
                try:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                except OSError:
                    return
        else:
            self.wfile.write(body)


class FetchTest(unittest.TestCase):
    """Every fetch and every unpacking is bounded, and says which bound it
    met or what stopped it."""

    @classmethod
    def setUpClass(cls):
        Handler.bomb = lzma.compress(b"\n" * (64 * 1024 * 1024), preset=1)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.server.stop = threading.Event()
        cls.server.daemon_threads = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop.set()
        cls.server.shutdown()
        cls.server.server_close()

    def failure(self, url, **bounds):
        with self.assertRaises(root.FetchError) as caught:
            root.fetch_url(url, **bounds)
        return caught.exception

    def test_each_bound_and_cause_is_named(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        refused = "http://127.0.0.1:%d/x" % closed.getsockname()[1]
        closed.close()
        cases = [
            ("a byte now and then", self.base + "/drip", {"deadline": 1}, "did not finish within 1 s", True),
            ("no answer at all", self.base + "/silent", {"deadline": 1}, "within 1 s", True),
            ("too large", self.base + "/big", {"limit": 1024 * 1024}, "is larger than 1 MiB", False),
            ("not there", self.base + "/none", {}, "127.0.0.1 answered 404", False),
            ("refused", refused, {}, "127.0.0.1 refused the connection", True),
            ("no such name", "http://name.invalid/x", {"deadline": 20}, "the name name.invalid is not resolved", True),
        ]
        for label, url, bounds, says, network in cases:
            with self.subTest(label):
                failure = self.failure(url, **bounds)
                self.assertIn(says, str(failure))
                self.assertIn(url, str(failure))
                self.assertEqual(failure.network, network)

    def test_an_index_that_unpacks_large_is_refused_as_it_unpacks(self):
        data = root.fetch_url(self.base + "/bomb.xz")
        self.assertLess(len(data), 1024 * 1024)
        with self.assertRaises(root.RootError) as caught:
            list(root.unpacked(data, ".xz", limit=16 * 1024 * 1024, what="the bomb"))
        self.assertEqual(str(caught.exception), "the bomb unpacks to more than 16 MiB: refused")
        for ending, packed in ((".xz", lzma.compress(packages_index(ARCHIVE))), ("", packages_index(ARCHIVE))):
            index = root.Index()
            index.read(root.unpacked(packed, ending))
            self.assertIn(("cmake", "3.25.1-1", "amd64"), index.versions)

    def test_the_snapshot_search_stops_at_a_network_failure_and_at_its_deadline(self):
        asked = []
        with self.assertRaises(root.RootError) as caught:
            root.snapshot_stamp("debian", "bookworm", INDEX_DATE, archive_fetch(asked))
        self.assertIn("the name snapshot.debian.org is not resolved", str(caught.exception))
        self.assertEqual(len(asked), 1)
        # Each answer slow (a minute, by a clock of the test's), none the
        # run sought: the whole search has its own deadline.
        clock, given = [0.0], []

        def slow(url, limit, deadline):
            given.append(deadline)
            clock[0] += 60
            return b"Date: Sun, 13 Dec 2026 02:14:00 UTC\n"

        saved = root.time
        root.time = types.SimpleNamespace(monotonic=lambda: clock[0])
        try:
            with self.assertRaises(root.RootError) as caught:
                root.snapshot_stamp("debian", "bookworm", INDEX_DATE, slow)
        finally:
            root.time = saved
        self.assertIn("did not finish within %d s" % root.SNAPSHOT_SEARCH_DEADLINE, str(caught.exception))
        self.assertEqual(len(given), root.SNAPSHOT_SEARCH_DEADLINE // 60)
        self.assertLessEqual(max(given), root.RELEASE_DEADLINE)


if __name__ == "__main__":
    unittest.main()
