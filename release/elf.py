"""Which part of an ELF program holds a byte, so that a differing byte of
the native program is named by its section:

    offset in .text's file range       => "section .text"
    offset before the first section    => "the headers"
    offset past every section          => "after the last section"
"""

import struct


def region_of(data, offset):
    """In words, what holds OFFSET of the ELF file DATA; ValueError when
    DATA is not a 64-bit little-endian ELF file this can read."""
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
        return data[start:end if end >= 0 else start].decode("ascii", "replace") or "(unnamed)"

    for header in headers:
        kind, file_offset, size = header[1], header[4], header[5]
        if kind != 8 and size and file_offset <= offset < file_offset + size:  # 8: no bytes in the file
            return "section " + name(header)
    if section_offset <= offset < section_offset + count * entry_size:
        return "the section headers"
    starts = [h[4] for h in headers if h[1] != 8 and h[5]]
    if starts and offset < min(starts):
        return "the headers"
    return "after the last section"
