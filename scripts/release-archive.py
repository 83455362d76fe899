"""Reads a release's archives and texts as data, for scripts/verify-release.sh.

Everything it is given comes from a release that may be hostile: archives
are listed and read with zipfile and tarfile, never unpacked by an archiver,
every read is bounded, and every name it prints is escaped.

  release-archive.py escape                 stdin to stdout, control bytes escaped
  release-archive.py text FILE              FILE's lines: UTF-8, no control bytes
  release-archive.py check ARCHIVE          whole, plain entries, within the bound
  release-archive.py entries RELEASE REBUILT [GROWING]
                                            the entry lists compared
  release-archive.py contents RELEASE REBUILT
                                            the entries' bytes compared
  release-archive.py programs ARCHIVE       the names of its .exe files, one a line
  release-archive.py extract ARCHIVE NAME OUT LIMIT
                                            one entry's bytes, at most LIMIT

Status 0 when all is well; 1 with one message per fault on standard output;
3 with one message when it cannot read the archive (damaged); 2 on wrong
usage.
"""

import gzip
import stat
import struct
import sys
import tarfile
import zipfile
import zlib

# Nothing a release of this project holds comes near this: more is refused
# before it is read.
ARCHIVE_LIMIT = 64 * 1024 * 1024
TEXT_LIMIT = 1024 * 1024
# What a signature may add to the rebuilt program.
SIGNATURE_LIMIT = 64 * 1024

# Characters a terminal may act on rather than show: C0 and C1 controls,
# DEL, and the marks that reorder text on the screen.
REORDERING = set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A)) | {0x200E, 0x200F, 0x061C}


def escaped(text, keep=""):
    """TEXT with every character a terminal could act on written as an escape."""
    out = []
    for char in text:
        code = ord(char)
        if char in keep:
            out.append(char)
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8
            out.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0x80 <= code <= 0x9F or code in REORDERING:
            out.append("\\u%04x" % code)
        else:
            out.append(char)
    return "".join(out)


def a(kind):
    """KIND with its article: "a file", "an entry of an unknown type"."""
    return ("an " if kind[0] in "aeiou" else "a ") + kind


def shown(name):
    """An entry name as printed: escaped, a backslash doubled, so that no two
    names print alike."""
    return '"' + escaped(name.replace("\\", "\\\\")) + '"'


def escape_stream():
    source = sys.stdin.buffer
    target = sys.stdout.buffer
    while True:
        line = source.readline(65536)
        if not line:
            return 0
        text = line.decode("utf-8", "surrogateescape")
        target.write(escaped(text, keep="\t\n").encode("utf-8", "surrogateescape"))
        target.flush()


def check_text(path):
    with open(path, "rb") as file:
        data = file.read(TEXT_LIMIT + 1)
    if len(data) > TEXT_LIMIT:
        print("it is larger than %d KiB" % (TEXT_LIMIT // 1024))
        return 1
    for number, line in enumerate(data.split(b"\n"), 1):
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError as error:
            print("line %d is not UTF-8 (byte 0x%02x at column %d): %s"
                  % (number, line[error.start], error.start + 1,
                     escaped(line.decode("utf-8", "surrogateescape"))))
            return 1
        for column, char in enumerate(text, 1):
            if (ord(char) < 0x20 and char != "\t") or ord(char) == 0x7F:
                print("line %d holds a control byte (0x%02x at column %d): %s"
                      % (number, ord(char), column, escaped(text)))
                return 1
    return 0


class Refused(Exception):
    """The archive is not one this script reads: the message says why."""


class Bounded:
    """A stream that refuses to give more than LIMIT bytes."""

    def __init__(self, stream, limit, what):
        self.stream, self.left, self.what = stream, limit, what

    def read(self, size=-1):
        if size is None or size < 0:
            size = self.left + 1
        data = self.stream.read(min(size, self.left + 1))
        self.left -= len(data)
        if self.left < 0:
            raise Refused(self.what)
        return data


class Entry:
    def __init__(self, name, kind, mode, size):
        self.name, self.kind, self.mode, self.size = name, kind, mode, size


def zip_kind(info):
    mode = info.external_attr >> 16
    # No Unix type: a folder by its name's "/", else a file, as unzip reads it.
    if info.create_system != 3 or stat.S_IFMT(mode) == 0:
        return ("folder" if info.is_dir() else "file"), stat.S_IMODE(mode)
    kinds = {stat.S_IFREG: "file", stat.S_IFDIR: "folder", stat.S_IFLNK: "symlink",
             stat.S_IFCHR: "device", stat.S_IFBLK: "device", stat.S_IFIFO: "named pipe",
             stat.S_IFSOCK: "socket"}
    return kinds.get(stat.S_IFMT(mode), "entry of an unknown type"), stat.S_IMODE(mode)


def tar_kind(info):
    if info.isreg():
        return "file"
    if info.isdir():
        return "folder"
    if info.issym():
        return "symlink"
    if info.islnk():
        return "hard link"
    if info.ischr() or info.isblk():
        return "device"
    if info.isfifo():
        return "named pipe"
    return "entry of an unknown type"


def zip_end(path):
    """Refuses a ZIP that is not whole from its first byte to its last: bytes
    before its first entry or after its end record, a comment, ZIP64."""
    with open(path, "rb") as file:
        file.seek(0, 2)
        size = file.tell()
        if size < 22:
            raise Refused("it is too short to be a ZIP")
        file.seek(size - 22)
        end = file.read(22)
    (signature, disk, start_disk, here, total, directory_size, directory_offset,
     comment) = struct.unpack("<4s4H2LH", end)
    if signature != b"PK\x05\x06":
        raise Refused("its last bytes are not a ZIP's end record: bytes follow its end, "
                      "or it carries a comment")
    if disk or start_disk or here != total or 0xFFFF in (here, total) or comment:
        raise Refused("it is not a plain one-part ZIP as release.sh writes")
    if directory_offset + directory_size != size - 22:
        raise Refused("its central directory does not end where its end record begins")


def zip_entries(path, limit):
    """The entries of the ZIP at PATH; refused when they declare more than LIMIT."""
    zip_end(path)
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
    if infos and min(info.header_offset for info in infos) != 0:
        raise Refused("bytes come before its first entry")
    entries, total = [], 0
    for info in infos:
        kind, mode = zip_kind(info)
        name = info.filename
        if info.is_dir():
            name = name.rstrip("/")
        total += info.file_size
        if total > limit:
            raise Refused("its entries unpack to more than %d MiB (%s declares %d bytes)"
                          % (limit // (1024 * 1024), shown(info.filename), info.file_size))
        entries.append(Entry(name, kind, mode, info.file_size))
    return entries


def tar_members(path, limit):
    """Walks the tar.gz at PATH as a stream, reading at most LIMIT bytes out of
    the gzip; yields (tarfile, member) pairs."""
    with open(path, "rb") as raw, gzip.GzipFile(fileobj=raw, mode="rb") as unzipped:
        stream = Bounded(unzipped, limit + 1024 * 1024,
                         "it unpacks to more than %d MiB" % (limit // (1024 * 1024)))
        with tarfile.open(fileobj=stream, mode="r|") as archive:
            total = 0
            for member in archive:
                total += member.size
                if total > limit:
                    raise Refused("its entries unpack to more than %d MiB (%s declares %d bytes)"
                                  % (limit // (1024 * 1024), shown(member.name), member.size))
                yield archive, member


def tar_entries(path, limit):
    return [Entry(member.name, tar_kind(member), stat.S_IMODE(member.mode), member.size)
            for _, member in tar_members(path, limit)]


def entries_of(path, limit=ARCHIVE_LIMIT):
    if path.endswith(".zip"):
        return zip_entries(path, limit)
    if path.endswith(".tar.gz"):
        return tar_entries(path, limit)
    raise Refused("it is neither a .zip nor a .tar.gz")


def unsafe(name):
    """Why NAME could not be unpacked where it says, or None."""
    if name == "" or name.startswith("/") or "\\" in name or "\0" in name:
        return "not a plain relative name"
    if any(part in ("", ".", "..") for part in name.split("/")):
        return "not a plain relative name"
    if any(ord(char) < 0x20 or ord(char) == 0x7F for char in name):
        return "holds control characters"
    return None


def check(path):
    """Refuses an archive that is not whole or holds what release.sh never
    writes: a name leading elsewhere, a link, a device, a name twice."""
    entries = entries_of(path)
    seen = set()
    for entry in entries:
        why = unsafe(entry.name)
        if why:
            raise Refused("the entry %s: %s" % (shown(entry.name), why))
        if entry.kind not in ("file", "folder"):
            raise Refused("the entry %s is %s, not a file or a folder"
                          % (shown(entry.name), a(entry.kind)))
        if entry.name in seen:
            raise Refused("the entry %s comes twice" % shown(entry.name))
        seen.add(entry.name)
    # Every byte read once, checked against its CRC (ZIP) or the gzip's.
    for _ in contents_of(path, {entry.name: entry.size for entry in entries}):
        pass
    return 0


def contents_of(path, sizes):
    """(name, bytes) of each file entry of the archive at PATH, each read no
    further than SIZES says it may be."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                if info.is_dir():
                    continue
                with archive.open(info) as entry:
                    data = entry.read(sizes.get(info.filename, 0) + 1)
                if len(data) > sizes.get(info.filename, 0):
                    raise Refused("the entry %s holds more than it declares" % shown(info.filename))
                yield info.filename, data
    else:
        for archive, member in tar_members(path, ARCHIVE_LIMIT):
            if member.isreg():
                if member.size > sizes.get(member.name, 0):
                    raise Refused("the entry %s holds more than it declares" % shown(member.name))
                yield member.name, archive.extractfile(member).read()


def compare_entries(release, rebuilt, growing):
    """Prints each difference of the entry lists, by name: what only one
    holds, another type, mode or size. GROWING names the signed program,
    which may be larger than the rebuild's by its signature alone."""
    theirs = entries_of(release)
    ours = {entry.name: entry for entry in entries_of(rebuilt)}
    found = []
    names = set()
    for entry in theirs:
        names.add(entry.name)
        mine = ours.get(entry.name)
        if mine is None:
            found.append("only the release holds %s (%s of %d bytes)"
                         % (shown(entry.name), a(entry.kind), entry.size))
        elif entry.kind != mine.kind:
            found.append("%s is %s in the release, %s in the rebuild"
                         % (shown(entry.name), a(entry.kind), a(mine.kind)))
        elif entry.mode != mine.mode:
            found.append("%s has mode %04o in the release, %04o in the rebuild"
                         % (shown(entry.name), entry.mode, mine.mode))
        elif entry.name == growing:
            if not mine.size <= entry.size <= mine.size + SIGNATURE_LIMIT:
                found.append("%s differs in size: %d bytes in the release, %d in the rebuild "
                             "(a signature may add up to %d KiB)"
                             % (shown(entry.name), entry.size, mine.size,
                                SIGNATURE_LIMIT // 1024))
        elif entry.size != mine.size:
            found.append("%s differs in size: %d bytes in the release, %d in the rebuild"
                         % (shown(entry.name), entry.size, mine.size))
    for name, mine in ours.items():
        if name not in names:
            found.append("only the rebuild holds %s" % shown(name))
    for line in found:
        print(line)
    return 1 if found else 0


def compare_contents(release, rebuilt):
    """Prints each file entry whose bytes differ; the two archives' entry
    lists are the same (compare_entries said so)."""
    ours = dict(contents_of(rebuilt, {e.name: e.size for e in entries_of(rebuilt)}))
    sizes = {entry.name: entry.size for entry in entries_of(release)}
    found = False
    for name, data in contents_of(release, sizes):
        if ours.get(name) != data:
            print("%s differs" % shown(name))
            found = True
    if not found:
        print("the same files, but the archive differs otherwise "
              "(order, dates, modes, owners, compression or bytes outside the entries)")
    return 1


def extract(path, name, out, limit):
    sizes = {entry.name: entry.size for entry in entries_of(path)}
    if name not in sizes:
        raise Refused("it holds no entry %s" % shown(name))
    if sizes[name] > limit:
        raise Refused("its entry %s declares %d bytes, more than the %d this script reads"
                      % (shown(name), sizes[name], limit))
    for entry_name, data in contents_of(path, sizes):
        if entry_name == name:
            with open(out, "wb") as file:
                file.write(data)
            return 0
    raise Refused("its entry %s is not a file" % shown(name))


def main(arguments):
    command = arguments[0] if arguments else ""
    try:
        if command == "escape" and len(arguments) == 1:
            return escape_stream()
        if command == "text" and len(arguments) == 2:
            return check_text(arguments[1])
        if command == "check" and len(arguments) == 2:
            return check(arguments[1])
        if command == "entries" and len(arguments) in (3, 4):
            return compare_entries(arguments[1], arguments[2],
                                   arguments[3] if len(arguments) == 4 else None)
        if command == "contents" and len(arguments) == 3:
            return compare_contents(arguments[1], arguments[2])
        if command == "programs" and len(arguments) == 2:
            for entry in entries_of(arguments[1]):
                if entry.kind == "file" and entry.name.endswith(".exe"):
                    print(entry.name)
            return 0
        if command == "extract" and len(arguments) == 5:
            return extract(arguments[1], arguments[2], arguments[3], int(arguments[4]))
    except Refused as refusal:
        print(refusal)
        return 1
    except (OSError, EOFError, zipfile.BadZipFile, tarfile.TarError, zlib.error,
            NotImplementedError, RuntimeError, ValueError) as error:
        print("it cannot be read: %s" % escaped(str(error)))
        return 3
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
