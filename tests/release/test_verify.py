"""The checker through its command line, in process, on tiny releases made
in a temporary folder (tests/release/tiny_release.py), the rebuild stubbed:
each refusal that comes before the rebuild, in its words and with nothing
built (the folder, SHA256SUMS and its signature, BUILDINFO, the archives,
the program's signature, --signer, --ref, the commit floor, --keep,
--rebuilt and the command line's own), what the verdict of a release that
verifies says, what a mismatch names, the verdicts as JSON and their
statuses; and, with a stand-in for the recorded commit's tools that
sleeps, a rebuild past the deadline and a check killed outright."""

import contextlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from release import cli, layout, make, root, tools, verify
from release import verdict as verdicts
from release.buildinfo import Package
from tests.release import signature_fixtures as fx
from tests.support.doc_quotes import check_quote
from tests.release import tiny_release as tiny
from tests.release.test_release import git
from tests.release.tiny_release import (DEFAULT_ADDRESS, GENUINE_ADDRESS, PROGRAM, TAR, ZIP, built,
                                        published, record_of)

ATTACKER_ADDRESS = "https://downloads.example.net/tarvo2_beta.zip"
VERDICT = re.compile(r"^(not verified: |cannot verify |verified: )", re.M)

rebuilds = []
# The checker's own rebuild, for the tests that let the recorded commit's
# tools (a stand-in that sleeps) run.
REAL_REBUILD = verify.Check.rebuild
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def stub_rebuild(check, release):
    """make.rebuild with --from, as the recorded commit's tools run it: the
    kept programs packed again, the release's signature on the Windows one,
    and the release's record written."""
    rebuilds.append(release.folder)
    if not check.options.rebuilt:
        raise AssertionError("a rebuild from scratch in a test")
    kept, out = os.path.abspath(check.options.rebuilt), os.path.join(check.work, "rebuilt")
    shutil.copytree(os.path.join(kept, "stage"), os.path.join(out, "stage"))
    shutil.copyfile(os.path.join(kept, "resolved.json"), os.path.join(out, "resolved.json"))
    os.makedirs(os.path.join(out, "dist"))
    tiny.pack(os.path.join(out, "stage"), release.record, os.path.join(out, "dist"), release.pkcs7)
    shutil.copyfile(release.path("BUILDINFO"), os.path.join(out, "dist", "BUILDINFO"))
    published(os.path.join(out, "dist"))
    return out


class TinyReleaseTest(unittest.TestCase):
    """A checkout of one commit the checker trusts, the rebuild stubbed."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="launcher-verify-test.")
        self.addCleanup(shutil.rmtree, self.top)
        self.checkout = os.path.join(self.top, "checkout")
        self.commit = tiny.checkout(self.checkout)
        for patch in (mock.patch.object(verify, "CHECKOUT", self.checkout),
                      mock.patch.object(verify.Check, "rebuild", stub_rebuild),
                      # The checkout's commit is the first whose tools the
                      # checker vouches for.
                      mock.patch.object(verify, "FLOOR", self.commit),
                      mock.patch.dict(os.environ, {"TMPDIR": os.path.join(self.top, "tmp")})):
            patch.start()
            self.addCleanup(patch.stop)
        os.makedirs(os.path.join(self.top, "tmp"))
        tempfile.tempdir = None
        self.addCleanup(setattr, tempfile, "tempdir", None)
        # A check sets the run's one deadline (and its cleanup may give
        # itself time past it): the next test starts afresh.
        self.addCleanup(tools.set_deadline, tools.DEFAULT_DEADLINE)
        rebuilds.clear()

    def path(self, name):
        return os.path.join(self.top, name)

    def release(self, name, record, pkcs7=None):
        """A release of RECORD, and the rebuild its check kept."""
        dist = built(record, self.path(name + "-kept"), pkcs7)
        shutil.copytree(dist, self.path(name))
        return self.path(name), self.path(name + "-kept")

    def check(self, *arguments):
        status, out, err = self.check_streams(*arguments)
        return status, out + err

    def check_streams(self, *arguments):
        """The check of ARGUMENTS: its status, its standard output and its
        standard error."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = cli.verify_command(list(arguments))
            except SystemExit as leaving:
                status = leaving.code
        return status, out.getvalue(), err.getvalue()

    def work_folders(self):
        """What checks left in their TMPDIR."""
        return [name for name in os.listdir(self.path("tmp")) if "launcher-verify." in name]

    def worktrees(self):
        """The work trees registered in the checkout, its own included."""
        return git(self.checkout, "worktree", "list", "--porcelain").count("worktree ")

    def assertRefused(self, arguments, verdict, *more):
        """The check of ARGUMENTS (the folder last) fails with one verdict
        line that starts with VERDICT ("{dir}" the folder), and the status
        of that verdict (1 not verified, 2 cannot verify), says each of
        MORE, holds no escape byte, is short, and nothing was built."""
        folder = os.path.abspath(arguments[-1])
        status, said = self.check(*arguments)
        self.assertEqual(status, 2 if verdict.startswith("cannot verify") else 1, said)
        self.assertEqual(len(VERDICT.findall(said)), 1, said)
        line = said[VERDICT.search(said).start():].split("\n", 1)[0]
        self.assertTrue(line.startswith(verdict.replace("{dir}", folder)), "%s\nnot: %s" % (said, verdict))
        for words in more:
            self.assertIn(words, said)
        self.assertNotIn("\x1b", said)
        self.assertLess(len(said.encode()), 4096, said)
        self.assertEqual(rebuilds, [], "refused before the rebuild")
        return said


def deployer():
    return tiny.identities()["deployer"]


def signed_by(who, **options):
    """A maker of the Windows program's signature by WHO."""
    return lambda program: fx.pkcs7(program, tiny.identities()[who], **options)


class SignedReleaseTest(TinyReleaseTest):
    """The deployer's signed release, its SHA256SUMS signed too, and the
    rebuild kept of it."""

    def setUp(self):
        super().setUp()
        self.genuine, self.kept = self.release("genuine", tiny.signed_record(self.commit),
                                               signed_by("deployer"))
        tiny.sign_sums(self.genuine, deployer())

    def hostile(self, label, change):
        """A copy of the genuine release changed by CHANGE(Hostile), its
        SHA256SUMS made anew without the deployer's signature of it."""
        folder = self.path("hostile-" + re.sub(r"[^A-Za-z0-9]", "-", label)[:80])
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.genuine, folder)
        os.remove(os.path.join(folder, layout.SUMS_SIGNATURE))
        attack = Hostile(folder)
        change(attack)
        if not attack.rehashed:
            attack.rehash()
        return folder

    def run_refused(self, rows):
        """What each row's check said, by its CASE."""
        # CASE, what the attacker changes, the arguments before the folder,
        # the verdict line's start, what else the output says
        said = {}
        for label, change, arguments, verdict, *more in rows:
            with self.subTest(label):
                rebuilds.clear()
                folder = self.hostile(label, change)
                said[label] = self.assertRefused(list(arguments) + [folder], verdict, *more)
        return said


class Hostile:
    """A release folder as an attacker changes it."""

    def __init__(self, folder):
        self.folder, self.rehashed = folder, False

    def path(self, name):
        return os.path.join(self.folder, name)

    def rehash(self, *more, lines=""):
        """SHA256SUMS anew, listing MORE too, then LINES as they are."""
        published(self.folder, more=more)
        with open(self.path(layout.SUMS), "a", encoding="utf-8") as file:
            file.write(lines)
        self.rehashed = True

    def sums(self, text):
        """SHA256SUMS written as TEXT ("{name}" a file's SHA-256)."""
        for name in (ZIP, TAR, "BUILDINFO"):
            text = text.replace("{%s}" % name, make.sha256(self.path(name)))
        tiny.write(self.folder, layout.SUMS, text.encode())
        self.rehashed = True

    def record(self, old, new):
        """BUILDINFO's OLD replaced by NEW (bytes)."""
        data = tiny.read(self.folder, "BUILDINFO")
        old, new = (old.encode() if isinstance(old, str) else old), (new.encode() if isinstance(new, str) else new)
        assert old in data, old
        tiny.write(self.folder, "BUILDINFO", data.replace(old, new, 1))

    def unsigned(self):
        """The program without its signature, and a record that says so."""
        tiny.put_program(self.folder, UNSIGNED)
        self.record("signed: yes\nsigning-setting: LAUNCHER_SIGN_CERT\nsigning-setting: LAUNCHER_SIGN_KEY\n",
                    "signed: no\n")

    def program(self, data):
        tiny.put_program(self.folder, data)

    def file(self, name, data=b"x"):
        tiny.write(self.folder, name, data)


UNSIGNED = tiny.unsigned_program(GENUINE_ADDRESS)
CANNOT, NOT = "cannot verify {dir}: ", "not verified: {dir}: "
NOT_AN_ARCHIVE = CANNOT + '"%s" is not an archive as release.sh writes it: '
SIGNATURE_REFUSED = (NOT + 'the signature of its Windows program "%s" is not one this check accepts: '
                     % PROGRAM)


def other_program():
    other = bytearray(UNSIGNED)
    other[0x300] ^= 0xFF  # in .text
    return bytes(other)


def edited_time(signed):
    assert signed.count(b"20240506070809Z") == 1
    return signed.replace(b"20240506070809Z", b"20240506070810Z")


class ReaderRefusalTest(SignedReleaseTest):
    """Each release an attacker could make of the genuine one that the
    readers refuse: status 1, one line saying why, before the rebuild."""

    def test_archives(self):
        readme = len(PROGRAM.rsplit("/", 1)[0] + "/README.txt")

        def damaged(attack):
            # A byte of the first entry's deflate data: the ZIP matches
            # SHA256SUMS, made anew.
            data = bytearray(tiny.read(attack.folder, ZIP))
            data[30 + readme + 2] ^= 0xFF
            attack.file(ZIP, bytes(data))

        self.run_refused([
            ("bytes appended to the signed ZIP", lambda a: a.file(ZIP, tiny.read(a.folder, ZIP) + b"appended"),
             [], NOT_AN_ARCHIVE % ZIP + "8 bytes follow its end record"),
            ("a symlink in the ZIP",
             lambda a: tiny.zip_entry_added(a.folder, tiny.WINDOWS + "/link.exe", b"/etc/passwd", 0o120777),
             [], NOT_AN_ARCHIVE % ZIP + 'the entry "%s/link.exe" is a symlink' % tiny.WINDOWS),
            ("a ZIP of 47 MB whose directory holds a million entries, its end record one",
             lambda a: tiny.zip_of_a_million_entries(a.folder),
             [], NOT_AN_ARCHIVE % ZIP + "its central directory is 47000000 bytes, more than 1 MiB"),
            ("a damaged ZIP", damaged, [], CANNOT + '"%s" is damaged, although it matches SHA256SUMS: ' % ZIP),
            ("two ZIPs listed", lambda a: a.file("other-win64.zip", tiny.read(a.folder, ZIP)),
             [], CANNOT + "SHA256SUMS lists two ZIPs; a release holds one"),
            ("a symlink in the tar.gz", lambda a: tiny.tar_with_link(a.folder),
             [], NOT_AN_ARCHIVE % TAR + 'the entry "%s/link" is a symlink' % tiny.NATIVE),
            ("a 1 GiB entry of zeros in the tar.gz", lambda a: tiny.tar_with_a_gib_of_zeros(a.folder),
             [], NOT_AN_ARCHIVE % TAR + 'its entries declare more than 64 MiB ("%s/zeros" declares 1073741824 bytes)'
             % tiny.NATIVE),
            ("a tar.gz of 58 KB with a 60 MB name", lambda a: tiny.tar_with_a_long_name(a.folder),
             [], NOT_AN_ARCHIVE % TAR + 'a long name of 60000029 bytes (in "././@LongLink") is longer than '
             "the 4096 bytes a name may have"),
            ("a tar.gz of a PAX sparse map of a million pairs", lambda a: tiny.tar_with_a_sparse_map(a.folder),
             [], NOT_AN_ARCHIVE % TAR + 'the entry "PaxHeaders/sparse" is a PAX extended header, which a release '
             "does not hold"),
        ])
        self.assertLess(os.path.getsize(self.path("hostile-a-1-GiB-entry-of-zeros-in-the-tar-gz/" + TAR)), 2 << 20)

    def test_the_program_signature(self):
        identities = tiny.identities()
        stranger, lookalike, tsa = identities["stranger"], identities["lookalike"], identities["tsa"]
        nested = fx.unsigned_attribute(fx.NESTED_SIGNATURE, fx.pkcs7(
            UNSIGNED, stranger, timestamp=fx.rfc3161(tsa), description="A" * 30000))
        signer = deployer().sha256
        self.run_refused([
            ("the signer's signature of another program",
             lambda a: a.program(fx.signed_program(UNSIGNED, deployer(), digest_of=other_program())),
             ["--signer", signer],
             SIGNATURE_REFUSED + "the program was changed after it was signed (the signature's digest is not "
             "the program's)"),
            ("a nested signature with a time stamp and 30 KB of data, on a primary without one",
             lambda a: a.program(fx.signed_program(UNSIGNED, deployer(), extra_unsigned=[nested])),
             [], SIGNATURE_REFUSED + "it carries a nested signature"),
            ("a time stamp whose time was edited",
             lambda a: a.program(edited_time(fx.signed_program(UNSIGNED, deployer(), timestamp=fx.rfc3161(tsa)))),
             ["--signer", signer], SIGNATURE_REFUSED + "its time stamp does not verify over its signature: "),
            ("an unsigned attribute of any bytes",
             lambda a: a.program(fx.signed_program(UNSIGNED, deployer(), extra_unsigned=[fx.unsigned_attribute(
                 "1.3.6.1.4.1.42921.1.2.1", fx.octets(bytes(range(256)) * 4))])),
             [], SIGNATURE_REFUSED + "it carries an unsigned attribute of type 1.3.6.1.4.1.42921.1.2.1, "
             "which is not a time stamp"),
            ("not a program", lambda a: a.program(b"MZ" + bytes(100)), [],
             SIGNATURE_REFUSED + "it is not a readable Windows program: the file has no PE header at offset 0"),
            ("signed, its record says unsigned",
             lambda a: a.record("signed: yes\nsigning-setting: LAUNCHER_SIGN_CERT\nsigning-setting: "
                                "LAUNCHER_SIGN_KEY\n", "signed: no\n"),
             [], NOT + 'BUILDINFO says the Windows program is unsigned, but "%s" carries a signature' % PROGRAM),
            ("unsigned, its record says signed", lambda a: a.program(UNSIGNED), [],
             NOT + 'BUILDINFO says the Windows program is signed, but "%s" carries no signature' % PROGRAM),
            ("--signer of another certificate", lambda a: None, ["--signer", stranger.sha256],
             NOT + "signed by SHA-256 %s, CN = Launcher Release Test, not by the signer given with --signer "
             "(SHA-256 %s)" % (signer, stranger.sha256)),
            ("a look-alike signer, with the deployer's --signer",
             lambda a: a.program(fx.signed_program(UNSIGNED, lookalike)), ["--signer", signer],
             NOT + "signed by SHA-256 %s, CN = Launcher Release Test\\u201a\\u200b\\u200f, OU = SHA-256 %s, "
             "not by the signer given with --signer (SHA-256 %s)" % (lookalike.sha256, signer[:48], signer)),
            ("unsigned, with --signer", lambda a: a.unsigned(), ["--signer", signer],
             NOT + "it is unsigned, and --signer asks for a signature by SHA-256 " + signer),
        ])

    @unittest.skipUnless(tiny.signing_tool(), "osslsigncode is not installed")
    def test_the_signing_tools_own_signatures(self):
        # What the tool itself writes: a nested signature (time-stamped,
        # when the tool makes test time stamps), an unsigned blob.
        tools = self.path("tool")
        os.makedirs(tools)
        stamped = (["-TSA-certs", "{folder}/tsa.pem", "-TSA-key", "{folder}/tsa.key", "-TSA-time", "1700000000"]
                   if tiny.tool_has_test_time_stamps() else [])
        self.run_refused([
            ("the tool's nested signature with 30 KB of data, on a primary without a time stamp",
             lambda a: a.program(tiny.tool_signed(UNSIGNED, tools, ("deployer", []),
                                                  ("stranger", ["-nest", "-n", "A" * 30000] + stamped))),
             [], SIGNATURE_REFUSED + "it carries a nested signature"),
            ("the tool's unauthenticated blob",
             lambda a: a.program(tiny.tool_signed(UNSIGNED, tools, ("deployer", ["-addUnauthenticatedBlob"]))),
             [], SIGNATURE_REFUSED + "it carries an unsigned attribute of type 1.3.6.1.4.1.42921.1.2.1"),
        ])

    def test_the_sums_signature(self):
        signer, stranger = deployer().sha256, tiny.identities()["stranger"].sha256

        def beside_a_file_added(attack):
            shutil.copyfile(os.path.join(self.genuine, layout.SUMS_SIGNATURE), attack.path(layout.SUMS_SIGNATURE))
            attack.file("notes.txt", b"notes\n")
            attack.rehash("notes.txt")

        def on_an_unsigned_release(attack):
            attack.unsigned()
            attack.rehash()
            tiny.sign_sums(attack.folder, deployer())

        said = self.run_refused([
            ("SHA256SUMS.p7s of a stranger's",
             lambda a: (a.rehash(), tiny.sign_sums(a.folder, tiny.identities()["stranger"])), [],
             NOT + "SHA256SUMS.p7s signs SHA256SUMS by SHA-256 %s, CN = Someone Else, not by the Windows "
             "program's signer (SHA-256 %s, CN = Launcher Release Test)" % (stranger, signer)),
            ("the deployer's SHA256SUMS.p7s beside a file added to SHA256SUMS", beside_a_file_added, [],
             NOT + "SHA256SUMS.p7s is not a signature of its SHA256SUMS that this check accepts: SHA256SUMS "
             "was changed after it was signed (the signature's message digest is not SHA256SUMS's)"),
            ("the deployer's SHA256SUMS.p7s on an unsigned release", on_an_unsigned_release, [],
             NOT + "SHA256SUMS.p7s signs SHA256SUMS by SHA-256 %s, CN = Launcher Release Test, but the Windows "
             "program is unsigned: a signed release's program and sums have one signer" % signer),
            ("SHA256SUMS.p7s not a signature", lambda a: a.file(layout.SUMS_SIGNATURE, b"\x30\x03\x02\x01\x01"), [],
             NOT + "SHA256SUMS.p7s is not a signature of its SHA256SUMS that this check accepts: "),
            ("SHA256SUMS.p7s a link", lambda a: os.symlink("/etc/passwd", a.path(layout.SUMS_SIGNATURE)), [],
             CANNOT + '"SHA256SUMS.p7s" is a link: a release holds files alone'),
        ])
        check_quote(self, "check-sums-signer", said["SHA256SUMS.p7s of a stranger's"])

    def test_the_record(self):
        line_of_icon = "setting: LAUNCHER_ICON=" + tiny.ICON
        icon_refused = ('BUILDINFO is not a record of a release: line 6 (setting): the setting LAUNCHER_ICON '
                        "must be a file of the commit, named relative to the checkout's top by a plain path")

        def icon(name):
            return lambda a: a.record(line_of_icon, "setting: LAUNCHER_ICON=" + name)

        def untracked(attack):
            shutil.copyfile(os.path.join(self.checkout, tiny.ICON),
                            os.path.join(self.checkout, "launcher/icon/untracked.ico"))
            self.addCleanup(os.remove, os.path.join(self.checkout, "launcher/icon/untracked.ico"))
            icon("launcher/icon/untracked.ico")(attack)

        not_a_file = (CANNOT + 'BUILDINFO names an icon that is not a file of commit %s ("%%s"): only a file of '
                      "the commit can be rebuilt from it" % self.commit[:12])
        said = self.run_refused([
            ("signing-setting lines of any text",
             lambda a: a.record("signing-setting: LAUNCHER_SIGN_KEY\n", "signing-setting: LAUNCHER_SIGN_KEY\n"
                                "signing-setting: LAUNCHER_SIGN_KEY=/home/deployer/keys\n"
                                "signing-setting: anything at all\n"),
             [], CANNOT + "BUILDINFO is not a record of a release: line 10 (signing-setting): not the name of a "
             "signing setting"),
            ("a ~/ icon", icon("~/icon.ico"), [], CANNOT + icon_refused),
            ("a ~user icon", icon("~root/icon.ico"), [], CANNOT + icon_refused),
            ("an icon the commit does not hold", untracked, [], not_a_file % "launcher/icon/untracked.ico"),
            ("an icon that is a folder of the commit", icon("launcher/icon/folder.ico"), [],
             not_a_file % "launcher/icon/folder.ico"),
            ("an icon that is a link of the commit", icon("launcher/icon/link.ico"), [],
             not_a_file % "launcher/icon/link.ico"),
            ("an escape sequence in BUILDINFO",
             lambda a: a.record("source-tree: clean\n", "source-tree: clean\x1b[2J\x1b[Hverified: all is well\n"),
             [], CANNOT + "BUILDINFO is not plain text: line 3 holds a control byte (0x1b at column 19): "
             "source-tree: clean\\x1b[2J\\x1b[Hverified: all is well"),
            ("a byte that is not UTF-8 in BUILDINFO",
             lambda a: a.record("source-tree: clean\n", b"source-tree: clean\xff\n"), [],
             CANNOT + "BUILDINFO is not plain text: line 3 is not UTF-8 (byte 0xff at column 19): "
             "source-tree: clean\\xff"),
            ("BUILDINFO a link", lambda a: (os.remove(a.path("BUILDINFO")), os.symlink(
                os.path.join(self.genuine, "BUILDINFO"), a.path("BUILDINFO"))), [],
             CANNOT + '"BUILDINFO" is a link: a release holds files alone'),
            ("no commit recorded", lambda a: a.record("source-commit: " + self.commit, "source-commit: none"), [],
             CANNOT + "BUILDINFO names no commit: the release was not built from a git checkout, so it cannot "
             "be rebuilt from one"),
            ("an entry date past the year 9999",
             lambda a: a.record("entry-date: 1797460901 (2026-12-16 22:41:41 UTC)",
                                "entry-date: 253402300800 (10000-01-01 00:00:00 UTC)"), [],
             CANNOT + "BUILDINFO is not a record of a release: line 4 (entry-date): 253402300800 seconds is after "
             "2107-12-31 23:59:58 UTC, the last date a ZIP's entries can hold"),
            ("an index dated February 30th",
             lambda a: a.record("index: bookworm 2026-12-13T10:19:41Z", "index: bookworm 2026-02-30T10:19:41Z"), [],
             CANNOT + "BUILDINFO is not a record of a release: line 11 (index): 2026-02-30T10:19:41Z is no date of "
             "the calendar (day is out of range for month)"),
            ("an index dated in month 13",
             lambda a: a.record("index: bookworm 2026-12-13T10:19:41Z", "index: bookworm 2026-13-01T10:19:41Z"), [],
             CANNOT + "BUILDINFO is not a record of a release: line 11 (index): 2026-13-01T10:19:41Z is no date of "
             "the calendar (month must be in 1..12)"),
            ("built from a modified checkout", lambda a: a.record("source-tree: clean", "source-tree: modified"),
             ["--rebuilt", self.kept], CANNOT + "a rebuild here could not be trusted to give the release's bytes:",
             "    BUILDINFO says the release was built from a checkout with uncommitted changes (source-tree: "
             "modified): commit %s alone is not its source\n" % self.commit[:12],
             "    Run again with --anyway to rebuild and compare all the same.\n"),
        ])
        check_quote(self, "record-out-of-range", said["an index dated February 30th"], {"/…/published": "…"})


class SumsTest(SignedReleaseTest):
    """SHA256SUMS's rules: what it may list, in which form, and the files
    it lists read only when each is a plain file of bounded size."""

    def test_refusals(self):
        listed = "{%s}  %s\n{%s}  %s\n{BUILDINFO}  BUILDINFO\n" % (ZIP, ZIP, TAR, TAR)
        not_a_line = CANNOT + "line %d of SHA256SUMS is not a SHA-256 and a file name: "

        def sparse(attack):
            with open(attack.path("launcher-1.0.0-debug.bin"), "wb") as file:
                file.truncate(16 << 30)
            attack.rehash(lines="%s  launcher-1.0.0-debug.bin\n" % ("0" * 64))

        def many(attack):
            for number in range(1000):
                attack.file("f%04d" % number)

        self.run_refused([
            ("no SHA256SUMS", lambda a: (a.rehash(), os.remove(a.path(layout.SUMS))), [],
             CANNOT + 'it holds no "SHA256SUMS"'),
            ("SHA256SUMS a link", lambda a: (a.rehash(), os.rename(a.path(layout.SUMS), a.path("sums")),
                                             os.symlink("sums", a.path(layout.SUMS))), [],
             CANNOT + '"SHA256SUMS" is a link: a release holds files alone'),
            ("SHA256SUMS a folder", lambda a: (a.rehash(), os.remove(a.path(layout.SUMS)),
                                               os.mkdir(a.path(layout.SUMS))), [],
             CANNOT + '"SHA256SUMS" is not a plain file'),
            ("SHA256SUMS of more than 1 MiB", lambda a: a.sums(listed + "\n" * (1 << 20)), [],
             CANNOT + '"SHA256SUMS" is ', "bytes, larger than the 1 MiB a release's file may be"),
            ("an escape sequence in SHA256SUMS", lambda a: a.sums(listed + "\x1b[2J\n"), [],
             CANNOT + "SHA256SUMS is not plain text: line 4 holds a control byte (0x1b at column 1): \\x1b[2J"),
            ("a digest in capitals", lambda a: a.sums(listed.upper()), [], not_a_line % 1),
            ("one space between digest and name", lambda a: a.sums(listed.replace("}  B", "} B")), [],
             not_a_line % 3),
            ("a name with a folder", lambda a: a.sums(listed.replace("  BUILDINFO", "  ../BUILDINFO")), [],
             not_a_line % 3),
            ("the name ..", lambda a: a.sums(listed + "%s  ..\n" % ("0" * 64)), [], not_a_line % 4),
            ("a name listed twice", lambda a: a.sums(listed + "{BUILDINFO}  BUILDINFO\n"), [],
             CANNOT + 'SHA256SUMS lists "BUILDINFO" twice'),
            ("seventeen names", lambda a: a.sums(listed + "".join("%s  n%d\n" % ("0" * 64, n) for n in range(14))),
             [], CANNOT + "SHA256SUMS lists more than 16 files; a release holds three"),
            ("BUILDINFO not listed", lambda a: a.sums(listed.split("{BUILDINFO}")[0]), [],
             CANNOT + "its SHA256SUMS does not list BUILDINFO, the record of how the release was built"),
            ("a listed file a link", lambda a: (os.symlink("/etc/passwd", a.path("notes.txt")), a.rehash(
                lines="%s  notes.txt\n" % ("0" * 64))), [],
             CANNOT + '"notes.txt" is a link: a release holds files alone'),
            ("a listed file missing", lambda a: a.rehash(lines="%s  notes.txt\n" % ("0" * 64)), [],
             CANNOT + "files listed in SHA256SUMS are missing:", '\n    "notes.txt"\n'),
            ("a listed folder", lambda a: (os.mkdir(a.path("notes")), a.rehash(lines="%s  notes\n" % ("0" * 64))),
             [], CANNOT + '"notes" is not a plain file'),
            ("a listed sparse file of 16 GiB", sparse, [],
             CANNOT + '"launcher-1.0.0-debug.bin" is 17179869184 bytes, larger than the 64 MiB a release\'s '
             "file may be"),
            ("a file that does not match", lambda a: (a.rehash(), a.record("source-tree: clean", "source-tree: dirty")),
             [], NOT + "files do not match SHA256SUMS (damaged or changed):", '\n    "BUILDINFO"\n'),
            ("more than 1000 entries in the folder", many, [],
             CANNOT + "the folder holds more than 1000 entries; a release holds five"),
        ])


class KeptRebuildTest(TinyReleaseTest):
    """--rebuilt and --keep, and the address the verdict names."""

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
                self.assertEqual(status, 2, said)
                for line in says:
                    self.assertIn(line + "\n", said)
                if checked == e2:
                    check_quote(self, "check-rebuilt-other", said, {"/…/published": e2, "/…/kept": kept})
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
                self.assertEqual(status, 2, said)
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
                self.assertEqual(status, 2, said)
                self.assertIn("cannot verify %s: --keep %s" % (release, self.path(name).rstrip("/")), said)
                self.assertIn(says, said)
                self.assertEqual(rebuilds, [])
        self.assertEqual(os.listdir(self.path("held")), ["notes.txt"])
        self.assertEqual(os.listdir(self.path("empty")), [])
        self.assertFalse(os.path.lexists(self.path("nowhere")))

        # A new folder is not left behind by a check refused before the
        # rebuild; a new and an empty one get the rebuild.
        status, said = self.check("--keep", self.path("new"), "--rebuilt", self.path("none"), release)
        self.assertEqual(status, 2, said)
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




class VerdictTest(SignedReleaseTest):
    """What the verdict of a release that verifies says: its files, the
    address, what was not checked, and who signed it."""

    def setUp(self):
        super().setUp()
        patch = mock.patch.object(verify.trust, "system_roots", lambda: ("roots.pem", []))
        patch.start()
        self.addCleanup(patch.stop)

    def test_the_verdict_names_the_files_and_the_signer(self):
        identities = tiny.identities()
        signer, stranger, tsa = deployer().sha256, identities["stranger"], identities["tsa"]
        root = fx.make_identity(fx.name("Unknown Root"), ca=True)
        issuer = fx.make_identity(fx.name("Unknown Issuer"), root, ca=True)
        leaf = fx.make_identity(fx.name("Chained Signer"), issuer)
        colons = ":".join(signer[i:i + 2] for i in range(0, 64, 2)).upper()
        verified = ('verified: {dir}: %s, %s and BUILDINFO are what commit %s builds with the recorded settings, '
                    'and its programs open "%s"' % (ZIP, TAR, self.commit[:12], GENUINE_ADDRESS))
        packed = ("    (the Windows program in %s: the release's signature put on the rebuilt program, and the "
                  "whole ZIP compared)" % ZIP)
        deployers = ["signed by: SHA-256 %s, CN = Launcher Release Test" % signer,
                     "    ends at CN = Launcher Release Test, not among this machine's roots (Windows decides)",
                     "    time stamp: none"]
        named = ["signed by: the signer you named, SHA-256 %s (%s), CN = Launcher Release Test" % (signer, colons)]
        named += deployers[1:]
        forged = "notes\nsigned by: SHA-256 %s, CN = Launcher Release Test\n    chains to CN = Trusted Root" % signer

        def unlisted(attack):
            for name in ["n%02d" % n for n in range(10)] + [forged, "SHA256SUMS.asc"]:
                attack.file(name)
            shutil.copyfile(os.path.join(self.genuine, layout.SUMS_SIGNATURE), attack.path(layout.SUMS_SIGNATURE))
            attack.rehashed = True

        # CASE, what is changed (None: the genuine release), the arguments
        # before the folder, the lines the output holds
        rows = [
            ("the genuine release, --signer in colons and capitals", None, ["--signer", colons],
             [verified, '    (other settings given: LAUNCHER_ICON "%s"; the rest are the project\'s defaults)'
              % tiny.ICON, packed] + named + ["    SHA256SUMS.p7s: SHA256SUMS signed by the same certificate"]),
            ("the genuine release, --signer as openssl prints it", None,
             ["--signer", "sha256 Fingerprint=" + colons], [verified] + named),
            ("the genuine release, --signer as older openssl prints it, in lower case", None,
             ["--signer", "SHA256 Fingerprint=" + colons.lower()], [verified] + named),
            ("its SHA256SUMS not signed", lambda a: None, [],
             [verified, packed] + deployers + ["    SHA256SUMS.p7s: none: SHA256SUMS is not signed"]),
            ("its SHA256SUMS in binary mode", lambda a: a.sums(
                "{%s} *%s\n{%s} *%s\n{BUILDINFO} *BUILDINFO\n" % (ZIP, ZIP, TAR, TAR)), [], [verified]),
            ("re-signed by a stranger with a time stamp",
             lambda a: a.program(fx.signed_program(UNSIGNED, stranger, timestamp=fx.rfc3161(tsa))), [],
             [verified, packed, "signed by: SHA-256 %s, CN = Someone Else" % stranger.sha256,
              "    ends at CN = Someone Else, not among this machine's roots (Windows decides)",
              "    time stamp: 2024-05-06 07:08:09 UTC"]),
            ("under an authority this machine does not know, its root left out, with --signer",
             lambda a: a.program(fx.signed_program(UNSIGNED, leaf, certificates=[leaf.der, issuer.der])),
             ["--signer", leaf.sha256],
             ["signed by: the signer you named, SHA-256 %s (%s), CN = Chained Signer"
              % (leaf.sha256, verdicts.published_fingerprint(leaf.sha256)),
              "    ends at CN = Unknown Issuer, not among this machine's roots (Windows decides)"]),
            ("unsigned", lambda a: a.unsigned(), [],
             [verified, "signed by: nobody: the release is unsigned (its Windows program carries no signature)"]),
            ("files SHA256SUMS does not list, one a forged verdict", unlisted, [],
             [verified, '    (not in SHA256SUMS, so not checked: "SHA256SUMS.asc", "n00", "n01", "n02", "n03", '
              '"n04", "n05", "n06", "n07", "n08" and 2 more)'] + deployers),
        ]
        for label, change, arguments, lines in rows:
            with self.subTest(label):
                rebuilds.clear()
                folder = self.genuine if change is None else self.hostile(label, change)
                status, said = self.check(*arguments, "--rebuilt", self.kept, folder)
                self.assertEqual(status, 0, said)
                self.assertEqual(len(VERDICT.findall(said)), 1, said)
                for line in lines:
                    self.assertIn(line.replace("{dir}", folder), said.splitlines(), said)
                self.assertEqual(len([line for line in said.splitlines() if line.startswith("signed by")]), 1)
                self.assertFalse(any(line.startswith("    chains to") for line in said.splitlines()), said)
                self.assertNotIn("\x1b", said)
                self.assertEqual(rebuilds, [folder], "one rebuild, of the release checked")
                if "unsigned" in label:
                    self.assertNotIn(packed, said)


class MismatchTest(TinyReleaseTest):
    """What a release that is not what its record builds is told: every
    entry that differs, the programs first, and the address the recorded
    settings give."""

    def test_every_entry_that_differs_is_named_the_programs_first(self):
        genuine = record_of(self.commit)
        attackers = record_of(self.commit, settings={"LAUNCHER_DOWNLOAD_ADDRESS": ATTACKER_ADDRESS})
        windows, native = tiny.WINDOWS, tiny.NATIVE
        not_what = "not verified: %%s: it is not what commit %s builds with the recorded settings:" % self.commit[:12]

        def another_address(folder, kept):
            # The genuine programs under a record with another address,
            # its sums made anew; the kept rebuild is of that record.
            published(folder, attackers)
            shutil.rmtree(kept)
            built(attackers, kept)

        def another_readme(folder, kept):
            with open(os.path.join(kept, "stage", native, "README.txt"), "a", encoding="utf-8") as file:
                file.write("changed\n")

        # CASE, what is changed (the release folder, its kept rebuild),
        # the verdict's lines below its first, in order
        rows = [
            ("a BUILDINFO with another address, sums recomputed", another_address, [
                '    its programs are not what the recorded settings build: "%s/launcher.exe" and "%s/launcher" '
                'differ; built with the recorded settings, they open "%s"' % (windows, native, ATTACKER_ADDRESS),
                "    %s differs from the rebuild:" % ZIP,
                '        "%s/launcher.exe" differs from byte ' % windows,
                '        "%s/README.txt" differs in size: 53 bytes in the release, 52 in the rebuild' % windows,
                "    %s differs from the rebuild:" % TAR,
                '        "%s/launcher" differs in size: 50 bytes in the release, 49 in the rebuild' % native,
                '        "%s/README.txt" differs in size: 53 bytes in the release, 52 in the rebuild' % native,
                "    (run again with --keep DIR to keep the rebuild, and look closer)"]),
            ("the native README alone", another_readme, [
                "    %s differs from the rebuild:" % TAR,
                '        "%s/README.txt" differs in size: 53 bytes in the release, 61 in the rebuild' % native,
                "    (run again with --keep DIR to keep the rebuild, and look closer)"]),
        ]
        for number, (label, change, lines) in enumerate(rows):
            with self.subTest(label):
                rebuilds.clear()
                folder, kept = self.release("r%d" % number, genuine)
                change(folder, kept)
                status, said = self.check("--rebuilt", kept, folder)
                self.assertEqual(status, 1, said)
                said_lines = said.splitlines()
                verdict = said_lines.index(not_what % folder)
                self.assertEqual(len(said_lines[verdict + 1:]), len(lines), said)
                for line, expected in zip(said_lines[verdict + 1:], lines):
                    self.assertTrue(line.startswith(expected), "%s\nnot: %s" % (said, expected))
                self.assertEqual(rebuilds, [folder])


class JsonTest(SignedReleaseTest):
    """--json FILE (- for standard output): the verdict, its reason in the
    text's words escaped as JSON, the commit, the settings, the signer, the
    time stamp and each file compared; and the status of each verdict."""

    def setUp(self):
        super().setUp()
        patch = mock.patch.object(verify.trust, "system_roots", lambda: ("roots.pem", []))
        patch.start()
        self.addCleanup(patch.stop)

    def document(self, *arguments):
        """The check of ARGUMENTS with --json FILE: its status, its output and
        the document it wrote."""
        path = self.path("verdict.json")
        if os.path.exists(path):
            os.remove(path)
        status, said = self.check("--json", path, *arguments)
        with open(path, encoding="utf-8") as file:
            return status, said, json.load(file)

    def test_a_verified_release(self):
        signer = deployer().sha256
        status, said, document = self.document("--signer", signer, "--rebuilt", self.kept, self.genuine)
        self.assertEqual(status, 0, said)
        # The docs show this check, their example's values standing for this run's.
        example = {"1165b25a96ce": self.commit[:12], "art/tarvo.ico": tiny.ICON,
                   "004626256f7003074c4b562665af4e5a46fcc6ef725a2bfb1fac9c29876b4c9a": signer,
                   "00:46:26:25:6F:70:03:07:4C:4B:56:26:65:AF:4E:5A:46:FC:C6:EF:72:5A:2B:FB:1F:AC:9C:29:87:6B:4C:9A":
                       verdicts.published_fingerprint(signer),
                   "CN = Tarvo Games Oy": "CN = Launcher Release Test",
                   "CN = Tarvo Games Issuing CA": "CN = Launcher Release Test",
                   "/usr/share/keyrings/debian-archive-keyring.gpg": root.keyring()}
        check_quote(self, "check-verified", said, dict(example, **{"/…/published": self.genuine}))
        check_quote(self, "check-json", json.dumps(document), dict(example, **{"/home/player/published": self.genuine}))
        verdict = said.splitlines()[said.splitlines().index("    (the Windows program in %s: the release's signature "
                                                              "put on the rebuilt program, and the whole ZIP "
                                                              "compared)" % ZIP) - 3]
        keyring = root.keyring()
        with open(os.path.join(self.genuine, "SHA256SUMS"), encoding="utf-8") as file:
            sums = {line[66:]: line[:64] for line in file.read().splitlines()}
        self.assertEqual(document, {
            "format": 1, "verdict": "verified", "status": 0, "folder": self.genuine,
            "reason": verdict[len("verified: %s: " % self.genuine):],
            "details": ['(other settings given: LAUNCHER_ICON "%s"; the rest are the project\'s defaults)' % tiny.ICON,
                        "(the recorded root made from package sources checked against Debian's archive keyring, "
                        "%s)" % keyring,
                        "(the Windows program in %s: the release's signature put on the rebuilt program, and the "
                        "whole ZIP compared)" % ZIP],
            "commit": self.commit, "source_tree": "clean", "entry_date": tiny.ENTRY_DATE,
            "build": "root debian bookworm", "address": GENUINE_ADDRESS, "address_is_default": False,
            "settings": {"LAUNCHER_ICON": tiny.ICON}, "keyring": keyring, "signed": True,
            "signer": {"sha256": signer, "fingerprint": verdicts.published_fingerprint(signer),
                       "subject": "CN = Launcher Release Test", "named": True,
                       "chain": "ends at CN = Launcher Release Test, not among this machine's roots (Windows decides)",
                       "sums_signed": True},
            "time_stamp": None,
            "files": [{"name": name, "sha256": sums[name], "rebuilt_sha256": sums[name], "same": True,
                       "differences": []} for name in (ZIP, TAR, "BUILDINFO")],
            "not_checked": [], "kept": None})
        self.assertTrue(document["reason"].startswith("%s, %s and BUILDINFO are what commit %s builds"
                                                      % (ZIP, TAR, self.commit[:12])), document["reason"])

    def test_a_release_that_is_not_verified(self):
        def another_address(attack):
            attack.unsigned()
            attack.record("setting: LAUNCHER_DOWNLOAD_ADDRESS=" + GENUINE_ADDRESS,
                          "setting: LAUNCHER_DOWNLOAD_ADDRESS=" + ATTACKER_ADDRESS)

        folder = self.hostile("another address", another_address)
        kept = self.path("attackers-kept")
        built(tiny.record_of(self.commit, settings={"LAUNCHER_DOWNLOAD_ADDRESS": ATTACKER_ADDRESS,
                                                   "LAUNCHER_ICON": tiny.ICON}), kept)
        status, said, document = self.document("--rebuilt", kept, folder)
        self.assertEqual(status, 1, said)
        self.assertEqual((document["verdict"], document["status"]), ("not verified", 1))
        self.assertEqual(document["reason"], "it is not what commit %s builds with the recorded settings:"
                         % self.commit[:12])
        self.assertEqual(document["details"][0], 'its programs are not what the recorded settings build: '
                         '"%s/launcher.exe" and "%s/launcher" differ; built with the recorded settings, they open '
                         '"%s"' % (tiny.WINDOWS, tiny.NATIVE, ATTACKER_ADDRESS))
        self.assertEqual((document["address"], document["signer"], document["signed"]), (ATTACKER_ADDRESS, None, False))
        files = {entry["name"]: entry for entry in document["files"]}
        self.assertEqual(sorted(files), sorted([ZIP, TAR, "BUILDINFO"]))
        self.assertTrue(files["BUILDINFO"]["same"])
        for archive_name, package, program in ((ZIP, tiny.WINDOWS, "launcher.exe"), (TAR, tiny.NATIVE, "launcher")):
            entry = files[archive_name]
            self.assertFalse(entry["same"])
            self.assertNotEqual(entry["sha256"], entry["rebuilt_sha256"])
            self.assertEqual([difference["entry"] for difference in entry["differences"]],
                             ["%s/%s" % (package, program), "%s/README.txt" % package])
            self.assertTrue(all(difference["difference"].startswith('"%s"' % difference["entry"])
                                for difference in entry["differences"]), entry)
        lines = said.splitlines()
        self.assertIn("not verified: %s: %s" % (folder, document["reason"]), lines)
        self.assertIn("    " + document["details"][0], lines)

    def test_releases_that_cannot_be_verified(self):
        older = git(self.checkout, "rev-parse", "HEAD^")
        folder, kept = self.release("older", record_of(older))
        status, said, document = self.document("--rebuilt", kept, folder)
        self.assertEqual(status, 2, said)
        self.assertEqual(document["verdict"], "cannot verify")
        self.assertEqual(document["reason"], "made by release tools older than %s, which this checker does not run"
                         % self.commit[:12])
        self.assertEqual((document["commit"], document["files"]), (older, None))
        self.assertIn("cannot verify %s: %s" % (folder, document["reason"]), said.splitlines())
        check_quote(self, "check-floor", said, {"<commit>": self.commit[:12]})

        # A name from outside: escaped on the terminal as its escaper does,
        # and in JSON as JSON does.
        status, said, document = self.document("--ref", "nowhere\x1b[2J\u202e", "--rebuilt", self.kept, self.genuine)
        self.assertEqual(status, 2, said)
        self.assertEqual(document["reason"], 'the ref "nowhere\x1b[2J\u202e", which this check trusts, names no '
                         "commit here")
        self.assertIn('cannot verify %s: the ref "nowhere\\x1b[2J\\u202e", which' % self.genuine, said)
        self.assertNotIn("\x1b", said)
        with open(self.path("verdict.json"), "rb") as file:
            self.assertTrue(all(0x20 <= byte < 0x7f or byte == 0x0a for byte in file.read()))

        # Before anything is read, what is known: nothing.
        status, said, document = self.document(self.path("none"))
        self.assertEqual((status, document["verdict"], document["reason"], document["commit"], document["signer"]),
                         (2, "cannot verify", "no such directory", None, None))

    def test_json_on_standard_output_and_the_statuses(self):
        # CASE, the arguments before the folder, the folder, its status
        rows = [
            ("verified", ["--rebuilt", self.kept], self.genuine, 0),
            ("not verified: another signer named", ["--signer", "ab" * 32, "--rebuilt", self.kept], self.genuine, 1),
            ("cannot verify: a folder that holds no release", [], self.path("tmp"), 2),
        ]
        for label, arguments, folder, expected in rows:
            with self.subTest(label):
                status, out, err = self.check_streams("--json", "-", *arguments, folder)
                self.assertEqual(status, expected, out + err)
                document = json.loads(out)
                self.assertEqual((document["status"], document["verdict"]), (expected, label.split(":")[0]))
                self.assertIn("%s %s" % (document["verdict"], folder), err.replace(":", ""))
                if expected == 1:
                    self.assertEqual(document["signer"]["named"], False)
                    self.assertEqual(document["signer"]["sha256"], deployer().sha256)

        # A --json that cannot be written is refused before anything is read.
        status, said = self.check("--json", self.path("tmp"), "--rebuilt", self.kept, self.genuine)
        self.assertEqual(status, 2, said)
        self.assertIn("cannot verify %s: --json %s is a folder" % (self.genuine, self.path("tmp")), said)
        check_quote(self, "check-json-folder", said)
        status, said = self.check("--json", self.path("none/verdict.json"), self.genuine)
        self.assertEqual(status, 2, said)
        self.assertIn("--json %s: its folder does not exist" % self.path("none/verdict.json"), said)


class RebuildRunsTest(TinyReleaseTest):
    """The recorded commit's tools run (a stand-in that sleeps): the
    deadline passes, or the check is killed outright."""

    def setUp(self):
        super().setUp()
        self.tools_commit = tiny.commit_tools(self.checkout)
        self.folder, self.kept = self.release("r", record_of(self.tools_commit))

    def started(self, timeout=30):
        """The stand-in's process id, once it runs, and its work folder."""
        ends = time.monotonic() + timeout
        while time.monotonic() < ends:
            for name in self.work_folders():
                try:
                    with open(os.path.join(self.path("tmp"), name, "started"), encoding="utf-8") as file:
                        return int(file.read()), os.path.join(self.path("tmp"), name)
                except (OSError, ValueError):
                    pass
            time.sleep(0.05)
        self.fail("the stand-in for the rebuild never started")

    def gone(self, pid, timeout=30):
        ends = time.monotonic() + timeout
        while time.monotonic() < ends:
            try:
                with open("/proc/%d/stat" % pid, encoding="utf-8") as file:
                    if file.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return True
            except OSError:
                return True
            time.sleep(0.05)
        return False

    def test_a_rebuild_past_the_deadline(self):
        started = time.monotonic()
        with mock.patch.object(verify.Check, "rebuild", REAL_REBUILD):
            status, said = self.check("--deadline", "2", "--rebuilt", self.kept, self.folder)
        took = time.monotonic() - started
        self.assertEqual(status, 2, said)
        self.assertIn("cannot verify %s: the rebuild by commit %s's release tools did not end within 2 s, the "
                      "check's deadline (--deadline SECONDS gives another)\n" % (self.folder, self.tools_commit[:12]),
                      said)
        self.assertIn("    a rebuild that sleeps, started\n", said)
        check_quote(self, "check-deadline-whole", said, {"within N s": "within 2 s"})
        self.assertLess(took, 2 + tools.STOP_PATIENCE, said)
        self.assertEqual((self.work_folders(), self.worktrees()), ([], 1), "nothing of the check is left")

    def test_a_rebuild_that_stops_at_its_own_deadline(self):
        # Tools that keep the deadline they are given, and say so.
        keeping = git(self.checkout, "rev-parse", "HEAD")
        commit = tiny.commit_tools(self.checkout, "import sys, time\n"
                                   "given = int(sys.argv[sys.argv.index('--deadline') + 1])\n"
                                   "time.sleep(given)\n"
                                   "print('the build did not end within %d s' % given)\nsys.exit(1)\n")
        self.assertNotEqual(commit, keeping)
        folder, kept = self.release("own", record_of(commit))
        with mock.patch.object(verify.Check, "rebuild", REAL_REBUILD):
            status, said = self.check("--deadline", "13", "--rebuilt", kept, folder)
        self.assertEqual(status, 2, said)
        # It is given the check's deadline but the 10 s the check keeps for
        # itself, counted from when it starts.
        found = re.search(r"^cannot verify %s: the rebuild by commit %s's release tools did not end within ([0-9]+) "
                          r"s, its part of the check's deadline of 13 s \(--deadline SECONDS gives another\); their "
                          r"last lines:\n    the build did not end within ([0-9]+) s$"
                          % (re.escape(folder), commit[:12]), said, re.M)
        self.assertTrue(found, said)
        self.assertEqual(found.group(1), found.group(2))
        self.assertIn(found.group(1), ("2", "3"))
        check_quote(self, "check-deadline", said, {"3600": "13"})
        self.assertEqual((self.work_folders(), self.worktrees()), ([], 1), "nothing of the check is left")

    def check_in_a_process(self, *arguments):
        """The check of ARGUMENTS in a process of its own, as
        verify-release.sh starts it, the stand-in's tools trusted."""
        # Ctrl-C reaches it even when this test runs where it is ignored (a
        # script's background job).
        driver = ("import signal, sys\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                  "sys.path.insert(0, sys.argv[1])\nfrom release import cli, verify\n"
                  "verify.CHECKOUT, verify.FLOOR = sys.argv[2], sys.argv[3]\n"
                  "sys.exit(cli.main(['verify'] + sys.argv[4:]))\n")
        return subprocess.Popen([sys.executable, "-I", "-B", "-c", driver, TOP, self.checkout, self.commit]
                                + list(arguments), env=dict(os.environ, TMPDIR=self.path("tmp")),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def test_a_check_killed_outright_is_swept_by_the_next(self):
        check = self.check_in_a_process("--rebuilt", self.kept, self.folder)
        pid, work = self.started()
        self.assertEqual(self.worktrees(), 2)
        check.send_signal(signal.SIGKILL)
        check.communicate()
        self.assertTrue(self.gone(pid), "the stand-in dies with the check")
        self.assertEqual((self.work_folders(), self.worktrees()), ([os.path.basename(work)], 2),
                         "killed outright, the check leaves its work folder and its work tree's registration")
        # The next check (of another release, its rebuild stubbed) sweeps
        # them, and verifies.
        genuine, kept = self.release("genuine", record_of(self.commit))
        status, said = self.check("--rebuilt", kept, genuine)
        self.assertEqual(status, 0, said)
        self.assertEqual((self.work_folders(), self.worktrees()), ([], 1), said)

    def test_a_check_stopped_by_a_signal_cleans_up(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                check = self.check_in_a_process("--rebuilt", self.kept, self.folder)
                pid, _ = self.started()
                check.send_signal(number)
                said, _ = check.communicate()
                self.assertEqual(check.returncode, 128 + number, said)
                self.assertIn(b"stopped (", said)
                self.assertTrue(self.gone(pid), said)
                self.assertEqual((self.work_folders(), self.worktrees()), ([], 1), said)


class TrustedHistoryTest(TinyReleaseTest):
    """Step 3: nothing of a commit outside the history of the ref the check
    trusts (--ref, HEAD by default) is built or run."""

    def test_the_recorded_commit_and_the_ref(self):
        tree = git(self.checkout, "rev-parse", "HEAD^{tree}")
        outside = git(self.checkout, "commit-tree", "-p", "HEAD", "-m", "Not trusted", tree)
        published_commit = git(self.checkout, "commit-tree", "-p", "HEAD", "-m", "Published", tree)
        git(self.checkout, "update-ref", "refs/heads/published", published_commit)
        git(self.checkout, "tag", "v1.0", published_commit)
        missing = "c" * 40
        older = git(self.checkout, "rev-parse", "HEAD^")
        # A commit forked from before the floor and merged since: in the
        # trusted history, and still made by older tools.
        forked = git(self.checkout, "commit-tree", "-p", older, "-m", "Forked before the floor", tree)
        git(self.checkout, "update-ref", "refs/heads/merged",
            git(self.checkout, "commit-tree", "-p", "HEAD", "-p", forked, "-m", "Merged", tree))
        too_old = CANNOT + "made by release tools older than %s, which this checker does not run" % self.commit[:12]
        outside_words = ("the commit %s named in BUILDINFO is not in the history of %s, the ref this check "
                         "trusts: its scripts would run as you. Check with --ref naming a ref you trust that holds it")
        # CASE, the commit recorded, the arguments before the folder, the
        # verdict's start (None: verified)
        rows = [
            ("a commit of HEAD's history", self.commit, [], None),
            ("a commit older than the floor", older, [], too_old,
             "\n    (commit %s does not descend from commit %s, the first whose release tools it vouches for)\n"
             % (older[:12], self.commit)),
            ("a commit forked before the floor, merged since", forked, ["--ref", "merged"], too_old),
            ("the merge, which descends from the floor", git(self.checkout, "rev-parse", "merged"),
             ["--ref", "merged"], None),
            ("a commit outside it", outside, [], CANNOT + outside_words % (outside, '"HEAD"')),
            ("a commit of a branch --ref names", published_commit, ["--ref", "published"], None),
            ("a commit of a tag --ref names", published_commit, ["--ref", "v1.0"], None),
            ("a commit of a branch, without --ref", published_commit, [],
             CANNOT + outside_words % (published_commit, '"HEAD"')),
            ("a commit outside the branch --ref names", outside, ["--ref", "published"],
             CANNOT + outside_words % (outside, '"published"')),
            ("--ref naming nothing", self.commit, ["--ref", "nowhere"],
             CANNOT + 'the ref "nowhere", which this check trusts, names no commit here'),
            ("--ref that looks like an option", self.commit, ["--ref=--all"],
             CANNOT + 'the ref "--all", which this check trusts, names no commit here'),
            ("--ref naming a tree", self.commit, ["--ref", "HEAD^{tree}"],
             CANNOT + 'the ref "HEAD^{tree}", which this check trusts, names no commit here'),
            ("a commit the repository does not hold", missing, [],
             CANNOT + "the commit %s named in BUILDINFO is not in the repository at %s: fetch the ref the "
             "deployer published it on, and name that ref with --ref:" % (missing, self.checkout),
             "\n    if it is a branch: git fetch origin BRANCH, then --ref origin/BRANCH\n"
             "    if it is a tag: git fetch origin tag TAG, then --ref TAG\n"),
        ]
        for label, commit, arguments, verdict, *more in rows:
            with self.subTest(label):
                rebuilds.clear()
                folder, kept = self.release(re.sub(r"[^a-z0-9]", "-", label), record_of(commit))
                if verdict is not None:
                    self.assertRefused(arguments + ["--rebuilt", kept, folder], verdict, *more)
                    continue
                status, said = self.check(*arguments, "--rebuilt", kept, folder)
                self.assertEqual(status, 0, said)
                self.assertIn("verified: %s: " % folder, said)
                self.assertEqual(rebuilds, [folder])
        self.assertEqual(git(self.checkout, "worktree", "list", "--porcelain").count("worktree "), 1)

    def test_a_ref_that_names_no_commit_gets_the_fetch_that_brings_it(self):
        names_nothing = CANNOT + 'the ref "%s", which this check trusts, names no commit here'
        # CASE, the ref, whether the checkout has a remote yet, what the
        # lines below the verdict say (None: nothing below it)
        rows = [
            ("no remote yet", "v0.9.0", False,
             ["    if it is a branch: git fetch origin v0.9.0, then --ref origin/v0.9.0",
              "    if it is a tag: git fetch origin tag v0.9.0, then --ref v0.9.0",
              "    (this checkout has no remote: add the deployer's repository first, git remote add origin URL)"]),
            ("a tag named as the remote's branch", "origin/v0.9.0", True,
             ["    if it is a branch: git fetch origin v0.9.0, then --ref origin/v0.9.0",
              "    if it is a tag: git fetch origin tag v0.9.0, then --ref v0.9.0"]),
            ("a branch of the remote", "origin/release/2.1", True,
             ["    if it is a branch: git fetch origin release/2.1, then --ref origin/release/2.1",
              "    if it is a tag: git fetch origin tag release/2.1, then --ref release/2.1"]),
            ("a tag by its full name", "refs/tags/v0.9.0", True,
             ["    if it is a tag: git fetch origin tag v0.9.0, then --ref v0.9.0"]),
            ("a remote's branch by its full name", "refs/remotes/studio/main", True,
             ["    if it is a branch: git fetch studio main, then --ref studio/main"]),
            ("a name of no remote", "v0.9.0", True,
             ["    if it is a branch: git fetch origin v0.9.0, then --ref origin/v0.9.0",
              "    if it is a tag: git fetch origin tag v0.9.0, then --ref v0.9.0"]),
            ("revision syntax", "HEAD~99", True, None),
            ("an option", "--all", True, None),
            ("a name with an escape sequence", "v\x1b[2J", True, None),
        ]
        folder, kept = self.release("r", record_of(self.commit))
        for label, ref, remote, below in rows:
            with self.subTest(label):
                if remote and "origin" not in git(self.checkout, "remote"):
                    git(self.checkout, "remote", "add", "origin", "https://git.example.org/studio/launcher.git")
                said = self.assertRefused(["--ref=" + ref, "--rebuilt", kept, folder],
                                          names_nothing % ref.replace("\x1b", "\\x1b"))
                lines = said.splitlines()
                verdict = next(number for number, line in enumerate(lines) if line.startswith("cannot verify"))
                if below is None:
                    self.assertEqual(lines[verdict:], [lines[verdict]], said)
                    continue
                self.assertTrue(lines[verdict].endswith("names no commit here; fetch it first:"), said)
                self.assertEqual(lines[verdict + 1:], below, said)
                if (ref, remote) == ("origin/v0.9.0", True):
                    check_quote(self, "check-ref-unknown", said, {"/…/published": folder})

    def test_a_checker_outside_a_git_repository(self):
        plain = self.path("plain")
        os.makedirs(plain)
        folder, kept = self.release("r", record_of(self.commit))
        with mock.patch.object(verify, "CHECKOUT", plain), \
                mock.patch.dict(os.environ, {"GIT_CEILING_DIRECTORIES": self.top}):
            self.assertRefused(["--rebuilt", kept, folder], CANNOT + "rebuilding needs the git repository this "
                               "script belongs to, and git cannot read one at %s: " % plain)


class CommandLineTest(TinyReleaseTest):
    """What the command line refuses before it looks at a release, and a
    release folder whose name looks like an option."""

    def test_wrong_usage(self):
        release, _ = self.release("r", record_of(self.commit))
        not_a_fingerprint = ("argument --signer: --signer takes the signing certificate's SHA-256 fingerprint: "
                             "64 hex digits, colons allowed, as openssl x509 -noout -fingerprint -sha256 prints it")
        # CASE, the arguments, what the complaint says
        rows = [
            ("no folder", [], "the following arguments are required: DIR"),
            ("--signer not a fingerprint", ["--signer", "12ab", release], not_a_fingerprint),
            ("--signer of 63 digits", ["--signer", "a" * 63, release], not_a_fingerprint),
            ("--signer with spaces", ["--signer", "ab " * 32, release], not_a_fingerprint),
            ("--signer of a SHA-1 fingerprint, as openssl prints it", ["--signer", "SHA1 Fingerprint=" + "AB:" * 19 + "AB",
                                                                       release],
             "argument --signer: --signer takes the signing certificate's SHA-256 fingerprint, and this is a SHA1 "
             "one: print it with openssl x509 -noout -fingerprint -sha256"),
            ("--signer as openssl prints it, cut short", ["--signer", "sha256 Fingerprint=AB:CD", release],
             not_a_fingerprint),
            ("--json without its file", [release, "--json"], "argument --json: expected one argument"),
            ("an unknown option holding an escape sequence", ["--frob\x1b[2J", release],
             "unrecognized arguments: --frob\\x1b[2J"),
            ("two folders", [release, release], "unrecognized arguments: " + release),
            ("--keep without its folder", [release, "--keep"], "argument --keep: expected one argument"),
            ("--rebuilt without its folder", [release, "--rebuilt"], "argument --rebuilt: expected one argument"),
        ]
        for label, arguments, words in rows:
            with self.subTest(label):
                status, said = self.check(*arguments)
                self.assertEqual(status, 2, said)
                self.assertTrue(said.startswith("usage: scripts/verify-release.sh "), said)
                self.assertIn("\nscripts/verify-release.sh: " + words + "\n", said)
                self.assertNotIn("\x1b", said)
                self.assertEqual(rebuilds, [])

    def test_a_checker_is_given_advice_a_checker_can_follow(self):
        # No mmdebstrap on PATH: how the release was built is not the
        # checker's to choose, so no --on-host.
        programs = self.path("programs")
        os.makedirs(programs)
        os.symlink(shutil.which("git"), os.path.join(programs, "git"))
        release, _ = self.release("r", record_of(self.commit))
        with mock.patch.dict(os.environ, {"PATH": programs}):
            status, said = self.check(release)
        self.assertEqual(status, 2, said)
        self.assertIn("rebuilding it needs one: mmdebstrap is not installed, and a release is built in a Debian "
                      "root it makes: install it", said)
        self.assertNotIn("--on-host", said)
        self.assertEqual(rebuilds, [])

    def test_release_folders_the_check_cannot_read(self):
        os.makedirs(self.path("empty"))
        tiny.write(self.top, "file", b"x")
        for label, name, verdict in [
                ("no such folder", "none", CANNOT + "no such directory"),
                ("a file", "file", CANNOT + "no such directory"),
                ("an empty folder", "empty", CANNOT + 'it holds no "SHA256SUMS"'),
                ("a folder named with an escape sequence", "r\x1b[2J", "cannot verify %s: no such directory"
                 % self.path("r\\x1b[2J"))]:
            with self.subTest(label):
                self.assertRefused([self.path(name)], verdict)

    def test_a_folder_named_like_an_option(self):
        cwd = os.getcwd()
        os.chdir(self.top)
        self.addCleanup(os.chdir, cwd)
        for name in ("--help", "-x", "--rebuilt=elsewhere"):
            with self.subTest(name):
                rebuilds.clear()
                folder, kept = self.release(name, record_of(self.commit))
                status, said = self.check("--rebuilt", kept, "--", name)
                self.assertEqual(status, 0, said)
                self.assertIn("verified: %s: " % folder, said)
                self.assertEqual(rebuilds, [folder])


if __name__ == "__main__":
    unittest.main()
