"""Tests of release.untrusted.archive: the genuine archives of a release are read
exactly, and every hostile shape is refused from bounded work, with a short
message naming the entry.

Every archive is built here in memory, as the release writes it (Python's
zipfile, tarfile in the GNU format, gzip without name or date) or byte by
byte for the shapes no writer makes.
"""

import gzip
import io
import os
import shutil
import struct
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib
from typing import NamedTuple

from release.untrusted import archive
from release.untrusted.archive import Damaged, Entry, Refused

EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC, a date a ZIP holds exactly
DOS_DATE = ((2023 - 1980) << 9) | (11 << 5) | 14
DOS_TIME = (22 << 11) | (13 << 5) | (20 // 2)
README = b"Read me first.\n"
PROGRAM = bytes(range(256)) * 40
# A name far longer than any message may be.
HUGE_NAME = "n" * 1_000_000
# Room for the archive's path, two shortened names and the words.
MESSAGE_LIMIT = 500

S_IFREG, S_IFDIR, S_IFLNK = 0o100000, 0o040000, 0o120000
S_IFCHR, S_IFIFO = 0o020000, 0o010000


def deflated(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


# ---- ZIP, as the release writes it and byte by byte ----

def release_zip(members):
    """A ZIP as the release writes it: (name, data, mode) each deflated, with
    its Unix mode, at the fixed date, no directory entries."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as writer:
        for name, data, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2023, 11, 14, 22, 13, 20))
            info.create_system = 3
            info.external_attr = (S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            writer.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


GENUINE_ZIP_MEMBERS = [("app/README.txt", README, 0o644), ("app/app.exe", PROGRAM, 0o755)]


class ZipMember(NamedTuple):
    name: bytes
    data: bytes = b""
    mode: int = S_IFREG | 0o644
    method: int = 8
    flags: int = 0
    system: int = 3
    extra: bytes = b""
    local_extra: bytes = b""
    comment: bytes = b""
    size: int = None  # declared size; by default the data's
    crc: int = None  # by default the data's
    local_name: bytes = None  # by default the name
    stream: bytes = None  # the compressed bytes; by default the data deflated


def raw_zip(members, count=None, directory_size=None, comment=b"", before=b"", gap=b""):
    """A ZIP written field by field, so that any field can lie. BEFORE comes
    ahead of the first entry (offsets counted from the file's start), GAP
    between the last entry's data and the central directory."""
    body = bytearray(before)
    central = bytearray()
    for member in members:
        payload = deflated(member.data) if member.method == 8 else member.data
        if member.stream is not None:
            payload = member.stream
        size = len(member.data) if member.size is None else member.size
        crc = zlib.crc32(member.data) if member.crc is None else member.crc
        local_name = member.name if member.local_name is None else member.local_name
        common = struct.pack("<HHHHHIII", 20, member.flags, member.method, DOS_TIME, DOS_DATE,
                             crc, len(payload), size)
        offset = len(body)
        body += (b"PK\x03\x04" + common
                 + struct.pack("<HH", len(local_name), len(member.local_extra))
                 + local_name + member.local_extra + payload)
        central += (b"PK\x01\x02" + struct.pack("<H", member.system << 8 | 20) + common
                    + struct.pack("<HHHHHII", len(member.name), len(member.extra),
                                  len(member.comment), 0, 0, member.mode << 16, offset)
                    + member.name + member.extra + member.comment)
    body += gap
    count = len(members) if count is None else count
    directory_size = len(central) if directory_size is None else directory_size
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, directory_size, len(body),
                                      len(comment))
    return bytes(body + central + end + comment)


def one_zip(name=b"app/x", **fields):
    return raw_zip([ZipMember(name, b"data", **fields)])


def zip64_zip():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as writer:
        info = zipfile.ZipInfo("app/x", date_time=(2023, 11, 14, 22, 13, 20))
        info.create_system = 3
        info.external_attr = (S_IFREG | 0o644) << 16
        with writer.open(info, "w", force_zip64=True) as entry:
            entry.write(b"data")
    return buffer.getvalue()


# ---- tar.gz, as the release writes it and header by header ----

def release_tar_gz(package, files):
    """A tar.gz as the release writes it: the package's folder, then each
    (name, data, mode), GNU format, owner 0/0, fixed date, gzip without name
    or date."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as writer:
        folder = tarfile.TarInfo(package)
        folder.type, folder.mode, folder.mtime = tarfile.DIRTYPE, 0o755, EPOCH
        writer.addfile(folder)
        for name, data, mode in files:
            info = tarfile.TarInfo(name)
            info.mode, info.mtime, info.size = mode, EPOCH, len(data)
            writer.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue(), compresslevel=9, mtime=0)


GENUINE_TAR_FILES = [("app/README.txt", README, 0o644), ("app/app", PROGRAM, 0o755)]


def tar_member(name, data=b"", kind=tarfile.REGTYPE, mode=0o644, size=None, linkname="",
               form=tarfile.GNU_FORMAT, pax=None):
    """One entry's header blocks (a long name's record too) and its padded
    data; SIZE may lie about the data."""
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime, info.linkname = kind, mode, EPOCH, linkname
    info.size = len(data) if size is None else size
    if pax:
        info.pax_headers = pax
    padding = -len(data) % 512
    return info.tobuf(form, "utf-8", "surrogateescape") + data + bytes(padding)


def with_checksum(header):
    """HEADER (one block) with its checksum made right again."""
    header = bytearray(header)
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header)


def patched(block, offset, value):
    """A header block with VALUE written at OFFSET, its checksum still right."""
    return with_checksum(block[:offset] + value + block[offset + len(value):])


END = bytes(1024)


def tar_gz(*members, end=END):
    return gzip.compress(b"".join(members) + end, mtime=0)


def sparse_map_0_1(pairs):
    """A PAX header carrying a GNU sparse map in the 0.1 layout."""
    text = ",".join("%d,1" % (2 * number) for number in range(pairs))
    return tar_member("app/sparse", pax={
        "GNU.sparse.size": "1073741824", "GNU.sparse.numblocks": str(pairs),
        "GNU.sparse.map": text}, form=tarfile.PAX_FORMAT)


def sparse_map_1_0(pairs):
    """A PAX header announcing a GNU sparse map in the 1.0 layout, the map at
    the head of the data."""
    text = ("%d\n" % pairs + "".join("%d\n1\n" % (2 * number) for number in range(pairs))).encode()
    return tar_member("app/GNUSparseFile.0/sparse", text, pax={
        "GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": "app/sparse",
        "GNU.sparse.realsize": "1073741824"}, form=tarfile.PAX_FORMAT)


def folder_with_data():
    header = tar_member("app", kind=tarfile.DIRTYPE)
    return tar_gz(patched(header, 124, b"%011o\0" % 5) + b"xxxxx".ljust(512, b"\0"))


def padding_with_data():
    member = tar_member("app/x", b"data")
    return tar_gz(member[:512 + 4] + b"hidden" + member[512 + 10:])


def bad_checksum_tar():
    member = bytearray(tar_member("app/x", b"data"))
    member[0] ^= 1
    return tar_gz(bytes(member))


def gzip_with_name():
    data = tar_gz(tar_member("app/x"))
    return data[:3] + b"\x08" + data[4:10] + b"name\0" + data[10:]


def gzip_with_bad_crc():
    data = bytearray(tar_gz(tar_member("app/x", b"data")))
    data[-8] ^= 1
    return bytes(data)


def too_many_tar_entries():
    return tar_gz(*(tar_member("app/%d" % number) for number in range(archive.ENTRY_LIMIT + 1)))


class Fixture(unittest.TestCase):
    """A temporary folder to write archives in."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="archive-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def assertRefusal(self, error_type, phrase, call, *arguments):
        with self.assertRaises(error_type) as caught:
            call(*arguments)
        message = str(caught.exception)
        self.assertIn(phrase, message)
        self.assertLess(len(message), MESSAGE_LIMIT, message[:MESSAGE_LIMIT])
        return message


class GenuineArchiveTest(Fixture):
    def test_release_zip_is_listed_and_read_exactly(self):
        path = self.write("app-1.0-win64.zip", release_zip(GENUINE_ZIP_MEMBERS))
        listing = [Entry("app/README.txt", "file", 0o644, len(README), EPOCH),
                   Entry("app/app.exe", "file", 0o755, len(PROGRAM), EPOCH)]
        self.assertEqual(archive.entries(path), listing)
        self.assertEqual(archive.check(path), listing)
        self.assertEqual(list(archive.contents(path)),
                         [("app/README.txt", README), ("app/app.exe", PROGRAM)])
        self.assertEqual(archive.read(path, "app/app.exe", len(PROGRAM)), PROGRAM)

    def test_release_tar_gz_is_listed_and_read_exactly(self):
        path = self.write("app-1.0-linux-x86_64.tar.gz", release_tar_gz("app", GENUINE_TAR_FILES))
        listing = [Entry("app", "folder", 0o755, 0, EPOCH),
                   Entry("app/README.txt", "file", 0o644, len(README), EPOCH),
                   Entry("app/app", "file", 0o755, len(PROGRAM), EPOCH)]
        self.assertEqual(archive.entries(path), listing)
        self.assertEqual(archive.check(path), listing)
        self.assertEqual(list(archive.contents(path)),
                         [("app/README.txt", README), ("app/app", PROGRAM)])
        self.assertEqual(archive.read(path, "app/README.txt", 100), README)

    def test_long_names_and_empty_files_are_accepted(self):
        # Past 100 bytes a tar name goes in a GNU long-name record; the
        # zip tool stores what deflate cannot shrink.
        long_name = "app/" + "d" * 150 + "/program"
        tar_path = self.write("long.tar.gz", release_tar_gz("app", [(long_name, b"x", 0o755),
                                                                   ("app/empty", b"", 0o644)]))
        self.assertEqual([entry.name for entry in archive.check(tar_path)],
                         ["app", long_name, "app/empty"])
        zip_path = self.write("stored.zip", raw_zip([ZipMember(b"app/x", b"abc", method=0),
                                                     ZipMember(b"app/", mode=S_IFDIR | 0o755,
                                                               method=0)]))
        self.assertEqual(archive.check(zip_path),
                         [Entry("app/x", "file", 0o644, 3, EPOCH),
                          Entry("app", "folder", 0o755, 0, EPOCH)])
        self.assertEqual(list(archive.contents(zip_path)), [("app/x", b"abc")])

    def test_read_refuses_what_is_not_a_file_within_the_limit(self):
        path = self.write("app.tar.gz", release_tar_gz("app", GENUINE_TAR_FILES))
        cases = [("app/app", len(PROGRAM) - 1, "declares %d bytes" % len(PROGRAM)),
                 ("app", 100, "is a folder, not a file"),
                 ("app/missing", 100, 'no entry "app/missing"')]
        for name, limit, phrase in cases:
            with self.subTest(name=name):
                self.assertRefusal(Refused, phrase, archive.read, path, name, limit)

    def test_the_archive_file_itself_is_bounded(self):
        oversized = self.write("big.zip", b"")
        os.truncate(oversized, archive.FILE_LIMIT + 1)  # sparse: nothing is written
        cases = [(oversized, Refused, "more than the 64 MiB"),
                 (self.write("app.rar", b"Rar!"), Refused, "neither a .zip nor a .tar.gz"),
                 (self.folder + os.sep + "folder.zip", Refused, "not a regular file")]
        os.mkdir(self.folder + os.sep + "folder.zip")
        if hasattr(os, "mkfifo"):
            pipe = os.path.join(self.folder, "pipe.tar.gz")
            os.mkfifo(pipe)
            cases.append((pipe, Refused, "not a regular file"))
        for path, error_type, phrase in cases:
            with self.subTest(path=os.path.basename(path)):
                message = self.assertRefusal(error_type, phrase, archive.entries, path)
                self.assertIn(os.path.basename(path), message)


# label, archive bytes (made when the row runs), error, key phrase
TAR_ROWS = [
    ("PAX sparse map, 0.1 layout", lambda: tar_gz(sparse_map_0_1(200_000)),
     Refused, "PAX extended header"),
    ("PAX sparse map, 1.0 layout", lambda: tar_gz(sparse_map_1_0(20_000)),
     Refused, "PAX extended header"),
    ("PAX header carrying a 1 MB name", lambda: tar_gz(tar_member(HUGE_NAME,
                                                                  form=tarfile.PAX_FORMAT)),
     Refused, "PAX extended header"),
    ("global PAX header", lambda: tar_gz(tarfile.TarInfo("x").create_pax_global_header(
        {"comment": "x"})), Refused, "PAX extended header"),
    ("GNU sparse file", lambda: tar_gz(tar_member("app/x", kind=tarfile.GNUTYPE_SPARSE)),
     Refused, "is a sparse file"),
    ("GNU long name of 1 MB", lambda: tar_gz(tar_member(HUGE_NAME)),
     Refused, "a long name of 1000001 bytes"),
    ("symlink", lambda: tar_gz(tar_member("app/x", kind=tarfile.SYMTYPE, linkname="/etc")),
     Refused, '"app/x" is a symlink'),
    ("symlink with a long name", lambda: tar_gz(tar_member("s" * 4000, kind=tarfile.SYMTYPE)),
     Refused, 's" is a symlink'),
    ("hard link", lambda: tar_gz(tar_member("app/x", kind=tarfile.LNKTYPE, linkname="app/y")),
     Refused, "is a hard link"),
    ("character device", lambda: tar_gz(tar_member("app/x", kind=tarfile.CHRTYPE)),
     Refused, "is a device"),
    ("block device", lambda: tar_gz(tar_member("app/x", kind=tarfile.BLKTYPE)),
     Refused, "is a device"),
    ("named pipe", lambda: tar_gz(tar_member("app/x", kind=tarfile.FIFOTYPE)),
     Refused, "is a named pipe"),
    ("symlink to a GNU long link name", lambda: tar_gz(
        tar_member("app/x", kind=tarfile.SYMTYPE, linkname="t" * 200)),
     Refused, "GNU long link name"),
    ("unknown type", lambda: tar_gz(tar_member("app/x", kind=b"V")), Refused,
     "unknown type (type byte 0x56)"),
    ("file declaring 1 GiB, none of it there", lambda: tar_gz(
        tar_member("app/x", size=1024 ** 3), end=b""), Refused, "more than 64 MiB"),
    ("file declaring 1 GiB in base-256", lambda: tar_gz(patched(
        tar_member("app/x"), 124, b"\x80" + (1024 ** 3).to_bytes(11, "big")), end=b""),
     Refused, "more than 64 MiB"),
    ("negative size in base-256", lambda: tar_gz(patched(tar_member("app/x"), 124, b"\xff" * 12)),
     Refused, "negative"),
    ("size that is not octal", lambda: tar_gz(patched(tar_member("app/x"), 124, b"0x12\0")),
     Damaged, "not an octal number"),
    ("folder holding data", folder_with_data, Refused, "declares 5 bytes"),
    ("more entries than the limit", too_many_tar_entries, Refused, "more than 1000 entries"),
    ("parent part", lambda: tar_gz(tar_member("app/../../x")), Refused, "not a plain relative"),
    ("absolute name", lambda: tar_gz(tar_member("/etc/cron.d/x")), Refused, "it is absolute"),
    ("backslash", lambda: tar_gz(tar_member("app\\..\\x")), Refused, "backslash"),
    ("control character", lambda: tar_gz(tar_member("app/\x1b[2Jx")), Refused,
     "control character"),
    ("empty part", lambda: tar_gz(tar_member("app//x")), Refused, "empty"),
    ("name that is not UTF-8", lambda: tar_gz(tar_member("app/\udcff")), Refused, "not UTF-8"),
    ("name twice", lambda: tar_gz(tar_member("app/x", b"1"), tar_member("app/x", b"2")),
     Refused, '"app/x" comes twice'),
    ("POSIX ustar header", lambda: tar_gz(tar_member("app/x", form=tarfile.USTAR_FORMAT)),
     Refused, "GNU tar format"),
    ("bad header checksum", bad_checksum_tar, Damaged, "fails its checksum"),
    ("data in the padding of an entry", padding_with_data, Refused, "padding"),
    ("data after the end-of-archive marker", lambda: tar_gz(tar_member("app/x"),
                                                            end=END + b"hidden".ljust(512, b"\0")),
     Refused, "follow its end-of-archive marker"),
    ("no end-of-archive marker", lambda: tar_gz(tar_member("app/x"), end=b""),
     Damaged, "ends inside a header"),
    ("truncated gzip", lambda: tar_gz(tar_member("app/x", PROGRAM))[:-200],
     Damaged, "cut short"),
    ("gzip trailer with a bad CRC", gzip_with_bad_crc, Damaged, "CRC"),
    ("bytes after the gzip stream", lambda: tar_gz(tar_member("app/x")) + b"hidden",
     Refused, "6 bytes follow its gzip stream"),
    ("second gzip member", lambda: tar_gz(tar_member("app/x")) + tar_gz(tar_member("app/y")),
     Refused, "follow its gzip stream"),
    ("gzip header with a name", gzip_with_name, Refused, "flags 0x08"),
    ("not gzip at all", lambda: b"".join([tar_member("app/x"), END]), Damaged, "not gzip"),
]

ZIP_ROWS = [
    ("central directory holding more entries than its end record gives",
     lambda: raw_zip([ZipMember(b"app/%d" % n) for n in range(3)], count=1),
     Refused, "holds more records than the 1 its end record gives"),
    ("central directory larger than its bound",
     lambda: raw_zip([ZipMember(b"app/x")], directory_size=2 * 1024 * 1024),
     Refused, "more than 1 MiB"),
    ("end record giving more entries than the limit",
     lambda: raw_zip([ZipMember(b"app/x")], count=archive.ENTRY_LIMIT + 1),
     Refused, "gives 1001 entries, more than 1000"),
    ("file declaring 1 GiB", lambda: one_zip(size=1024 ** 3), Refused, "more than 64 MiB"),
    ("symlink", lambda: one_zip(mode=S_IFLNK | 0o777), Refused, '"app/x" is a symlink'),
    ("device", lambda: one_zip(mode=S_IFCHR | 0o644), Refused, "is a device"),
    ("named pipe", lambda: one_zip(mode=S_IFIFO | 0o644), Refused, "is a named pipe"),
    ("no file type in its mode", lambda: one_zip(mode=0o644), Refused, "unknown type"),
    ("made on another system", lambda: one_zip(system=0), Refused, "no Unix mode"),
    ("folder holding data", lambda: raw_zip([ZipMember(b"app/", b"xy", mode=S_IFDIR | 0o755,
                                                       method=0)]),
     Refused, "holds 2 bytes of data"),
    ("parent part", lambda: one_zip(b"../x"), Refused, "not a plain relative name"),
    ("absolute name", lambda: one_zip(b"/x"), Refused, "it is absolute"),
    ("backslash", lambda: one_zip(b"app\\x"), Refused, "backslash"),
    ("control character", lambda: one_zip(b"app/\x07x"), Refused, "control character"),
    ("name of 60000 bytes", lambda: one_zip(b"z" * 60000), Refused,
     "60000 bytes long, longer than the 4096 bytes"),
    ("name neither ASCII nor flagged UTF-8", lambda: one_zip("app/é".encode()), Refused,
     "neither ASCII nor flagged as UTF-8"),
    ("name twice", lambda: raw_zip([ZipMember(b"app/x"), ZipMember(b"app/x")]),
     Refused, '"app/x" comes twice'),
    ("folder and file of one name", lambda: raw_zip([
        ZipMember(b"app/x/", mode=S_IFDIR | 0o755, method=0), ZipMember(b"app/x")]),
     Refused, "comes twice"),
    ("bytes after the end record", lambda: release_zip(GENUINE_ZIP_MEMBERS) + b"hidden",
     Refused, "6 bytes follow its end record"),
    ("bytes before the first entry, offsets counted from them",
     lambda: raw_zip([ZipMember(b"app/x")], before=b"MZ stub"),
     Refused, "7 bytes come before its first entry"),
    ("bytes before the first entry, offsets left as they were",
     lambda: b"MZ stub" + release_zip(GENUINE_ZIP_MEMBERS),
     Refused, "does not end where its end record begins"),
    ("bytes between the last entry and the central directory",
     lambda: raw_zip([ZipMember(b"app/x")], gap=b"hidden"), Refused, "6 bytes lie between"),
    ("comment", lambda: raw_zip([ZipMember(b"app/x")], comment=b"hello"),
     Refused, "comment of 5 bytes"),
    ("ZIP64 count in the end record", lambda: raw_zip([ZipMember(b"app/x")], count=0xFFFF),
     Refused, "ZIP64"),
    ("ZIP64 extra field in the local header", zip64_zip, Refused, "ZIP64"),
    ("ZIP64 extra field in the central directory",
     lambda: one_zip(extra=struct.pack("<HHQ", 1, 8, 4)), Refused, "ZIP64"),
    ("other extra field", lambda: one_zip(extra=struct.pack("<HH4s", 0x5455, 4, b"time")),
     Refused, "extra fields"),
    ("encrypted", lambda: one_zip(flags=1), Refused, "flags 0x0001"),
    ("data descriptor", lambda: one_zip(flags=8), Refused, "flags 0x0008"),
    ("another compression method", lambda: one_zip(method=12), Refused, "compression method 12"),
    ("local header naming another entry", lambda: one_zip(local_name=b"app/y"),
     Refused, "disagrees with its central directory"),
    ("file holding more than it declares, its CRC that of the declared bytes",
     lambda: one_zip(size=3, crc=zlib.crc32(b"dat")), Refused, "holds more than the 3 bytes"),
    ("file holding fewer bytes than it declares", lambda: one_zip(size=5),
     Damaged, "fewer than the 5"),
    ("bad CRC", lambda: one_zip(crc=1), Damaged, "fails its CRC check"),
    ("corrupt deflate data", lambda: one_zip(stream=b"\xff" * 8), Damaged, "is corrupt"),
    ("cut short", lambda: release_zip(GENUINE_ZIP_MEMBERS)[:-10], Damaged, "no ZIP end record"),
]


class HostileArchiveTest(Fixture):
    def run_rows(self, suffix, rows):
        for label, make, error_type, phrase in rows:
            with self.subTest(label):
                path = self.write("hostile" + suffix, make())
                self.assertRefusal(error_type, phrase, archive.check, path)

    def test_hostile_tar_gz_is_refused(self):
        self.run_rows(".tar.gz", TAR_ROWS)

    def test_hostile_zip_is_refused(self):
        self.run_rows(".zip", ZIP_ROWS)

    def test_listing_is_bounded_before_any_file_is_given(self):
        # The first file is whole; the second declares 1 GiB: nothing may
        # come out before the refusal.
        path = self.write("late.tar.gz", tar_gz(tar_member("app/a", b"fine"),
                                                tar_member("app/b", size=1024 ** 3), end=b""))
        given = []
        with self.assertRaises(Refused):
            for item in archive.contents(path):
                given.append(item)
        self.assertEqual(given, [])


def zip_of(*members):
    """A ZIP of (name, data, mode), folders stored empty as the zip tool
    writes them."""
    return raw_zip([ZipMember(name.encode(), data, mode=mode,
                              method=0 if mode & 0o170000 == S_IFDIR else 8)
                    for name, data, mode in members])


RELEASE = [("app/README.txt", README, S_IFREG | 0o644), ("app/app.exe", PROGRAM, S_IFREG | 0o755)]


class CompareTest(Fixture):
    def compare(self, release, rebuild, growing=None):
        return archive.compare_entries(self.write("release.zip", zip_of(*release)),
                                       self.write("rebuild.zip", zip_of(*rebuild)), growing)

    def test_compare_entries_names_each_difference(self):
        signed = PROGRAM + bytes(100)
        too_signed = PROGRAM + bytes(archive.SIGNATURE_LIMIT + 1)
        cases = [
            ("same", RELEASE, RELEASE, None, []),
            ("one entry more on each side",
             RELEASE + [("app/extra.dll", b"abc", S_IFREG | 0o644)],
             RELEASE + [("app/other", b"", S_IFREG | 0o644)], None,
             ['only the release holds "app/extra.dll" (a file of 3 bytes)',
              'only the rebuild holds "app/other"']),
            ("another kind", [("app/x/", b"", S_IFDIR | 0o755)], [("app/x", b"", S_IFREG | 0o755)],
             None, ['"app/x" is a folder in the release, a file in the rebuild']),
            ("another mode", [RELEASE[0][:2] + (S_IFREG | 0o755,)], RELEASE[:1], None,
             ['"app/README.txt" has mode 0755 in the release, 0644 in the rebuild']),
            ("another size", [("app/README.txt", README + b"!", S_IFREG | 0o644)], RELEASE[:1],
             None, ['"app/README.txt" differs in size: %d bytes in the release, %d in the rebuild'
                    % (len(README) + 1, len(README))]),
            ("signed program", [RELEASE[1][:1] + (signed,) + RELEASE[1][2:]], RELEASE[1:],
             "app/app.exe", []),
            ("signature past its bound", [RELEASE[1][:1] + (too_signed,) + RELEASE[1][2:]],
             RELEASE[1:], "app/app.exe",
             ['"app/app.exe" differs in size: %d bytes in the release, %d in the rebuild '
              '(a signature may add up to 64 KiB)' % (len(too_signed), len(PROGRAM))]),
            ("signed program smaller than the rebuild",
             [RELEASE[1][:1] + (PROGRAM[:-1],) + RELEASE[1][2:]], RELEASE[1:], "app/app.exe",
             ['"app/app.exe" differs in size: %d bytes in the release, %d in the rebuild '
              '(a signature may add up to 64 KiB)' % (len(PROGRAM) - 1, len(PROGRAM))]),
        ]
        for label, release, rebuild, growing, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.compare(release, rebuild, growing), expected)

    def test_compare_contents_says_where_each_file_differs(self):
        changed = bytearray(PROGRAM)
        changed[5000] ^= 0xFF
        cases = [
            ("same", RELEASE, []),
            ("one byte changed", [RELEASE[0], ("app/app.exe", bytes(changed), S_IFREG | 0o755)],
             [("app/app.exe", "differs from byte 5000 on")]),
            ("bytes added at the end", [("app/README.txt", README + b"more", S_IFREG | 0o644),
                                        RELEASE[1]],
             [("app/README.txt", "differs from byte %d on" % len(README))]),
        ]
        rebuild = self.write("rebuild.tar.gz", release_tar_gz("app", [
            ("app/README.txt", README, 0o644), ("app/app.exe", PROGRAM, 0o755)]))
        for label, release, expected in cases:
            with self.subTest(label):
                path = self.write("release.zip", zip_of(*release))
                self.assertEqual(archive.compare_contents(path, rebuild), expected)


def tearDownModule():
    # Information only: the peak memory of the whole run, hostile rows
    # included.
    try:
        import resource
    except ImportError:
        return
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("\npeak memory of the archive tests: %d MiB" % (peak // 1024), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
