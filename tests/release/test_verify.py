"""The checker's decisions around its rebuild, through its command line,
in process, the rebuild stubbed: a rebuild kept with --keep is taken for
a release only when it was made from the release's own record, --keep is
refused before anything is built, and the verdict names the address the
verified programs open."""

import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest
from unittest import mock

from release import buildinfo, cli, layout, make, verify
from release.buildinfo import Package, Record
from tests.release.signature_fixtures import program
from tests.release.test_release import repository

GENUINE_ADDRESS = "https://cdn.example.org/builds/tarvo2_beta.zip"
ATTACKER_ADDRESS = "https://downloads.example.net/tarvo2_beta.zip"
# What CMake resolves when the record gives no address.
DEFAULT_ADDRESS = "http://downloads.example.com/tarvo2_beta.zip"


def record_of(commit, **changes):
    record = Record(commit=commit, tree="clean", entry_date=1797460901,
                    settings={"LAUNCHER_DOWNLOAD_ADDRESS": GENUINE_ADDRESS},
                    build="root", distribution="debian", suite="bookworm",
                    indexes=[("bookworm", "2026-12-13T10:19:41Z")], architecture="amd64",
                    packages=[Package("cmake", "3.25.1-1", "amd64"),
                              Package("g++-12", "12.2.0-14+deb12u1", "amd64")])
    for name, value in changes.items():
        setattr(record, name, value)
    return record


def names_of(record):
    return (record.settings.get("LAUNCHER_OUTPUT_NAME", "launcher"),
            record.settings.get("LAUNCHER_VERSION", "1.0.0"))


def built(record, folder):
    """FOLDER: what a rebuild of RECORD keeps (--keep): dist/ with the
    release's files, stage/ with the programs, each of which holds the
    address it opens, and resolved.json."""
    resolved = {"LAUNCHER_DOWNLOAD_ADDRESS": DEFAULT_ADDRESS, "LAUNCHER_OUTPUT_NAME": "launcher",
                "LAUNCHER_VERSION": "1.0.0"}
    resolved.update(record.settings)
    output_name, version = names_of(record)
    stage, dist = os.path.join(folder, "stage"), os.path.join(folder, "dist")
    address = resolved["LAUNCHER_DOWNLOAD_ADDRESS"].encode()
    for package, name, data in (
            (layout.windows_package(output_name, version), output_name + ".exe",
             program(sections=((b".text", b"\x31\xc0\xc3" * 40), (b".data", address)))),
            (layout.native_package(output_name, version), output_name, b"\x7fELF" + address)):
        os.makedirs(os.path.join(stage, package))
        with open(os.path.join(stage, package, name), "wb") as file:
            file.write(data)
        os.chmod(os.path.join(stage, package, name), 0o755)
        with open(os.path.join(stage, package, "README.txt"), "w", encoding="utf-8") as file:
            file.write("opens %s\n" % address.decode())
    os.makedirs(dist)
    layout.write_archives(stage, output_name, version, record.entry_date, dist)
    with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
        file.write(buildinfo.write(record))
    make.write_sums(dist, layout.release_files(output_name, version))
    with open(os.path.join(folder, "resolved.json"), "w", encoding="utf-8") as file:
        json.dump(resolved, file)
    return dist


def published(dist, record=None):
    """DIST with its BUILDINFO replaced by RECORD's, and SHA256SUMS made
    anew, as an attacker would publish it."""
    names = [name for name in sorted(os.listdir(dist)) if name.endswith((".zip", ".tar.gz"))]
    if record is not None:
        with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
            file.write(buildinfo.write(record))
    make.write_sums(dist, sorted(names, key=lambda n: not n.endswith(".zip")) + ["BUILDINFO"])
    return dist


def stub_rebuild(check, release):
    """The recorded commit's tools, with --from: the kept programs packed
    again and the release's record written, as make.rebuild does."""
    rebuilds.append(release.folder)
    out = os.path.join(check.work, "rebuilt")
    shutil.copytree(os.path.abspath(check.options.rebuilt), out)
    shutil.copyfile(release.path("BUILDINFO"), os.path.join(out, "dist", "BUILDINFO"))
    published(os.path.join(out, "dist"))
    return out


rebuilds = []


class CheckerTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="launcher-verify-test.")
        self.addCleanup(shutil.rmtree, self.top)
        checkout = os.path.join(self.top, "checkout")
        self.commit = repository(checkout)
        for patch in (mock.patch.object(verify, "CHECKOUT", checkout),
                      mock.patch.object(verify.Check, "rebuild", stub_rebuild),
                      # The stand-in commit's tools check their record themselves.
                      mock.patch.object(verify, "older_tools_request", return_value=None),
                      mock.patch.dict(os.environ, {"TMPDIR": os.path.join(self.top, "tmp")})):
            patch.start()
            self.addCleanup(patch.stop)
        os.makedirs(os.path.join(self.top, "tmp"))
        tempfile.tempdir = None
        self.addCleanup(setattr, tempfile, "tempdir", None)
        rebuilds.clear()

    def path(self, name):
        return os.path.join(self.top, name)

    def release(self, name, record):
        """A release of RECORD, and the rebuild its check kept."""
        dist = built(record, self.path(name + "-kept"))
        shutil.copytree(dist, self.path(name))
        return self.path(name), self.path(name + "-kept")

    def check(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.verify_command(list(arguments))
        return status, out.getvalue() + err.getvalue()

    def test_a_kept_rebuild_serves_only_a_release_of_its_own_record(self):
        # The attacker's honest release E1, with their own address; its
        # rebuild kept. Then E2: E1's archives under the genuine record.
        genuine = record_of(self.commit)
        attackers, kept = self.release("e1", record_of(
            self.commit, settings={"LAUNCHER_DOWNLOAD_ADDRESS": ATTACKER_ADDRESS}))
        status, said = self.check("--rebuilt", kept, attackers)
        self.assertEqual(status, 0, said)
        e2 = self.path("e2")
        shutil.copytree(attackers, e2)
        published(e2, genuine)

        signed = record_of(self.commit, signed=True, signing_settings=["LAUNCHER_SIGN_CERT"])
        # CASE: (the record the kept rebuild was made of, the release checked),
        # what the verdict's lines say (empty: verified)
        rows = [
            ("E2: the attacker's archives under the genuine record", None, e2, [
                "cannot verify %s: --rebuilt %s is the rebuild of another record than this release's:"
                % (e2, kept),
                "    the release's BUILDINFO: setting: LAUNCHER_DOWNLOAD_ADDRESS=" + GENUINE_ADDRESS,
                "    the rebuild's BUILDINFO: setting: LAUNCHER_DOWNLOAD_ADDRESS=" + ATTACKER_ADDRESS]),
            ("the same record", genuine, None, []),
            ("the signed release of the same record, the unsigned one checked", signed, None, []),
            ("another commit", record_of("b" * 40), None, [
                "    the release's BUILDINFO: source-commit: " + self.commit,
                "    the rebuild's BUILDINFO: source-commit: " + "b" * 40]),
            ("another entry date", record_of(self.commit, entry_date=1797460902), None, [
                "    the rebuild's BUILDINFO: entry-date: 1797460902 (2026-12-16 22:41:42 UTC)"]),
            ("a setting more", record_of(self.commit, settings={
                "LAUNCHER_DOWNLOAD_ADDRESS": GENUINE_ADDRESS, "LAUNCHER_PRODUCT_NAME": "Other"}), None, [
                    "    the release's BUILDINFO: signed: no",
                    "    the rebuild's BUILDINFO: setting: LAUNCHER_PRODUCT_NAME=Other"]),
            ("another root: one version", record_of(self.commit, packages=[
                Package("cmake", "3.25.1-1", "amd64"), Package("g++-12", "12.2.0-14", "amd64")]), None, [
                    "    the release's BUILDINFO: package: g++-12 12.2.0-14+deb12u1 amd64",
                    "    the rebuild's BUILDINFO: package: g++-12 12.2.0-14 amd64"]),
            ("another root: a package more", record_of(self.commit, packages=[
                Package("cmake", "3.25.1-1", "amd64"), Package("g++-12", "12.2.0-14+deb12u1", "amd64"),
                Package("zlib1g", "1:1.2.13.dfsg-1", "amd64")]), None, [
                    "    the release's BUILDINFO: (no more lines)",
                    "    the rebuild's BUILDINFO: package: zlib1g 1:1.2.13.dfsg-1 amd64"]),
        ]
        for label, kept_record, checked, says in rows:
            with self.subTest(label):
                rebuilds.clear()
                if kept_record is not None:
                    shutil.rmtree(kept)
                    built(kept_record, kept)
                if checked is None:
                    checked = self.path("genuine")
                    shutil.rmtree(checked, ignore_errors=True)
                    shutil.copytree(built(genuine, self.path("genuine-build")), checked)
                    shutil.rmtree(self.path("genuine-build"))
                status, said = self.check("--rebuilt", kept, checked)
                if not says:
                    self.assertEqual(status, 0, said)
                    self.assertIn("verified: %s:" % checked, said)
                    continue
                self.assertEqual(status, 1, said)
                for line in says:
                    self.assertIn(line + "\n", said)
                self.assertNotIn("verified:", said.replace("not verified", ""))
                self.assertEqual(rebuilds, [], "refused before the rebuild")

    def test_what_is_not_a_kept_rebuild(self):
        release, kept = self.release("r", record_of(self.commit))
        no_record = self.path("no-record")
        shutil.copytree(kept, no_record)
        os.remove(os.path.join(no_record, "dist", "BUILDINFO"))
        linked = self.path("linked-record")
        shutil.copytree(kept, linked)
        os.remove(os.path.join(linked, "dist", "BUILDINFO"))
        os.symlink(os.path.join(release, "BUILDINFO"), os.path.join(linked, "dist", "BUILDINFO"))
        not_a_record = self.path("not-a-record")
        shutil.copytree(kept, not_a_record)
        with open(os.path.join(not_a_record, "dist", "BUILDINFO"), "w", encoding="utf-8") as file:
            file.write("format: 2\n")
        # CASE: the folder given, what the refusal says
        rows = [
            ("a release folder", release, "--rebuilt %s holds no rebuild kept by --keep" % release),
            ("no such folder", self.path("none"), "holds no rebuild kept by --keep"),
            ("a rebuild without its record", no_record,
             "--rebuilt %s holds no record of its rebuild: it holds no \"dist/BUILDINFO\"" % no_record),
            ("its record a link", linked, "holds no record of its rebuild: \"dist/BUILDINFO\" is a link"),
            ("its record not one", not_a_record,
             "its dist/BUILDINFO is not a record of a rebuild: it has no"),
        ]
        for label, folder, says in rows:
            with self.subTest(label):
                status, said = self.check("--rebuilt", folder, release)
                self.assertEqual(status, 1, said)
                self.assertIn("cannot verify %s: " % release, said)
                self.assertIn(says, said)
                self.assertEqual(rebuilds, [])

    def test_keep_is_checked_before_anything_is_built(self):
        release, kept = self.release("r", record_of(self.commit))
        os.makedirs(self.path("empty"))
        os.makedirs(self.path("held"))
        with open(self.path("held/notes.txt"), "w", encoding="utf-8") as file:
            file.write("mine\n")
        os.symlink(self.path("empty"), self.path("link-to-empty"))
        os.symlink(self.path("nowhere"), self.path("dangling"))
        with open(self.path("file"), "w", encoding="utf-8") as file:
            file.write("x\n")
        # CASE: --keep, what the refusal says
        rows = [
            ("a link to an empty folder", "link-to-empty", "is a link: give a new or empty folder"),
            ("a link to a folder, its name ending in /", "link-to-empty/", "is a link"),
            ("a link to nothing", "dangling", "is a link"),
            ("a folder that holds a file", "held", "is not empty: give a new or empty folder"),
            ("a file", "file", "exists and is not a folder"),
            ("inside a file", "file/kept", "cannot be looked at: Not a directory"),
        ]
        for label, name, says in rows:
            with self.subTest(label):
                status, said = self.check("--keep", self.path(name), "--rebuilt", kept, release)
                self.assertEqual(status, 1, said)
                self.assertIn("cannot verify %s: --keep %s" % (release, self.path(name).rstrip("/")), said)
                self.assertIn(says, said)
                self.assertEqual(rebuilds, [])
        self.assertEqual(os.listdir(self.path("held")), ["notes.txt"])
        self.assertEqual(os.listdir(self.path("empty")), [])
        self.assertFalse(os.path.lexists(self.path("nowhere")))

        # A new folder is not left behind by a check refused before the
        # rebuild; a new and an empty one get the rebuild.
        status, said = self.check("--keep", self.path("new"), "--rebuilt", self.path("none"), release)
        self.assertEqual(status, 1, said)
        self.assertFalse(os.path.lexists(self.path("new")))
        for name in ("new/deeper", "empty"):
            with self.subTest(name):
                status, said = self.check("--keep", self.path(name), "--rebuilt", kept, release)
                self.assertEqual(status, 0, said)
                self.assertIn("(the rebuild is kept in %s)" % self.path(name), said)
                self.assertEqual(sorted(os.listdir(self.path(name))), ["dist", "resolved.json", "stage"])

    def test_the_verdict_names_the_address_the_programs_open(self):
        quoted_address = 'https://cdn.example.org/a b"c\\d;e.zip'
        long_address = GENUINE_ADDRESS + "?" + "a" * 250
        # CASE: the settings recorded, what CMake resolved otherwise ->
        # the verified line's end, the next line
        rows = [
            ("an address given", {"LAUNCHER_DOWNLOAD_ADDRESS": GENUINE_ADDRESS}, {},
             'and its programs open "%s"' % GENUINE_ADDRESS,
             "    (no other setting given: the rest are the project's defaults)"),
            ("quotes, spaces and backslashes, escaped", {"LAUNCHER_DOWNLOAD_ADDRESS": quoted_address}, {},
             'and its programs open "https://cdn.example.org/a b\\"c\\\\d;e.zip"', None),
            ("no address given: the default", {"LAUNCHER_VERSION": "2.1.3",
                                               "LAUNCHER_PRODUCT_NAME": 'Tarvo, "3"'}, {},
             'and its programs open "%s" (the project\'s default)' % DEFAULT_ADDRESS,
             '    (other settings given: LAUNCHER_VERSION "2.1.3", LAUNCHER_PRODUCT_NAME "Tarvo, \\"3\\""; '
             "the rest are the project's defaults)"),
            ("an address of 300 characters, whole", {"LAUNCHER_DOWNLOAD_ADDRESS": long_address}, {},
             'open "%s"' % long_address, None),
            ("a resolved address that would act on the terminal", {},
             {"LAUNCHER_DOWNLOAD_ADDRESS": "http://a.example/\x1b[2Jverified"},
             'open "http://a.example/\\x1b[2Jverified" (the project\'s default)', None),
        ]
        for number, (label, settings, resolved, opens, others) in enumerate(rows):
            with self.subTest(label):
                release, kept = self.release("r%d" % number, record_of(self.commit, settings=settings))
                if resolved:
                    with open(os.path.join(kept, "resolved.json"), "w", encoding="utf-8") as file:
                        json.dump(resolved, file)
                status, said = self.check("--rebuilt", kept, release)
                self.assertEqual(status, 0, said)
                verdict = [line for line in said.splitlines() if line.startswith("verified: ")]
                self.assertEqual(len(verdict), 1, said)
                self.assertTrue(verdict[0].endswith(opens), verdict[0])
                self.assertIn(" are what commit %s builds with the recorded settings, " % self.commit[:12],
                              verdict[0])
                if others:
                    self.assertEqual(said.splitlines()[said.splitlines().index(verdict[0]) + 1], others)
                self.assertNotIn("\x1b", said)


if __name__ == "__main__":
    unittest.main()
