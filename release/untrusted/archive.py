"""Reads a release's archives as data: the ZIP of the Windows program and the
tar.gz of the native one, whether a stranger published them or this
package rebuilt them.

Every byte of an archive is taken as hostile. Nothing is unpacked to disk,
and no archiver library sees a byte before this module has bounded it: the
ZIP's end record and central directory are parsed here, the gzip stream is
inflated here a chunk at a time, and the tar headers inside it are read
here one 512-byte block at a time. Only what a release holds is accepted:

  ZIP     no comment, no ZIP64, one disk, no extra fields, stored or
          deflated entries that follow each other from the first byte, the
          central directory right after the last one's data and the end
          record right after it, ending the file; Unix modes.
  tar.gz  one gzip member without name or comment, holding GNU tar:
          files ("0" or NUL), folders ("5") and GNU long names ("L"),
          then its end-of-archive blocks and nothing else.

Before any file's bytes are read, the whole listing has been walked and
bounded: at most ENTRY_LIMIT entries declaring at most ARCHIVE_LIMIT bytes,
each name plain, relative and unique. The archive file itself may not be
larger than FILE_LIMIT. Every refusal comes from bounded work, in well under
a second for any input.

  Entry(name, kind, mode, size, mtime)
      kind is "file" or "folder" for what is accepted; the kinds refused are
      "symlink", "hard link", "device", "named pipe", "sparse file" and
      "entry of an unknown type". mode holds the permission bits alone,
      mtime is in seconds since 1970 (UTC). A folder's name has no
      trailing "/".
  entries(path) -> [Entry]          the listing, in the archive's order
  check(path) -> [Entry]            the listing, after every file's bytes
                                    were read once and checked against
                                    their CRC (ZIP) or the gzip trailer
  contents(path) -> iterator of (name, bytes)
                                    each file's bytes, in the archive's
                                    order, once the whole listing passed
  read(path, name, limit) -> bytes  one file's bytes; refused when it
                                    declares more than LIMIT
  compare_entries(release_path, rebuilt_path, growing=None) -> [str]
                                    each difference of the two listings in
                                    words; GROWING names the signed program,
                                    which may be up to SIGNATURE_LIMIT
                                    larger in the release
  compare_contents(release_path, rebuilt_path) -> [(name, words)]
                                    the files both hold whose bytes differ,
                                    with where they differ in words
                                    (difference)

Each raises Refused when the archive is not one a release holds and Damaged
when it cannot be read (a bad CRC or header checksum, a stream cut short);
both are ArchiveError, whose message names the archive and, where there is
one, the entry, each quoted and shortened by escape.quoted. OSError
passes through as it is.
"""

import calendar
import contextlib
import hashlib
import io
import os
import stat
import struct
import unicodedata
import zlib
from typing import NamedTuple

from . import difference
from .escape import decoded, quoted

MiB = 1024 * 1024

# No archive of a release comes near these; anything beyond is refused
# before it is read.
FILE_LIMIT = 64 * MiB  # bytes of the archive file itself
ARCHIVE_LIMIT = 64 * MiB  # the sum of the sizes its entries declare
ENTRY_LIMIT = 1000  # entries in one archive
# The longest name a file system takes as one path: a longer one is no
# release's, and would only make messages and memory grow.
NAME_BYTES_LIMIT = 4096
# A ZIP's central directory is read whole: 1000 entries with names of
# several hundred bytes fit.
CENTRAL_DIRECTORY_LIMIT = 1 * MiB
# The newest ZIP feature a release uses is deflate (version 2.0).
ZIP_VERSION_LIMIT = 20
# The zero bytes a tar writer adds after the first end-of-archive block:
# the second block, then up to one record of 20 blocks less one.
TAR_END_LIMIT = 20 * 512
# A tar header's mode keeps the permission bits alone.
MODE_LIMIT = 0o7777
# The latest date eleven octal digits hold (the year 2242): a later one in
# base-256 is no date a release was made on.
MTIME_LIMIT = 8 ** 11 - 1
# What a signature may add to the rebuilt program.
SIGNATURE_LIMIT = 64 * 1024

# Reads and inflation go in pieces of this size, whatever the archive
# declares.
_CHUNK = 64 * 1024
_BLOCK = 512
_ZERO_BLOCK = bytes(_BLOCK)


class ArchiveError(Exception):
    """An archive that cannot be taken as a release's. REASON says why;
    PATH, once known, names the archive in the message."""

    def __init__(self, reason, path=None):
        self.reason = reason
        self.path = path
        if path is None:
            super().__init__(reason)
        else:
            super().__init__("%s: %s" % (quoted(os.fsdecode(path)), reason))


class Refused(ArchiveError):
    """The archive is not one a release holds: the message says why, naming
    the entry."""


class Damaged(ArchiveError):
    """The archive cannot be read: a bad CRC or header checksum, a stream
    cut short, bytes that are not what they claim to be."""


class Entry(NamedTuple):
    name: str
    kind: str
    mode: int
    size: int
    mtime: int


ACCEPTED_KINDS = ("file", "folder")


def _with_article(kind):
    return ("an " if kind[0] in "aeiou" else "a ") + kind


def _name_problem(name):
    """Why NAME is not a plain relative name, or None."""
    if name == "":
        return "it is empty"
    if name.startswith("/"):
        return "it is absolute"
    if "\\" in name:
        return "it holds a backslash"
    if "\0" in name:
        return "it holds a NUL"
    if any(unicodedata.category(char) == "Cc" for char in name):
        return "it holds a control character"
    if any(part in ("", ".", "..") for part in name.split("/")):
        return 'it has an empty, "." or ".." part'
    return None


class _Listing:
    """The checks every entry passes, in either format, before any of its
    bytes are read: a plain, unique name, and room within the limits."""

    def __init__(self):
        self.names = set()
        self.total = 0

    def add(self, entry, shown):
        """Refuses ENTRY (its name as first written, SHOWN) unless it may
        join those before it."""
        if entry.kind not in ACCEPTED_KINDS:
            raise Refused("the entry %s is %s, not a file or a folder"
                          % (quoted(shown), _with_article(entry.kind)))
        problem = _name_problem(entry.name)
        if problem:
            raise Refused("the name %s is not a plain relative name: %s"
                          % (quoted(shown), problem))
        if entry.kind == "folder" and entry.size:
            raise Refused("the folder %s declares %d bytes of data" % (quoted(shown), entry.size))
        if entry.name in self.names:
            raise Refused("the entry %s comes twice" % quoted(shown))
        if len(self.names) >= ENTRY_LIMIT:
            raise Refused("it holds more than %d entries (the next is %s)"
                          % (ENTRY_LIMIT, quoted(shown)))
        self.total += entry.size
        if self.total > ARCHIVE_LIMIT:
            raise Refused("its entries declare more than %d MiB (%s declares %d bytes)"
                          % (ARCHIVE_LIMIT // MiB, quoted(shown), entry.size))
        self.names.add(entry.name)


def _check_name_length(raw, what):
    if len(raw) > NAME_BYTES_LIMIT:
        raise Refused("the name %s of %s is %d bytes long, longer than the %d bytes a name "
                      "may have" % (quoted(decoded(raw)), what, len(raw), NAME_BYTES_LIMIT))


class _Inflater:
    """Inflates a raw deflate stream whose compressed bytes READ_SOURCE(n)
    gives, at most _CHUNK bytes of output at a time whatever the input
    declares."""

    def __init__(self, read_source, what):
        self._read_source = read_source
        self._zlib = zlib.decompressobj(-zlib.MAX_WBITS)
        self._what = what

    def _inflate(self, data):
        try:
            return self._zlib.decompress(data, _CHUNK)
        except zlib.error as error:
            raise Damaged("%s is corrupt (%s)" % (self._what, error)) from None

    def produce(self):
        """The next piece of output; b"" once the stream has ended."""
        while not self._zlib.eof:
            source = self._zlib.unconsumed_tail
            if not source:
                source = self._read_source(_CHUNK)
                if not source:
                    # zlib may still hold output of input it was given.
                    out = self._inflate(b"")
                    if out:
                        return out
                    raise Damaged("%s is cut short" % self._what)
            out = self._inflate(source)
            if out:
                return out
            if self._zlib.unconsumed_tail and len(self._zlib.unconsumed_tail) == len(source):
                raise Damaged("%s does not inflate" % self._what)
        return b""

    @property
    def unused(self):
        """The bytes given after the end of the deflate stream."""
        return self._zlib.unused_data


class _Gunzip:
    """The inflated bytes of the one gzip member that FILE (SIZE bytes)
    must hold, read as a stream."""

    def __init__(self, file, size):
        self._file = file
        self._size = size
        header = file.read(10)
        if len(header) < 10 or header[:2] != b"\x1f\x8b":
            raise Damaged("it is not gzip-compressed")
        if header[2] != 8:
            raise Refused("its gzip stream uses compression method %d, not deflate" % header[2])
        if header[3]:
            # A name, comment, extra field or header CRC: places to hide
            # bytes, which the release's gzip does not write.
            raise Refused("its gzip header carries flags 0x%02x (a name, a comment, an extra "
                          "field or a header CRC), which a release does not write" % header[3])
        self._inflater = _Inflater(file.read, "its gzip stream")
        self._pending = b""
        self._at = 0
        self._crc = 0
        self._length = 0

    def read(self, size):
        """Up to SIZE bytes; fewer only where the stream ends."""
        parts = []
        left = size
        while left:
            if self._at == len(self._pending):
                self._pending = self._inflater.produce()
                self._at = 0
                if not self._pending:
                    break
                self._crc = zlib.crc32(self._pending, self._crc)
                self._length += len(self._pending)
            piece = self._pending[self._at:self._at + left]
            self._at += len(piece)
            left -= len(piece)
            parts.append(piece)
        return b"".join(parts)

    def finish(self):
        """Checks the trailer of a stream read to its end, and that nothing
        follows it."""
        tail = self._inflater.unused
        if len(tail) < 8:
            tail += self._file.read(8 - len(tail))
        if len(tail) < 8:
            raise Damaged("its gzip trailer is cut short")
        crc, length = struct.unpack("<II", tail[:8])
        if crc != self._crc or length != self._length & 0xFFFFFFFF:
            raise Damaged("its gzip stream fails its CRC or length check")
        following = len(tail) - 8 + max(self._size - self._file.tell(), 0)
        if following or self._file.read(1):
            raise Refused("%d bytes follow its gzip stream" % following)


def _tar_number(field, what, shown):
    """A tar header's numeric field: octal digits, or GNU base-256 (a first
    byte of 0x80)."""
    if field[0] & 0x80:
        if field[0] != 0x80:
            raise Refused("the %s of the entry %s is negative or malformed (base-256 lead "
                          "byte 0x%02x)" % (what, quoted(shown), field[0]))
        return int.from_bytes(field[1:], "big")
    digits = field.rstrip(b"\0 ").lstrip(b" ")
    if not digits or any(byte not in b"01234567" for byte in digits):
        raise Damaged("the %s of the entry %s is not an octal number" % (what, quoted(shown)))
    return int(digits, 8)


# The kinds of tar entry refused, by type byte.
_TAR_REFUSED_KINDS = {
    b"1": "hard link",
    b"2": "symlink",
    b"3": "device",
    b"4": "device",
    b"6": "named pipe",
    b"S": "sparse file",
}
# The types a release writes; None is a GNU long name, which names the
# entry after it.
_TAR_KINDS = {b"0": "file", b"\0": "file", b"5": "folder", b"L": None}
_GNU_MAGIC = b"ustar  \0"


def _read_exactly(stream, size, what):
    data = stream.read(size)
    if len(data) < size:
        raise Damaged("its tar stream ends inside %s" % what)
    return data


def _walk_tar(file, size, want):
    """(Entry, bytes or None) for each entry of the tar.gz FILE, the bytes
    of those files WANT(entry) says."""
    stream = _Gunzip(file, size)
    listing = _Listing()
    long_name = None
    offset = 0
    while True:
        header = _read_exactly(stream, _BLOCK, "a header")
        if header == _ZERO_BLOCK:
            if long_name is not None:
                raise Refused("its long name %s names no entry" % quoted(decoded(long_name)))
            rest = stream.read(TAR_END_LIMIT + 1)
            if len(rest) < _BLOCK:
                raise Damaged("its end-of-archive marker is cut short")
            if len(rest) > TAR_END_LIMIT or len(rest) % _BLOCK or rest.count(0) != len(rest):
                raise Refused("bytes follow its end-of-archive marker (at offset %d of its tar "
                              "stream)" % offset)
            stream.finish()
            return
        field_name = header[:100].rstrip(b"\0")
        shown = decoded(long_name if long_name is not None else field_name)
        checksum = _tar_number(header[148:156], "header checksum", shown)
        if checksum != sum(header[:148]) + 8 * 32 + sum(header[156:]):
            raise Damaged("the header of the entry %s (at offset %d of its tar stream) fails "
                          "its checksum" % (quoted(shown), offset))
        kind_byte = header[156:157]
        if kind_byte in (b"x", b"g"):
            raise Refused("the entry %s is a PAX extended header, which a release does not "
                          "hold" % quoted(shown))
        if kind_byte == b"K":
            raise Refused("the entry %s carries a GNU long link name, which a release does "
                          "not hold" % quoted(shown))
        if kind_byte in _TAR_REFUSED_KINDS:
            raise Refused("the entry %s is %s, not a file or a folder"
                          % (quoted(shown), _with_article(_TAR_REFUSED_KINDS[kind_byte])))
        if kind_byte not in _TAR_KINDS:
            raise Refused("the entry %s is an entry of an unknown type (type byte 0x%02x), not "
                          "a file or a folder" % (quoted(shown), kind_byte[0]))
        kind = _TAR_KINDS[kind_byte]
        if header[257:265] != _GNU_MAGIC:
            raise Refused("the header of the entry %s is not in the GNU tar format a release "
                          "is written in" % quoted(shown))
        data_size = _tar_number(header[124:136], "size", shown)
        offset += _BLOCK
        padded = -(-data_size // _BLOCK) * _BLOCK
        if kind is None:
            if long_name is not None:
                raise Refused("two long names follow each other: %s, then %s"
                              % (quoted(decoded(long_name)), quoted(decoded(field_name))))
            if data_size > NAME_BYTES_LIMIT + 1:
                raise Refused("a long name of %d bytes (in %s) is longer than the %d bytes a "
                              "name may have"
                              % (data_size, quoted(decoded(field_name)), NAME_BYTES_LIMIT))
            data = _read_exactly(stream, padded, "a long name")
            offset += padded
            long_name = data[:data_size].rstrip(b"\0")
            continue
        mode = _tar_number(header[100:108], "mode", shown)
        _tar_number(header[108:116], "owner", shown)
        _tar_number(header[116:124], "group", shown)
        mtime = _tar_number(header[136:148], "date", shown)
        raw_name = long_name if long_name is not None else field_name
        long_name = None
        _check_name_length(raw_name, "an entry")
        try:
            name = raw_name.decode("utf-8")
        except UnicodeDecodeError:
            raise Refused("the name %s is not UTF-8" % quoted(shown)) from None
        if kind == "folder" and name.endswith("/"):
            name = name[:-1]
        if mode > MODE_LIMIT:
            raise Refused("the entry %s has mode 0o%o, beyond the permission bits"
                          % (quoted(shown), mode))
        if mtime > MTIME_LIMIT:
            raise Refused("the entry %s is dated %d, later than any release"
                          % (quoted(shown), mtime))
        entry = Entry(name, kind, mode, data_size, mtime)
        listing.add(entry, shown)
        # A file's bytes are inflated whatever WANT says: the gzip trailer
        # checks them all.
        kept = io.BytesIO() if kind == "file" and want(entry) == _KEEP else None
        left = data_size
        while left:
            piece = _read_exactly(stream, min(left, _CHUNK), "the entry %s" % quoted(shown))
            left -= len(piece)
            if kept is not None:
                kept.write(piece)
        padding = _read_exactly(stream, padded - data_size, "the entry %s" % quoted(shown))
        if padding.count(0) != len(padding):
            raise Refused("the padding after the entry %s holds data" % quoted(shown))
        offset += padded
        yield entry, (kept.getvalue() if kept is not None else None)


_ZIP_LOCAL = b"PK\x03\x04"
_ZIP_CENTRAL = b"PK\x01\x02"
_ZIP_END = b"PK\x05\x06"
_ZIP64_LOCATOR = b"PK\x06\x07"
_ZIP_END_SIZE = 22
_ZIP_CENTRAL_SIZE = 46
_ZIP_LOCAL_SIZE = 30
_ZIP_UNIX = 3
_ZIP_STORED = 0
_ZIP_DEFLATED = 8
_ZIP64_EXTRA = 0x0001
# The general-purpose flags a release's ZIP may carry: the deflate level
# (bits 1 and 2) and UTF-8 names (bit 11). Encryption, data descriptors and
# the rest are refused.
_ZIP_FLAGS_ALLOWED = 0x0002 | 0x0004 | 0x0800
_ZIP_UTF8 = 0x0800

_ZIP_KINDS = {
    stat.S_IFREG: "file",
    stat.S_IFDIR: "folder",
    stat.S_IFLNK: "symlink",
    stat.S_IFCHR: "device",
    stat.S_IFBLK: "device",
    stat.S_IFIFO: "named pipe",
}


def _read_at(file, offset, size):
    file.seek(offset)
    return file.read(size)


def _zip_end(file, size):
    """(entry count, central directory offset, its size) from the end
    record that must end FILE."""
    if size < _ZIP_END_SIZE:
        raise Damaged("it is too short to be a ZIP (%d bytes)" % size)
    end = _read_at(file, size - _ZIP_END_SIZE, _ZIP_END_SIZE)
    if end[:4] != _ZIP_END:
        # Say why: a comment, bytes appended, or no ZIP at all.
        start = max(size - _ZIP_END_SIZE - 0xFFFF, 0)
        tail = _read_at(file, start, size - start)
        at = tail.rfind(_ZIP_END, 0, len(tail) - _ZIP_END_SIZE + 4)
        if at < 0:
            raise Damaged("it has no ZIP end record: it is no ZIP, or it is cut short")
        following = len(tail) - at - _ZIP_END_SIZE
        (comment_size,) = struct.unpack("<H", tail[at + 20:at + 22])
        if comment_size and comment_size == following:
            raise Refused("it carries a comment of %d bytes" % comment_size)
        raise Refused("%d bytes follow its end record" % following)
    (disk, directory_disk, here, count, directory_size, directory_offset,
     comment_size) = struct.unpack("<4xHHHHIIH", end)
    if 0xFFFF in (disk, directory_disk, here, count) or 0xFFFFFFFF in (directory_size,
                                                                      directory_offset):
        raise Refused("its end record carries ZIP64 markers; a release holds no ZIP64")
    locator = size - _ZIP_END_SIZE - 20
    if locator >= 0 and _read_at(file, locator, 4) == _ZIP64_LOCATOR:
        raise Refused("it carries a ZIP64 end record; a release holds no ZIP64")
    if comment_size:
        raise Refused("its end record declares a comment of %d bytes that is not there"
                      % comment_size)
    if disk or directory_disk or here != count:
        raise Refused("it is split over several disks")
    if count > ENTRY_LIMIT:
        raise Refused("its end record gives %d entries, more than %d" % (count, ENTRY_LIMIT))
    if directory_size > CENTRAL_DIRECTORY_LIMIT:
        raise Refused("its central directory is %d bytes, more than %d MiB"
                      % (directory_size, CENTRAL_DIRECTORY_LIMIT // MiB))
    if directory_offset + directory_size != size - _ZIP_END_SIZE:
        raise Refused("its central directory (%d bytes at offset %d) does not end where its "
                      "end record begins (offset %d)"
                      % (directory_size, directory_offset, size - _ZIP_END_SIZE))
    return count, directory_offset, directory_size


def _zip_name(raw, flags):
    """The name RAW as the archive means it: UTF-8 when flagged, else ASCII
    (other bytes would read differently on each system)."""
    _check_name_length(raw, "an entry")
    try:
        return raw.decode("utf-8" if flags & _ZIP_UTF8 else "ascii")
    except UnicodeDecodeError:
        raise Refused("the name %s is neither ASCII nor flagged as UTF-8"
                      % quoted(decoded(raw))) from None


def _dos_time(date, time, shown):
    year, month, day = (date >> 9) + 1980, (date >> 5) & 15, date & 31
    hour, minute, second = time >> 11, (time >> 5) & 63, (time & 31) * 2
    if not (1 <= month <= 12 and 1 <= day <= calendar.monthrange(year, month)[1]
            and hour < 24 and minute < 60 and second < 60):
        raise Refused("the entry %s carries an impossible date" % quoted(shown))
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))


def _has_zip64_extra(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, length = struct.unpack("<HH", extra[at:at + 4])
        if tag == _ZIP64_EXTRA:
            return True
        at += 4 + length
    return False


class _ZipRecord(NamedTuple):
    entry: Entry
    shown: str
    method: int
    crc: int
    data_offset: int
    compressed_size: int


def _zip_records(file, size):
    """The central directory of the ZIP FILE walked and checked against its
    local headers, before any entry's data is read."""
    count, directory_offset, directory_size = _zip_end(file, size)
    directory = _read_at(file, directory_offset, directory_size)
    if len(directory) != directory_size:
        raise Damaged("its central directory is cut short")
    listing = _Listing()
    records = []
    at = 0
    next_local = 0
    for number in range(1, count + 1):
        fixed = directory[at:at + _ZIP_CENTRAL_SIZE]
        if len(fixed) < _ZIP_CENTRAL_SIZE or fixed[:4] != _ZIP_CENTRAL:
            raise Damaged("its central directory holds no valid record %d of the %d its end "
                          "record gives" % (number, count))
        (made_by, needed, flags, method, time, date, crc, compressed_size, file_size,
         name_size, extra_size, comment_size, disk, _, attributes,
         local_offset) = struct.unpack("<4xHHHHHHIIIHHHHHII", fixed)
        raw_name = directory[at + _ZIP_CENTRAL_SIZE:at + _ZIP_CENTRAL_SIZE + name_size]
        extra = directory[at + _ZIP_CENTRAL_SIZE + name_size:
                          at + _ZIP_CENTRAL_SIZE + name_size + extra_size]
        record_end = at + _ZIP_CENTRAL_SIZE + name_size + extra_size + comment_size
        if record_end > directory_size:
            raise Damaged("record %d of its central directory runs past its end" % number)
        shown = decoded(raw_name)
        name = _zip_name(raw_name, flags)
        if (0xFFFFFFFF in (compressed_size, file_size, local_offset) or disk == 0xFFFF
                or _has_zip64_extra(extra)):
            raise Refused("the entry %s carries ZIP64 markers; a release holds no ZIP64"
                          % quoted(shown))
        if extra_size:
            raise Refused("the entry %s carries extra fields, which a release does not write"
                          % quoted(shown))
        if comment_size:
            raise Refused("the entry %s carries a comment" % quoted(shown))
        if disk:
            raise Refused("the entry %s lies on another disk" % quoted(shown))
        if needed > ZIP_VERSION_LIMIT:
            raise Refused("the entry %s needs ZIP version %d.%d, newer than the %d.%d a "
                          "release uses"
                          % (quoted(shown), needed // 10, needed % 10,
                             ZIP_VERSION_LIMIT // 10, ZIP_VERSION_LIMIT % 10))
        if flags & ~_ZIP_FLAGS_ALLOWED:
            raise Refused("the entry %s carries flags 0x%04x (encryption, a data descriptor or "
                          "others a release does not use)"
                          % (quoted(shown), flags & ~_ZIP_FLAGS_ALLOWED))
        if method not in (_ZIP_STORED, _ZIP_DEFLATED):
            raise Refused("the entry %s uses compression method %d, neither stored nor deflated"
                          % (quoted(shown), method))
        if method == _ZIP_STORED and compressed_size != file_size:
            raise Refused("the entry %s is stored but declares %d bytes compressed and %d "
                          "uncompressed" % (quoted(shown), compressed_size, file_size))
        if made_by >> 8 != _ZIP_UNIX:
            raise Refused("the entry %s records no Unix mode (it was made on system %d)"
                          % (quoted(shown), made_by >> 8))
        unix_mode = attributes >> 16
        kind = _ZIP_KINDS.get(stat.S_IFMT(unix_mode))
        if kind is None:
            raise Refused("the entry %s is an entry of an unknown type (Unix mode 0o%06o), not "
                          "a file or a folder" % (quoted(shown), unix_mode))
        if kind == "folder":
            if not name.endswith("/"):
                raise Refused("the folder %s is named without a trailing \"/\"" % quoted(shown))
            name = name[:-1]
            if compressed_size:
                raise Refused("the folder %s holds %d bytes of data"
                              % (quoted(shown), compressed_size))
        entry = Entry(name, kind, stat.S_IMODE(unix_mode), file_size,
                      _dos_time(date, time, shown))
        listing.add(entry, shown)
        if local_offset != next_local:
            if number == 1:
                raise Refused("%d bytes come before its first entry %s"
                              % (local_offset, quoted(shown)))
            raise Refused("the entry %s does not begin where the data of the one before ends "
                          "(offset %d, not %d)" % (quoted(shown), local_offset, next_local))
        local = _read_at(file, local_offset, _ZIP_LOCAL_SIZE + name_size)
        if len(local) < _ZIP_LOCAL_SIZE + name_size or local[:4] != _ZIP_LOCAL:
            raise Damaged("the local header of the entry %s is missing" % quoted(shown))
        (local_extra_size,) = struct.unpack("<H", local[28:30])
        if local_extra_size:
            local_extra = _read_at(file, local_offset + _ZIP_LOCAL_SIZE + name_size,
                                   local_extra_size)
            what = "ZIP64 markers" if _has_zip64_extra(local_extra) else "extra fields"
            raise Refused("the local header of the entry %s carries %s, which a release does "
                          "not write" % (quoted(shown), what))
        if local[4:30] != fixed[6:32] or local[_ZIP_LOCAL_SIZE:] != raw_name:
            raise Refused("the local header of the entry %s disagrees with its central "
                          "directory record" % quoted(shown))
        data_offset = local_offset + _ZIP_LOCAL_SIZE + name_size
        next_local = data_offset + compressed_size
        if next_local > directory_offset:
            raise Refused("the data of the entry %s runs into the central directory"
                          % quoted(shown))
        records.append(_ZipRecord(entry, shown, method, crc, data_offset, compressed_size))
        at = record_end
    if at != directory_size:
        raise Refused("its central directory holds more records than the %d its end record "
                      "gives (%d bytes more)" % (count, directory_size - at))
    if next_local != directory_offset:
        raise Refused("%d bytes lie between its last entry's data and its central directory"
                      % (directory_offset - next_local))
    return records


class _Window:
    """LENGTH bytes of FILE from OFFSET, read as a stream."""

    def __init__(self, file, offset, length):
        self._file = file
        self._offset = offset
        self.left = length

    def read(self, size):
        size = min(size, self.left)
        data = _read_at(self._file, self._offset, size)
        self._offset += len(data)
        self.left -= len(data)
        return data


def _zip_data(file, record, keep):
    """Reads one file entry's data, never more than it declares, and checks
    it against its CRC; its bytes when KEEP says so, else None."""
    entry, shown = record.entry, record.shown
    window = _Window(file, record.data_offset, record.compressed_size)
    what = "the compressed data of the entry %s" % quoted(shown)
    inflater = None
    if record.method == _ZIP_STORED:
        def produce():
            return window.read(_CHUNK)
    else:
        inflater = _Inflater(window.read, what)
        produce = inflater.produce
    kept = io.BytesIO() if keep else None
    crc = 0
    produced = 0
    while True:
        piece = produce()
        if not piece:
            break
        produced += len(piece)
        if produced > entry.size:
            raise Refused("the entry %s holds more than the %d bytes it declares"
                          % (quoted(shown), entry.size))
        crc = zlib.crc32(piece, crc)
        if kept is not None:
            kept.write(piece)
    if produced < entry.size:
        raise Damaged("the entry %s holds %d bytes, fewer than the %d it declares"
                      % (quoted(shown), produced, entry.size))
    if inflater is not None:
        following = len(inflater.unused) + window.left
        if following:
            raise Refused("%d bytes follow %s" % (following, what))
    if crc != record.crc:
        raise Damaged("the entry %s fails its CRC check" % quoted(shown))
    return kept.getvalue() if kept is not None else None


def _walk_zip(file, size, want):
    records = _zip_records(file, size)
    for record in records:
        data = None
        if record.entry.kind == "file":
            wanted = want(record.entry)
            if wanted != _SKIP:
                data = _zip_data(file, record, wanted == _KEEP)
        yield record.entry, data


# What a walk does with each file's bytes: pass them by (a tar's are still
# inflated and checked by the gzip trailer), read and check them, or also
# keep them.
_SKIP, _CHECK, _KEEP = "skip", "check", "keep"


def _skip_all(entry):
    return _SKIP


def _check_all(entry):
    return _CHECK


def _keep_all(entry):
    return _KEEP


class _Archive:
    """An archive file opened for reading, its size bounded, its format
    known by its name."""

    def __init__(self, file, size, form):
        self.file, self.size, self.form = file, size, form

    def walk(self, want=_skip_all):
        """(Entry, bytes or None) for each entry, from the start."""
        self.file.seek(0)
        if self.form == "zip":
            return _walk_zip(self.file, self.size, want)
        return _walk_tar(self.file, self.size, want)

    def listing(self):
        return [entry for entry, _ in self.walk()]


@contextlib.contextmanager
def _opened(path):
    """The archive at PATH; what is refused inside names PATH."""
    try:
        name = os.fsdecode(path)
        if name.endswith(".zip"):
            form = "zip"
        elif name.endswith(".tar.gz"):
            form = "tar.gz"
        else:
            raise Refused("it is neither a .zip nor a .tar.gz")
        # Not blocking, so that a named pipe in its place is refused rather
        # than waited on.
        flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
        descriptor = os.open(path, flags)
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            os.close(descriptor)
            raise Refused("it is not a regular file")
        with os.fdopen(descriptor, "rb") as file:
            if status.st_size > FILE_LIMIT:
                raise Refused("it is %d bytes, more than the %d MiB an archive of a release may be"
                              % (status.st_size, FILE_LIMIT // MiB))
            yield _Archive(file, status.st_size, form)
    except ArchiveError as error:
        if error.path is not None:
            raise
        raise type(error)(error.reason, path) from None


def entries(path):
    """The entries of the archive at PATH, in its order."""
    with _opened(path) as archive:
        return archive.listing()


def check(path):
    """The entries of the archive at PATH, once every file's bytes were
    read and checked."""
    with _opened(path) as archive:
        listing = archive.listing()
        # Listing a tar.gz inflated every byte and checked the gzip trailer
        # already; a ZIP's entries are read only now.
        if archive.form == "zip":
            for _ in archive.walk(_check_all):
                pass
    return listing


def contents(path):
    """(name, bytes) of each file of the archive at PATH, in its order; the
    whole listing is checked before the first is given."""
    with _opened(path) as archive:
        archive.listing()
        for entry, data in archive.walk(_keep_all):
            if entry.kind == "file":
                yield entry.name, data


def read(path, name, limit):
    """The bytes of the file NAME in the archive at PATH, refused when it
    declares more than LIMIT bytes."""
    with _opened(path) as archive:
        found = {entry.name: entry for entry in archive.listing()}.get(name)
        if found is None:
            raise Refused("it holds no entry %s" % quoted(name))
        if found.kind != "file":
            raise Refused("its entry %s is %s, not a file"
                          % (quoted(name), _with_article(found.kind)))
        if found.size > limit:
            raise Refused("its entry %s declares %d bytes, more than the %d it may have"
                          % (quoted(name), found.size, limit))
        for entry, data in archive.walk(lambda entry: _KEEP if entry.name == name else _SKIP):
            if entry.name == name:
                return data
        raise Damaged("its entry %s was gone when read a second time: the archive changed "
                      "while it was read" % quoted(name))


def compare_entries(release_path, rebuilt_path, growing=None):
    """Each difference of the two archives' listings, in words, by name:
    what only one holds, another kind, mode or size. GROWING names the
    signed program, which may be larger in the release than in the rebuild
    by up to SIGNATURE_LIMIT bytes."""
    return [words % quoted(name) for name, words in listing_differences(release_path, rebuilt_path, growing)]


def listing_differences(release_path, rebuilt_path, growing=None):
    """compare_entries' differences as (name, words), the words holding %s
    where the name goes, so that a caller shows the name its own way."""
    theirs = entries(release_path)
    ours = {entry.name: entry for entry in entries(rebuilt_path)}
    found = []
    for entry in theirs:
        mine = ours.get(entry.name)
        if mine is None:
            found.append((entry.name, "only the release holds %%s (%s of %d bytes)"
                          % (_with_article(entry.kind), entry.size)))
        elif entry.kind != mine.kind:
            found.append((entry.name, "%%s is %s in the release, %s in the rebuild"
                          % (_with_article(entry.kind), _with_article(mine.kind))))
        elif entry.mode != mine.mode:
            found.append((entry.name, "%%s has mode %04o in the release, %04o in the rebuild"
                          % (entry.mode, mine.mode)))
        elif entry.name == growing:
            if not mine.size <= entry.size <= mine.size + SIGNATURE_LIMIT:
                found.append((entry.name, "%%s differs in size: %d bytes in the release, %d in the rebuild "
                              "(a signature may add up to %d KiB)"
                              % (entry.size, mine.size, SIGNATURE_LIMIT // 1024)))
        elif entry.size != mine.size:
            found.append((entry.name, "%%s differs in size: %d bytes in the release, %d in the rebuild"
                          % (entry.size, mine.size)))
    names = {entry.name for entry in theirs}
    for name in ours:
        if name not in names:
            found.append((name, "only the rebuild holds %s"))
    return found


def compare_contents(release_path, rebuilt_path):
    """(name, where it differs) for each file both archives hold whose
    bytes differ, in the release's order, the words difference.where's. A
    file only one holds is compare_entries' to report. One file of each is
    held in memory at a time."""
    digests = {name: hashlib.sha256(data).digest() for name, data in contents(rebuilt_path)}
    found = []
    for name, data in contents(release_path):
        digest = digests.get(name)
        if digest is not None and digest != hashlib.sha256(data).digest():
            found.append((name, difference.where(data, read(rebuilt_path, name, ARCHIVE_LIMIT))))
    return found
