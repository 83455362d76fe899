"""Where a file of a release differs from the rebuilt one, in words.

In a program, what the toolchain or signing derives from the other bytes
(a Windows program's PE checksum, security directory entry and
certificate table; an ELF program's build ID) moves with any change, so
the first difference named is the first one outside them, with the part
that holds it; the derived parts that differ too are named after it:

    differs from byte 5000 on, in section .text (its PE checksum differs too)
    differs only in its PE checksum (byte 216)
    differs from byte 12 on                       (a file that is no program)
"""

from . import elf, pe

_COMPARED_AT_ONCE = 64 * 1024


def first_difference(a, b, start=0):
    """The offset of the first byte from START on where A and B differ, or
    where the shorter ends; None when they are equal from START on."""
    view_a, view_b = memoryview(a), memoryview(b)
    if view_a[start:] == view_b[start:]:
        return None
    shorter = min(len(a), len(b))
    # Whole chunks compare at the speed of memcmp; the byte loop runs over
    # one chunk at most.
    while start < shorter and view_a[start:start + _COMPARED_AT_ONCE] == view_b[start:start + _COMPARED_AT_ONCE]:
        start += _COMPARED_AT_ONCE
    for offset in range(start, min(start + _COMPARED_AT_ONCE, shorter)):
        if view_a[offset] != view_b[offset]:
            return offset
    return shorter


def _reader(data):
    """The module that reads the program DATA, or None for another file."""
    if bytes(data[:2]) == b"MZ":
        return pe
    if bytes(data[:4]) == b"\x7fELF":
        return elf
    return None


def _derived(data):
    """{words: (start, end)} of DATA's derived parts; empty for a file that
    is no program this can read."""
    reader = _reader(data)
    try:
        return {words: (start, end) for words, start, end in reader.derived_fields(data)} if reader else {}
    except (pe.PEError, ValueError):
        return {}


def region(data, offset):
    """In words, what holds OFFSET in the program DATA; None for a file
    that is no program this can read."""
    reader = _reader(data)
    try:
        return reader.region_of(data, offset) if reader else None
    except (pe.PEError, ValueError):
        return None


def _body_end(data, fields):
    """Where DATA's own bytes end: before a derived part that ends the
    file (a certificate table), else at its end."""
    return min([start for start, end in fields.values() if end == len(data)], default=len(data))


def where(release, rebuilt):
    """In words, where the bytes RELEASE differ from REBUILT (the file as
    the rebuild made it), as the module's text shows; None when they are
    the same."""
    if release == rebuilt:
        return None
    theirs, ours = _derived(release), _derived(rebuilt)
    if not (theirs and ours):
        # One is no program this can read: its bytes are all its own.
        theirs = ours = {}
    names = sorted(set(theirs) | set(ours), key=lambda words: (theirs.get(words) or ours[words])[0])
    differing = [words for words in names if words not in theirs or words not in ours
                 or release[slice(*theirs[words])] != rebuilt[slice(*ours[words])]]
    # The files' own bytes are compared, a derived part passed over where
    # both have it.
    their_end, our_end = _body_end(release, theirs), _body_end(rebuilt, ours)
    bodies = memoryview(release)[:their_end], memoryview(rebuilt)[:our_end]
    offset = first_difference(*bodies)
    while offset is not None:
        ends = [max(theirs[words][1], ours[words][1]) for words in theirs.keys() & ours.keys()
                if theirs[words][0] <= offset < theirs[words][1]
                and ours[words][0] <= offset < ours[words][1]]
        if not ends:
            break
        offset = first_difference(*bodies, max(ends))
    if offset is None and not differing:
        offset = first_difference(release, rebuilt)
    if offset is None:
        return "differs only in " + _joined(["%s (byte %d)" % (words, (theirs.get(words) or ours[words])[0])
                                             for words in differing])
    holder = region(rebuilt if offset < our_end else release, offset)
    if holder and not holder.startswith(("after ", "beyond ")):
        holder = "in " + holder
    said = "differs from byte %d on%s" % (offset, (", " + holder) if holder else "")
    if differing:
        said += " (%s %s too)" % (_joined(differing), "differs" if len(differing) == 1 else "differ")
    return said


def _joined(words):
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]
