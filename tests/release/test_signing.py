"""What signing leaves in the stage and what it refuses: the bytes packed
are the bytes checked, and no process a signer leaves behind lives on to
change them; a signed program's PE checksum is checked, not set anew."""

import os
import stat
import struct
import sys
import tempfile
import time
import unittest

from release import buildinfo, layout, make, signing
from release.untrusted import pe
from tests.release import signature_fixtures as fx
from tests.release.test_buildinfo import genuine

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
