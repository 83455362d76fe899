"""What signing leaves in the stage and what it refuses: the bytes packed
are the bytes checked, and no process a signer leaves behind lives on to
change them; a signed program's PE checksum is checked, not set anew; a
time-stamping server that stays silent or refuses is passed over within
its bound; a signing killed outright leaves nothing running, and what it
left beside the program goes at the next signing."""

import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from cryptography.hazmat.primitives import serialization

from release import buildinfo, layout, make, signing, tools
from release.untrusted import pe
from tests.release import signature_fixtures as fx
from tests.release.test_buildinfo import genuine
from tests.release.test_tools import TOP, alive, wait_until
from tests.support.doc_quotes import check_quote

SIGNER = fx.make_identity(fx.name("Signing Test Signer"))

# The signing command of the tests: puts the signed program SIGNED in the
# place of the file it signs; "lingering", it leaves a process that writes
# a byte at OFFSET of that file once GO exists, then makes DONE.
SIGNING_COMMAND = r'''
import os, sys, time
mode, signed, go, done, offset, target = sys.argv[1:7]
with open(signed, "rb") as file:
    data = file.read()
with open(target, "wb") as file:
    file.write(data)
if mode == "lingering":
    # A process left behind, holding the file, writes once the signer's
    # work has been checked.
    descriptor = os.open(target, os.O_WRONLY)
    if os.fork() == 0:
        for _ in range(1000):
            if os.path.exists(go):
                break
            time.sleep(0.01)
        os.pwrite(descriptor, b"\xcc", int(offset))
        open(done, "w").close()
        os._exit(0)
'''

# A signing command that records its pid, then signs nothing for a long
# while: a signing that is killed meanwhile.
SLEEPING_COMMAND = r'''
import os, sys, time
with open(sys.argv[1] + ".new", "w") as file:
    file.write(str(os.getpid()))
os.rename(sys.argv[1] + ".new", sys.argv[1])
time.sleep(300)
'''


def with_wrong_checksum(program):
    changed = bytearray(program)
    offset = pe.parse(program).checksum_offset
    struct.pack_into("<I", changed, offset, pe.checksum(program) ^ 0x10)
    return bytes(changed)


class SignTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.unsigned = fx.program()
        self.signed = fx.signed_program(self.unsigned, SIGNER)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def write(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as file:
            file.write(data)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def sign(self, mode, signed):
        os.makedirs(self.path("stage"), exist_ok=True)
        program = self.write("stage/app.exe", self.unsigned, 0o755)
        helper = self.write("helper.py", SIGNING_COMMAND.encode())
        text = next(s.offset for s in pe.parse(self.unsigned).sections if s.name == ".text")
        command = " ".join([sys.executable, helper, mode, self.write("made.exe", signed),
                            self.path("go"), self.path("done"), str(text + 1), "%1"])
        return program, signing.sign(program, signing.Signer(command=command))

    def test_what_is_packed_is_what_was_checked(self):
        for mode in ("genuine", "lingering"):
            with self.subTest(mode):
                program, finding = self.sign(mode, self.signed)
                self.assertIn("signed by SHA-256 %s" % SIGNER.sha256, finding)
                if mode == "lingering":
                    # The process left behind died with its command.
                    open(self.path("go"), "w").close()
                    time.sleep(0.5)
                    self.assertFalse(os.path.exists(self.path("done")), "a process the signer left ran on")
                with open(program, "rb") as file:
                    self.assertEqual(file.read(), self.signed)
                self.assertEqual(stat.S_IMODE(os.stat(program).st_mode), 0o755)
                self.assertEqual(sorted(os.listdir(self.path("stage"))), ["app.exe"])

    def test_refused_signed_programs(self):
        checksum = pe.checksum(self.signed)
        # CASE: (what the signing command leaves, the refusal's words)
        cases = [
            ("a wrong PE checksum", with_wrong_checksum(self.signed),
             "the program the signing command %s signed is refused: its PE checksum is 0x%08x, but "
             "its bytes give 0x%08x" % (sys.executable, checksum ^ 0x10, checksum)),
            ("a changed byte, the checksum set anew", fx.signed_program(
                bytes(self.unsigned[:-1]) + b"\x01", SIGNER),
             "changed more than the signature"),
            ("the program unsigned", self.unsigned, "exited 0 but signed nothing"),
        ]
        for label, signed, words in cases:
            with self.subTest(label):
                with self.assertRaises(signing.SigningError) as caught:
                    self.sign("genuine", signed)
                self.assertIn(words, str(caught.exception))
                self.assertIn("so it was removed", str(caught.exception))
                self.assertFalse(os.path.exists(self.path("stage/app.exe")))

    def start_sleeping_signing(self, program, argv):
        """ARGV, a signing of PROGRAM with the sleeping command, started:
        (its process, the command's pid) once the command runs."""
        pid_file = self.path("signer.pid")
        command = " ".join([sys.executable, self.write("sleeper.py", SLEEPING_COMMAND.encode()), pid_file, "%1"])
        process = subprocess.Popen(argv + [program, command], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.communicate)
        self.addCleanup(process.kill)
        self.assertTrue(wait_until(lambda: os.path.exists(pid_file), 10), "the signing command never started")
        with open(pid_file, encoding="ascii") as file:
            return process, int(file.read())

    def test_a_killed_signing_leaves_nothing_running_and_the_next_sweeps_its_folder(self):
        os.makedirs(self.path("stage"))
        run = ("import sys; sys.path.insert(0, %r)\nfrom release import signing\n"
               "signing.sign(sys.argv[1], signing.Signer(command=sys.argv[2]))" % TOP)
        killed, signer = self.start_sleeping_signing(self.write("stage/killed.exe", self.unsigned, 0o755),
                                                     [sys.executable, "-I", "-c", run])
        left = [name for name in os.listdir(self.path("stage")) if name.startswith(".signing.")]
        self.assertEqual(len(left), 1, os.listdir(self.path("stage")))

        # A signing beside it, while it lives, takes nothing of it.
        _, finding = self.sign("genuine", self.signed)
        self.assertIn("signed by SHA-256 %s" % SIGNER.sha256, finding)
        self.assertIn(left[0], os.listdir(self.path("stage")))

        killed.send_signal(signal.SIGKILL)
        killed.wait()
        self.assertTrue(wait_until(lambda: not alive(signer), 10), "the signing command outlived its signing")
        self.assertIn(left[0], os.listdir(self.path("stage")))
        # What a signing killed in the middle of putting its signed program
        # in place leaves, by the name it gives it.
        self.write("stage/.signed.a1b2c3d4", self.signed)

        self.sign("genuine", self.signed)
        self.assertEqual(sorted(os.listdir(self.path("stage"))), ["app.exe", "killed.exe"])

    def test_a_stopped_signing_removes_the_program_and_its_work(self):
        os.makedirs(self.path("stage"))
        # main.py sign --program PROGRAM --command COMMAND, as the install step runs it.
        run = ("import sys; sys.path.insert(0, %r)\nfrom release import cli\n"
               "sys.exit(cli.main(['sign', '--program', sys.argv[1], '--command', sys.argv[2]]))" % TOP)
        stopped, signer = self.start_sleeping_signing(self.write("stage/app.exe", self.unsigned, 0o755),
                                                      [sys.executable, "-I", "-c", run])
        stopped.send_signal(signal.SIGTERM)
        _, said = stopped.communicate(timeout=30)
        self.assertEqual((stopped.returncode, said), (128 + signal.SIGTERM, b"stopped (SIGTERM)\n"))
        self.assertFalse(alive(signer), "the signing command outlived its signing")
        self.assertEqual(os.listdir(self.path("stage")), [], "the unsigned program or the signing's work is left")


class Server:
    """A time-stamping server on loopback that never answers: SILENT, it
    takes each connection and says nothing; else it refuses them (a port
    bound, not listening)."""

    def __init__(self, silent):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d/" % self.socket.getsockname()[1]
        self.taken = []
        if silent:
            self.socket.listen()
            threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        try:
            while True:
                self.taken.append(self.socket.accept()[0])
        except OSError:
            pass  # closed

    def close(self):
        for connection in self.taken:
            connection.close()
        self.socket.close()


def processes_naming(text):
    """The pids of the processes whose command line holds TEXT."""
    found = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % name, "rb") as file:
                if text.encode() in file.read():
                    found.append(int(name))
        except (OSError, ValueError):
            pass
    return found


@unittest.skipUnless(shutil.which("osslsigncode"), "osslsigncode is not installed")
class OsslsigncodeTest(unittest.TestCase):
    """osslsigncode itself: with files named as the deployer named them,
    and with time-stamping servers that fail, each tried within its bound,
    all within the run's deadline, each failure named, and nothing of
    osslsigncode left running."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.addCleanup(tools.set_deadline, tools.DEFAULT_DEADLINE)
        bound = signing.TIME_STAMP_BOUND
        self.addCleanup(setattr, signing, "TIME_STAMP_BOUND", bound)
        identity = fx.make_identity(fx.name("Time Stamp Test Signer"))
        self.cert, self.key = self.path("signer.pem"), self.path("signer.key")
        with open(self.cert, "wb") as file:
            file.write(identity.certificate.public_bytes(serialization.Encoding.PEM))
        with open(self.key, "wb") as file:
            file.write(identity.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                  serialization.NoEncryption()))
        self.silent, self.refusing = Server(silent=True), Server(silent=False)
        self.addCleanup(self.silent.close)
        self.addCleanup(self.refusing.close)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def test_files_named_from_where_signing_starts(self):
        # osslsigncode runs in a work folder of its own.
        program = self.path("app.exe")
        with open(program, "wb") as file:
            file.write(fx.program())
        started_in = os.getcwd()
        os.chdir(self.directory.name)
        self.addCleanup(os.chdir, started_in)
        finding = signing.sign("app.exe", signing.Signer(cert="signer.pem", key="signer.key"))
        self.assertIn("CN = Time Stamp Test Signer", finding)

    def test_failing_servers_are_each_named_within_their_bound_and_the_deadline(self):
        silent, refusing = self.silent.url, self.refusing.url
        # CASE: (the servers, the bound of each, the run's deadline, the words of the failure,
        # the docs' quote of it and its example values)
        cases = [
            ("a silent server", [silent], 1, 100,
             "no time-stamping server gave a time stamp (tried %s): %s: no answer within 1 s" % (silent, silent),
             "signing-time-stamp-silent", {"60 s": "1 s"}),
            ("a refusing server", [refusing], 1, 100,
             "no time-stamping server gave a time stamp (tried %s): %s: " % (refusing, refusing), None, None),
            ("a silent server, then a refusing one", [silent, refusing], 1, 100,
             "(tried %s %s): %s: no answer within 1 s; %s: " % (silent, refusing, silent, refusing),
             "signing-no-time-stamp", {"60 s": "1 s"}),
            ("the run's deadline while a silent server is asked", [refusing, silent], 60, 2,
             "osslsigncode, signing with a time stamp of %s, did not end within 2 s, the deadline of the "
             "whole run (--deadline SECONDS gives another); before it, %s failed: " % (silent, refusing),
             "signing-deadline", {}),
        ]
        for label, servers, bound, deadline, words, quote, example in cases:
            with self.subTest(label):
                stage = self.path(label.replace(" ", "-").replace("'", ""))
                os.mkdir(stage)
                program = os.path.join(stage, "app.exe")
                with open(program, "wb") as file:
                    file.write(fx.program())
                signing.TIME_STAMP_BOUND = bound
                tools.set_deadline(deadline)
                started = time.monotonic()
                with self.assertRaises(signing.SigningError) as caught:
                    signing.sign(program, signing.Signer(cert=self.cert, key=self.key, timestamp_urls=servers))
                self.assertLess(time.monotonic() - started, bound * len(servers) + 10)
                said = str(caught.exception)
                self.assertIn(words, said)
                if refusing in servers:
                    self.assertIn("Connection refused", said)
                if quote:
                    check_quote(self, quote, said, example)
                self.assertEqual(os.listdir(stage), [], "the program or signing's work is left")
                self.assertEqual(processes_naming(stage), [], "osslsigncode runs on")


class Reached(Exception):
    """put_signed got past its checks of the program."""


class PutSignedTest(unittest.TestCase):
    def test_a_signed_program_with_a_wrong_checksum_is_refused(self):
        unsigned = fx.program()
        signed = fx.signed_program(unsigned, SIGNER)

        class Place:
            def bind_work(self, work):
                raise Reached()

        place = Place()
        checksum = pe.checksum(signed)
        cases = [
            ("signed as signing leaves it", signed, None),
            ("its checksum wrong", with_wrong_checksum(signed),
             "its PE checksum is 0x%08x, but its bytes give 0x%08x" % (checksum ^ 0x10, checksum)),
        ]
        for label, program, words in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                dist, stage = os.path.join(top, "dist"), os.path.join(top, "stage")
                os.makedirs(dist)
                for package, write, name in (
                        (layout.windows_package("launcher", "1.0.0"), layout.write_zip, "launcher.exe"),
                        (layout.native_package("launcher", "1.0.0"), layout.write_tar_gz, "launcher")):
                    os.makedirs(os.path.join(stage, package))
                    with open(os.path.join(stage, package, name), "wb") as file:
                        file.write(unsigned)
                    write(stage, package, os.path.join(dist, package + (
                        ".zip" if write is layout.write_zip else ".tar.gz")), genuine().entry_date)
                with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
                    file.write(buildinfo.write(genuine()))
                signed_file = os.path.join(top, "signed.exe")
                with open(signed_file, "wb") as file:
                    file.write(program)
                if words is None:
                    with self.assertRaises(Reached):
                        make.put_signed(place, dist, signed_file, say=lambda line: None)
                else:
                    with self.assertRaises(make.ReleaseError) as caught:
                        make.put_signed(place, dist, signed_file, say=lambda line: None)
                    self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
