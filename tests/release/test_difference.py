"""Where a released file differs from the rebuilt one: the first byte that
is the program's own, not one its checksum, signature or build ID derives
from the rest, with the part that holds it."""

import struct
import unittest

from release.untrusted import difference, pe, signature
from tests.release import signature_fixtures as fx

SIGNER = fx.make_identity(fx.name("Difference Signer"))


def text_offset(program):
    return next(s.offset for s in pe.parse(program).sections if s.name == ".text")


def flipped(data, offset):
    changed = bytearray(data)
    changed[offset] ^= 0xFF
    return bytes(changed)


def with_checksum(data):
    changed = bytearray(data)
    struct.pack_into("<I", changed, pe.parse(data).checksum_offset, pe.checksum(data))
    return bytes(changed)


def elf(build_id, text):
    """A small ELF file: its header, a build ID note, .text, the section
    names and the section headers."""
    names = b"\0.note.gnu.build-id\0.text\0.shstrtab\0"
    note = struct.pack("<III4s", 4, len(build_id), 3, b"GNU\0") + build_id
    parts, offset, headers = [], 64, [bytes(64)]
    for name, kind, body in ((1, 7, note), (20, 1, text), (26, 3, names)):
        headers.append(struct.pack("<IIQQQQIIQQ", name, kind, 0, 0, offset, len(body), 0, 0, 1, 0))
        parts.append(body)
        offset += len(body)
    header = bytearray(64)
    header[:7] = b"\x7fELF\x02\x01\x01"
    struct.pack_into("<Q", header, 0x28, offset)
    struct.pack_into("<HHH", header, 0x3A, 64, len(headers), 3)
    return bytes(header) + b"".join(parts) + b"".join(headers)


class WhereTest(unittest.TestCase):
    def test_the_first_difference_outside_derived_parts_is_named(self):
        unsigned = fx.program()
        signed = fx.signed_program(unsigned, SIGNER)
        text = text_offset(unsigned) + 7
        checksum = pe.parse(unsigned).checksum_offset
        table = pe.parse(signed).certificate_table[0]
        # A .text byte changed and the program signed again with the same
        # signature, as the rebuild carries the release's.
        resigned = pe.attach_signature(with_checksum(flipped(unsigned, text)),
                                       signature.pkcs7_of(signed))
        elf_one, elf_two = elf(b"\x01" * 20, b"\x90" * 32), elf(b"\x02" * 20, b"\x90" * 31 + b"\xc3")
        elf_text = elf_one.index(b"\x90" * 32) + 31
        # CASE: (release, rebuilt, words)
        cases = [
            ("the same", signed, signed, None),
            ("a signed program's .text byte", resigned, signed,
             "differs from byte %d on, in section .text (its PE checksum differs too)" % text),
            ("a .text byte, the checksum left as it was", flipped(signed, text), signed,
             "differs from byte %d on, in section .text" % text),
            ("an unsigned program's .text byte", with_checksum(flipped(unsigned, text)), unsigned,
             "differs from byte %d on, in section .text (its PE checksum differs too)" % text),
            ("a header byte", with_checksum(flipped(unsigned, 0x48)), unsigned,
             "differs from byte 72 on, in the headers (its PE checksum differs too)"),
            ("the checksum alone", flipped(signed, checksum), signed,
             "differs only in its PE checksum (byte %d)" % checksum),
            ("the certificate table and the checksum", with_checksum(flipped(signed, len(signed) - 9)),
             signed, "differs only in its PE checksum (byte %d) and its certificate table (byte %d)"
             % (checksum, table)),
            ("signed in the release only", signed, unsigned,
             "differs only in its PE checksum (byte %d), its security directory entry (byte %d) and "
             "its certificate table (byte %d)"
             % (checksum, pe.parse(signed).security_entry_offset, table)),
            ("bytes added before the certificate table",
             pe.attach_signature(unsigned + bytes(8), signature.pkcs7_of(signed)), signed,
             "differs from byte %d on, after the last section (its PE checksum and its security "
             "directory entry differ too)" % table),
            ("a program that does not parse", b"MZ\x01" + unsigned[3:99], unsigned,
             "differs from byte 2 on, in the headers"),
            ("an ELF program's .text and build ID", elf_two, elf_one,
             "differs from byte %d on, in section .text (its build ID differs too)" % elf_text),
            ("an ELF program's build ID alone", elf(b"\x02" * 20, b"\x90" * 32), elf_one,
             "differs only in its build ID (byte 64)"),
            ("a text file", b"Read me!\n", b"Read me.\n", "differs from byte 7 on"),
            ("a text file made longer", b"Read me.\nMore.\n", b"Read me.\n", "differs from byte 9 on"),
        ]
        for label, release, rebuilt, words in cases:
            with self.subTest(label):
                self.assertEqual(difference.where(release, rebuilt), words)

    def test_first_difference(self):
        long = bytes(200_000)
        cases = [(b"", b"", None), (b"abc", b"abc", None), (b"abc", b"abd", 2),
                 (b"abc", b"xbc", 0), (b"ab", b"abc", 2), (b"", b"a", 0),
                 (long, long[:150_001] + b"\x01" + long[150_002:], 150_001),
                 (long, long + b"\0", 200_000)]
        for a, b, expected in cases:
            with self.subTest(a=a[:8], b=b[:8], lengths=(len(a), len(b))):
                self.assertEqual(difference.first_difference(a, b), expected)
                self.assertEqual(difference.first_difference(b, a), expected)
        self.assertEqual(difference.first_difference(b"xbcdy", b"abcdz", 1), 4)
        self.assertIsNone(difference.first_difference(b"xbcd", b"abcd", 1))


if __name__ == "__main__":
    unittest.main()
