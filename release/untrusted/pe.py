"""The Windows program (PE) file as far as its signature is concerned.

Pure functions on the bytes of a program: where its CheckSum field, its
security directory entry, its sections and its certificate table are; the
image digest a signature signs; and the certificate table taken off and
put on exactly as the signing tool lays it out. Every offset and size in a
header is data from a stranger: each is checked against the file before it
is used, and what does not hold is a PEError saying so.
"""

import hashlib
import struct
from dataclasses import dataclass

from .escape import escaped

PE_SIGNATURE = b"PE\0\0"
PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B

# WIN_CERTIFICATE as the signing tool writes it.
CERTIFICATE_REVISION = 0x0200
CERTIFICATE_TYPE_PKCS_SIGNED_DATA = 0x0002
WIN_CERTIFICATE_HEADER_SIZE = 8
CERTIFICATE_ALIGNMENT = 8

_DOS_HEADER_SIZE = 0x40
_LFANEW_OFFSET = 0x3C
_COFF_HEADER_SIZE = 20
_SECTION_HEADER_SIZE = 40
_DATA_DIRECTORY_SIZE = 8
_SECURITY_DIRECTORY_INDEX = 4
# Offsets inside the optional header; the two formats differ only after
# the CheckSum field.
_CHECKSUM_FIELD = 64
_SIZE_OF_HEADERS_FIELD = 60
_DIRECTORY_COUNT_FIELD = {PE32_MAGIC: 92, PE32_PLUS_MAGIC: 108}

HASH_NAMES = ("sha1", "sha256", "sha384", "sha512")


class PEError(Exception):
    """The file is not a Windows program this module can read, or its
    certificate table is not laid out as a signature's must be."""


@dataclass(frozen=True)
class Section:
    name: str
    offset: int
    size: int


@dataclass(frozen=True)
class Image:
    pe32_plus: bool
    headers_size: int
    checksum_offset: int
    security_entry_offset: int
    # (file offset, size) of the certificate table, None when the program
    # carries none.
    certificate_table: object
    sections: tuple

    @property
    def data_end(self):
        """Where the headers and the last section's data end."""
        return max([self.headers_size] + [s.offset + s.size for s in self.sections if s.size])


def _read(data, fmt, offset, what):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise PEError("the file (%d bytes) ends before %s (at offset %d, %d bytes)"
                      % (len(data), what, offset, size))
    return struct.unpack_from(fmt, data, offset)


def _section_name(raw):
    return escaped(raw.rstrip(b"\0").decode("latin-1"), ascii_only=True)


def parse(data):
    """The layout of the program DATA (bytes) as an Image; PEError when a
    header is missing, truncated or points outside the file."""
    data = memoryview(data)
    if len(data) < _DOS_HEADER_SIZE or bytes(data[:2]) != b"MZ":
        raise PEError("the file does not start with an MZ header")
    (pe_offset,) = _read(data, "<I", _LFANEW_OFFSET, "the PE header offset")
    (signature,) = _read(data, "<4s", pe_offset, "the PE header")
    if signature != PE_SIGNATURE:
        raise PEError("the file has no PE header at offset %d" % pe_offset)
    coff = pe_offset + len(PE_SIGNATURE)
    (section_count, optional_size) = _read(data, "<2xH12xH2x", coff, "the COFF header")
    optional = coff + _COFF_HEADER_SIZE
    (magic,) = _read(data, "<H", optional, "the optional header")
    if magic not in _DIRECTORY_COUNT_FIELD:
        raise PEError("its optional header has the unknown magic number 0x%04x" % magic)
    count_field = _DIRECTORY_COUNT_FIELD[magic]
    if optional_size < count_field + 4:
        raise PEError("its optional header (%d bytes) is too short for its own fields" % optional_size)
    if optional + optional_size > len(data):
        raise PEError("the file (%d bytes) ends inside the optional header" % len(data))
    (headers_size,) = _read(data, "<I", optional + _SIZE_OF_HEADERS_FIELD, "SizeOfHeaders")
    (directory_count,) = _read(data, "<I", optional + count_field, "NumberOfRvaAndSizes")
    directories = optional + count_field + 4
    if directory_count <= _SECURITY_DIRECTORY_INDEX:
        raise PEError("its optional header has %d data directories, none for a certificate table"
                      % directory_count)
    if directories + directory_count * _DATA_DIRECTORY_SIZE > optional + optional_size:
        raise PEError("its %d data directories do not fit in its optional header (%d bytes)"
                      % (directory_count, optional_size))
    security_entry = directories + _SECURITY_DIRECTORY_INDEX * _DATA_DIRECTORY_SIZE
    (table_offset, table_size) = _read(data, "<II", security_entry, "the security directory entry")

    section_table = optional + optional_size
    if section_table + section_count * _SECTION_HEADER_SIZE > len(data):
        raise PEError("the file (%d bytes) ends inside its table of %d sections"
                      % (len(data), section_count))
    if headers_size < section_table + section_count * _SECTION_HEADER_SIZE:
        raise PEError("its SizeOfHeaders (%d) does not cover its own section table" % headers_size)
    if headers_size > len(data):
        raise PEError("its SizeOfHeaders (%d) is beyond the end of the file (%d bytes)"
                      % (headers_size, len(data)))
    sections = []
    for index in range(section_count):
        header = section_table + index * _SECTION_HEADER_SIZE
        raw_name, size, offset = struct.unpack_from("<8s8xII", data, header)
        name = _section_name(raw_name)
        if size and offset + size > len(data):
            raise PEError("section %s (offset %d, %d bytes) runs past the end of the file (%d bytes)"
                          % (name, offset, size, len(data)))
        if size and offset < headers_size:
            raise PEError("section %s (offset %d) starts inside the headers (%d bytes)"
                          % (name, offset, headers_size))
        sections.append(Section(name, offset, size))

    if table_offset == 0 and table_size == 0:
        table = None
    elif table_offset == 0 or table_size == 0:
        raise PEError("its security directory entry is half empty (offset %d, size %d)"
                      % (table_offset, table_size))
    elif table_offset + table_size > len(data):
        raise PEError("its certificate table (offset %d, %d bytes) runs past the end of the file"
                      " (%d bytes)" % (table_offset, table_size, len(data)))
    else:
        table = (table_offset, table_size)
    return Image(pe32_plus=magic == PE32_PLUS_MAGIC, headers_size=headers_size,
                 checksum_offset=optional + _CHECKSUM_FIELD, security_entry_offset=security_entry,
                 certificate_table=table, sections=tuple(sections))


def _padding(length):
    return -length % CERTIFICATE_ALIGNMENT


def _checked_table(data, image):
    """The certificate table's (offset, size), after checking that it
    comes after everything else and ends the file."""
    offset, size = image.certificate_table
    if offset < image.data_end:
        raise PEError("its certificate table (offset %d) overlaps the headers or a section"
                      " (which end at %d)" % (offset, image.data_end))
    if offset % CERTIFICATE_ALIGNMENT:
        raise PEError("its certificate table starts at offset %d, not on a multiple of %d"
                      % (offset, CERTIFICATE_ALIGNMENT))
    if offset + size != len(data):
        raise PEError("%d bytes follow its certificate table (offset %d, %d bytes) at the end of"
                      " the file" % (len(data) - offset - size, offset, size))
    return offset, size


def certificate_entries(data):
    """The WIN_CERTIFICATE entries of DATA's certificate table as
    (revision, type, payload bytes); an empty list when it has none.
    PEError for anything in the table or after it that is not an entry or
    at most the zero padding that aligns the next one."""
    image = parse(data)
    if image.certificate_table is None:
        return []
    offset, size = _checked_table(data, image)
    end = offset + size
    entries = []
    position = offset
    while position < end:
        if end - position < WIN_CERTIFICATE_HEADER_SIZE:
            raise PEError("the certificate table ends with %d bytes that are too few for an entry"
                          " (at offset %d)" % (end - position, position))
        length, revision, kind = struct.unpack_from("<IHH", data, position)
        if length < WIN_CERTIFICATE_HEADER_SIZE:
            raise PEError("the certificate table's entry at offset %d claims %d bytes, fewer than"
                          " its own header" % (position, length))
        if position + length > end:
            raise PEError("the certificate table's entry at offset %d claims %d bytes, which do not"
                          " fit in the table (it ends at %d)" % (position, length, end))
        payload = bytes(data[position + WIN_CERTIFICATE_HEADER_SIZE:position + length])
        entries.append((revision, kind, payload))
        position += length
        padding_end = min(position + _padding(position - offset), end)
        padding = bytes(data[position:padding_end])
        if padding.strip(b"\0"):
            raise PEError("the padding after the certificate table's entry at offset %d holds bytes"
                          " that are not zero" % (position - length))
        position = padding_end
    return entries


def _hashed_ranges(data, image):
    """The (start, end) ranges of DATA the image digest covers."""
    checksum = image.checksum_offset
    entry = image.security_entry_offset
    if image.certificate_table is None:
        end = len(data)
    else:
        end, _ = _checked_table(data, image)
    return [(0, checksum), (checksum + 4, entry), (entry + _DATA_DIRECTORY_SIZE, end)]


def authenticode_digest(data, hash_name):
    """The digest (bytes) a signature of DATA signs with HASH_NAME: the file
    without its CheckSum field, its security directory entry and its
    certificate table. An unsigned file counts with the zero padding that
    signing adds to align the table."""
    if hash_name not in HASH_NAMES:
        raise PEError("the digest algorithm %s is not one a signature may use"
                      % escaped(str(hash_name)))
    image = parse(data)
    view = memoryview(data)
    digest = hashlib.new(hash_name)
    for start, end in _hashed_ranges(data, image):
        digest.update(view[start:end])
    if image.certificate_table is None:
        digest.update(bytes(_padding(len(data))))
    return digest.digest()


def checksum(data):
    """The PE checksum of DATA: its 16-bit little-endian words, CheckSum
    field left out, added with end-around carry, plus the file's length.
    A last odd byte counts as a word of its own, as Windows counts it (the
    signing tool drops it, but it only ever sums files padded to 8)."""
    image = parse(data)
    words = bytearray(data)
    words[image.checksum_offset:image.checksum_offset + 4] = bytes(4)
    # 0x10000 is 1 modulo 0xffff, so the whole file read as one
    # little-endian number has the words' sum's remainder; the carry
    # addition gives 0xffff, not 0, for a non-zero multiple.
    total = int.from_bytes(words, "little")
    folded = total % 0xFFFF
    if folded == 0 and total:
        folded = 0xFFFF
    return (folded + len(data)) & 0xFFFFFFFF


def stored_checksum(data):
    """The CheckSum field of the program DATA, as it stands."""
    image = parse(data)
    return struct.unpack_from("<I", data, image.checksum_offset)[0]


def checksum_error(data):
    """Why the CheckSum field of the program DATA is not the checksum of
    its bytes, in words; None when it is."""
    stored, right = stored_checksum(data), checksum(data)
    if stored == right:
        return None
    return "its PE checksum is 0x%08x, but its bytes give 0x%08x" % (stored, right)


def derived_fields(data):
    """(words, start, end) of each part of the program DATA that signing
    derives from the rest: the CheckSum field, the security directory
    entry and, when there is one, the certificate table."""
    image = parse(data)
    fields = [("its PE checksum", image.checksum_offset, image.checksum_offset + 4),
              ("its security directory entry", image.security_entry_offset,
               image.security_entry_offset + _DATA_DIRECTORY_SIZE)]
    if image.certificate_table is not None:
        offset, size = image.certificate_table
        fields.append(("its certificate table", offset, offset + size))
    return fields


def _with_checksum(data, image):
    struct.pack_into("<I", data, image.checksum_offset, checksum(data))
    return bytes(data)


def remove_signature(data):
    """DATA without its certificate table: the file cut where the table
    began, the security directory entry cleared, the checksum recomputed
    (as the signing tool's remove-signature leaves it). A program without a
    table comes back as it is."""
    image = parse(data)
    if image.certificate_table is None:
        return bytes(data)
    offset, _ = _checked_table(data, image)
    unsigned = bytearray(data[:offset])
    struct.pack_into("<II", unsigned, image.security_entry_offset, 0, 0)
    return _with_checksum(unsigned, parse(unsigned))


def attach_signature(unsigned, pkcs7_der):
    """UNSIGNED (a program without a certificate table) signed with the
    PKCS#7 signature PKCS7_DER: padded with zeros to a multiple of 8, one
    WIN_CERTIFICATE entry holding the signature padded likewise, the
    security directory entry pointing at it and the checksum recomputed."""
    image = parse(unsigned)
    if image.certificate_table is not None:
        raise PEError("the program to sign already carries a certificate table")
    program = bytearray(unsigned)
    program += bytes(_padding(len(program)))
    table_offset = len(program)
    length = WIN_CERTIFICATE_HEADER_SIZE + len(pkcs7_der) + _padding(len(pkcs7_der))
    program += struct.pack("<IHH", length, CERTIFICATE_REVISION, CERTIFICATE_TYPE_PKCS_SIGNED_DATA)
    program += pkcs7_der + bytes(_padding(len(pkcs7_der)))
    struct.pack_into("<II", program, image.security_entry_offset, table_offset, length)
    return _with_checksum(program, image)


def region_of(data, offset):
    """In words, what holds byte OFFSET of the program DATA: the headers, a
    section, the certificate table, or what lies after the last section."""
    try:
        image = parse(data)
    except PEError:
        return "a file that is not a readable program"
    if offset < 0 or offset >= len(data):
        return "beyond the end of the file"
    table = image.certificate_table
    if table is not None and table[0] <= offset < table[0] + table[1]:
        return "the certificate table"
    for section in image.sections:
        if section.offset <= offset < section.offset + section.size:
            return "section %s" % section.name
    if offset < image.headers_size:
        return "the headers"
    if offset >= image.data_end:
        return "after the last section"
    return "a gap between sections"
