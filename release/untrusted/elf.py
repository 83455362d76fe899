"""Which part of an ELF program holds a byte, so that a differing byte of
the native program is named by its section:

    offset in .text's file range       => "section .text"
    offset before the first section    => "the headers"
    offset past every section          => "after the last section"

and which of its parts the linker derives from the others: the build ID,
a digest of the whole program.
"""

import struct

from .escape import escaped

_NO_BITS = 8  # a section that takes no bytes in the file
BUILD_ID_SECTION = ".note.gnu.build-id"


def _layout(data):
    """(section headers' offset, their count and size, [(name, kind,
    offset, size)]) of the ELF file DATA; ValueError when DATA is not a
    64-bit little-endian ELF file this can read."""
    if len(data) < 64 or data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    if entry_size < 64 or section_offset + count * entry_size > len(data) or names_index >= max(count, 1):
        raise ValueError("its section headers do not fit in it")
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, section_offset + i * entry_size) for i in range(count)]
    names = headers[names_index] if count else None

    def name(header):
        start = names[4] + header[0]
        end = data.find(b"\0", start, names[4] + names[5])
        raw = bytes(data[start:end if end >= 0 else start])
        return escaped(raw.decode("latin-1"), ascii_only=True) or "(unnamed)"

    sections = [(name(header), header[1], header[4], header[5]) for header in headers]
    return section_offset, count * entry_size, sections


def region_of(data, offset):
    """In words, what holds OFFSET of the ELF file DATA; ValueError when
    DATA is not a 64-bit little-endian ELF file this can read."""
    section_offset, table_size, sections = _layout(data)
    for name, kind, file_offset, size in sections:
        if kind != _NO_BITS and size and file_offset <= offset < file_offset + size:
            return "section " + name
    if section_offset <= offset < section_offset + table_size:
        return "the section headers"
    starts = [file_offset for _, kind, file_offset, size in sections if kind != _NO_BITS and size]
    if starts and offset < min(starts):
        return "the headers"
    return "after the last section"


def derived_fields(data):
    """(words, start, end) of each part of the ELF file DATA the linker
    derives from the rest: its build ID's note; ValueError as region_of."""
    _, _, sections = _layout(data)
    return [("its build ID", file_offset, file_offset + size)
            for name, kind, file_offset, size in sections
            if name == BUILD_ID_SECTION and kind != _NO_BITS and size]
