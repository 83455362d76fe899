"""How text that did not come from this package is shown.

Everything printed that came from a release or from a tool passes through
here: a name, a line of a file, a certificate's subject. Nothing it returns
can move the cursor, start a new line, hide a character or reorder the
line on the screen:

    "a\\nb"          => a\\nb
    "\\x1b[2J"       => \\x1b[2J
    "\\u202egnp.exe" => \\u202egnp.exe
    "caf\\xe9"       => café (text), caf\\u00e9 (ascii_only)
    b"\\xff" decoded => \\xff (a byte that was not UTF-8)
"""

import unicodedata

# Categories a terminal acts on or shows as nothing: controls, format
# characters (bidirectional marks, zero-width joiners, tags), line and
# paragraph separators.
_HIDDEN_CATEGORIES = frozenset(("Cc", "Cf", "Zl", "Zp", "Cs", "Co", "Cn"))

# The bytes of a file that were not UTF-8 come out of surrogateescape
# decoding as U+DC80..U+DCFF: shown as the bytes they were.
_FIRST_ESCAPED_BYTE = 0xDC80
_LAST_ESCAPED_BYTE = 0xDCFF

# A name longer than this is shortened in messages: its start and its end
# stay, so that two long names can still be told apart.
NAME_LIMIT = 160


def _escape_char(char):
    code = ord(char)
    if _FIRST_ESCAPED_BYTE <= code <= _LAST_ESCAPED_BYTE:
        return "\\x%02x" % (code - 0xDC00)
    if code < 0x80:
        return "\\x%02x" % code
    if code < 0x10000:
        return "\\u%04x" % code
    return "\\U%08x" % code


def _hidden(char):
    """Whether CHAR could act on a terminal or pass for another character
    without showing itself: controls, format characters, and every space
    but the ASCII one."""
    if char == " ":
        return False
    category = unicodedata.category(char)
    return category in _HIDDEN_CATEGORIES or category == "Zs"


def escaped(text, ascii_only=False):
    """TEXT with each character that could act on a terminal or hide itself
    written as an escape; with ASCII_ONLY, every character outside printable
    ASCII too (a certificate's subject, where a look-alike letter could pass
    for another)."""
    out = []
    for char in text:
        code = ord(char)
        if char == "\\":
            out.append("\\\\")
        elif ascii_only and not 0x20 <= code < 0x7F:
            out.append(_escape_char(char))
        elif _hidden(char):
            out.append(_escape_char(char))
        else:
            out.append(char)
    return "".join(out)


def shortened(text, limit=NAME_LIMIT):
    """TEXT cut in its middle to about LIMIT characters, saying how much was
    cut."""
    if len(text) <= limit:
        return text
    keep = max(limit // 2 - 8, 1)
    return "%s...(%d characters)...%s" % (text[:keep], len(text) - 2 * keep, text[-keep:])


def quoted(name, limit=NAME_LIMIT):
    """A name from a release as a message shows it: escaped, shortened, in
    double quotes, a quote in it escaped: no two names show alike unless
    they are too long to show whole."""
    return '"' + shortened(escaped(name).replace('"', '\\"'), limit) + '"'


def decoded(data):
    """Bytes of a tool's output or a file as text: UTF-8 where they are,
    each other byte kept for escaped() to show as itself."""
    return data.decode("utf-8", "surrogateescape")


def line(text):
    """TEXT as one printed line: whatever a composed message still holds
    that could act on the terminal or break the line is escaped, and
    nothing else is touched (a message's own escapes stay as they are)."""
    return "".join(_escape_char(char) if _hidden(char) else char for char in text)
