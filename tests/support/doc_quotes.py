"""What the docs quote of a tool's output, held against what the tool
prints, so that the two cannot drift apart.

A quote is marked in README.md or docs/*.md by a comment naming it:

    <!-- output: NAME -->
    ```
    the lines quoted
    ```

on the line before a fenced block (the block is the quote), or
<!-- output: NAME -->`the words quoted` before a code span (the span is
the quote; a span wrapped over lines reads as the rendered text does, one
space for each line break).

A block is found in the output as consecutive whole lines; a span within
one line. "…" stands for any text of a line, and a line that is "…"
alone for any number of lines. A block fenced as json is compared as JSON
instead: the same keys in the same order, "…" in a string standing for
any text, and "..." as a list's last item for any more items.

A test gives, beside the output, what the quote's example values are in
its run (QUOTED ACTUAL pairs: a commit, a fingerprint, a folder): each
QUOTED must be in the quote, and stands there for ACTUAL ("…" when the
run's value is any, as a mirror's package version).

    python3 doc_quotes.py NAME [QUOTED ACTUAL]... <OUTPUT
        status 0 when the quote NAME is in OUTPUT; else 1, saying why
"""

import json
import os
import re
import sys
from typing import NamedTuple

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ANY = "…"
MORE_ITEMS = "..."
MARKER = re.compile(r"<!-- output: ([a-z0-9][a-z0-9-]*) -->")
FENCE = re.compile(r"^( *)```([a-z]*)$")


class QuoteError(Exception):
    """A quote that cannot be read, or that the output does not hold."""


class Quote(NamedTuple):
    """A marked quote: its NAME, TEXT, KIND ("block", "span" or "json")
    and where it is (PLACE: file and line)."""

    name: str
    text: str
    kind: str
    place: str


def documents(top=TOP):
    """The files that may hold quotes: README.md and docs/*.md."""
    docs = os.path.join(top, "docs")
    return [os.path.join(top, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


def _block(lines, start, place):
    """The fenced block that opens at lines[START]: (text, fence info)."""
    opening = FENCE.match(lines[start]) if start < len(lines) else None
    if not opening:
        raise QuoteError("%s: the marker is followed by neither a fenced block nor a code span" % place)
    indent = len(opening.group(1))
    body = []
    for line in lines[start + 1:]:
        if line == " " * indent + "```":
            return "\n".join(body), opening.group(2)
        body.append(line[indent:] if line[:indent].strip() == "" else line)
    raise QuoteError("%s: the block after the marker is never closed" % place)


def _span(lines, number, after, place):
    """The code span that starts right after the marker, at column AFTER of
    lines[NUMBER], its line breaks read as spaces."""
    text = lines[number][after:]
    if not text.startswith("`"):
        raise QuoteError("%s: the marker is followed by neither a fenced block nor a code span" % place)
    text = text[1:]
    for line in lines[number + 1:number + 20]:
        if "`" in text:
            break
        text += " " + line.strip()
    if "`" not in text:
        raise QuoteError("%s: the code span after the marker is never closed" % place)
    return text[:text.index("`")]


def quotes(paths=None):
    """Every marked quote of PATHS (by default documents()): name -> Quote."""
    found = {}
    for path in paths or documents():
        with open(path, encoding="utf-8") as file:
            lines = file.read().split("\n")
        for number, line in enumerate(lines):
            for marker in MARKER.finditer(line):
                name = marker.group(1)
                place = "%s:%d" % (os.path.relpath(path, TOP), number + 1)
                if name in found:
                    raise QuoteError("%s: the quote %s is marked again (first at %s)"
                                     % (place, name, found[name].place))
                if line[marker.end():].strip():
                    quote = Quote(name, _span(lines, number, marker.end(), place), "span", place)
                else:
                    text, info = _block(lines, number + 1, place)
                    quote = Quote(name, text, "json" if info == "json" else "block", place)
                found[name] = quote
    return found


def _words(text):
    """A regular expression for TEXT within a line, "…" any text."""
    return "[^\n]*".join(re.escape(part) for part in text.split(ANY))


def _pattern(quote):
    if quote.kind == "span":
        return _words(quote.text)
    parts = []
    for line in quote.text.split("\n"):
        parts.append("(?:[^\n]*\n)*?" if line.strip() == ANY else "^" + _words(line) + "\n")
    return "".join(parts)


def _json_mismatch(quoted, actual, where="the document"):
    """Where ACTUAL differs from the QUOTED JSON value, in words; None when
    it matches."""
    if isinstance(quoted, dict):
        if not isinstance(actual, dict):
            return "%s is %s, not an object" % (where, json.dumps(actual))
        if list(quoted) != list(actual):
            return "%s has the keys %s, not %s" % (where, list(actual), list(quoted))
        for key, value in quoted.items():
            found = _json_mismatch(value, actual[key], "%s[%s]" % (where, json.dumps(key)))
            if found:
                return found
        return None
    if isinstance(quoted, list):
        if not isinstance(actual, list):
            return "%s is %s, not a list" % (where, json.dumps(actual))
        more = bool(quoted) and quoted[-1] == MORE_ITEMS
        items = quoted[:-1] if more else quoted
        if len(actual) < len(items) or (not more and len(actual) != len(items)):
            return "%s has %d items, not %s%d" % (where, len(actual), "at least " if more else "", len(items))
        for number, value in enumerate(items):
            found = _json_mismatch(value, actual[number], "%s[%d]" % (where, number))
            if found:
                return found
        return None
    if isinstance(quoted, str):
        if isinstance(actual, str) and re.fullmatch(_words(quoted), actual, re.S):
            return None
    elif type(quoted) is type(actual) and quoted == actual:
        return None
    return "%s is %s, not %s" % (where, json.dumps(actual), json.dumps(quoted))


def substituted(quote, pairs):
    """The text of QUOTE with each QUOTED of PAIRS put as its ACTUAL."""
    text = quote.text
    for quoted, actual in pairs:
        if quoted not in text:
            raise QuoteError("the quote %s (%s) does not hold %r, which the test says stands for %r"
                             % (quote.name, quote.place, quoted, actual))
        text = text.replace(quoted, json.dumps(actual, ensure_ascii=False)[1:-1] if quote.kind == "json" else actual)
    return text


def check(name, output, pairs=(), found=None):
    """QuoteError unless the quote NAME is in OUTPUT, each QUOTED of PAIRS
    standing for its ACTUAL."""
    found = quotes() if found is None else found
    if name not in found:
        raise QuoteError("no quote is marked <!-- output: %s --> in README.md or docs/" % name)
    quote = found[name]
    text = substituted(quote, pairs)
    if quote.kind == "json":
        try:
            quoted, actual = json.loads(text), json.loads(output)
        except ValueError as error:
            raise QuoteError("the quote %s (%s), or the output, is not JSON: %s" % (name, quote.place, error))
        wrong = _json_mismatch(quoted, actual)
        if wrong:
            raise QuoteError("the quote %s (%s) is not what is printed: %s" % (name, quote.place, wrong))
        return
    shown = quote._replace(text=text)
    if not re.search(_pattern(shown), output.rstrip("\n") + "\n", re.M):
        raise QuoteError("the quote %s (%s) is not what is printed:\n%s\n--- the output:\n%s"
                         % (name, quote.place, text, output))


def check_quote(test, name, output, pairs=()):
    """In a unittest TEST: the quote NAME is in OUTPUT (see check); PAIRS:
    (QUOTED, ACTUAL) pairs, or a dict of them."""
    pairs = list(pairs.items()) if isinstance(pairs, dict) else list(pairs)
    try:
        check(name, output, pairs)
    except QuoteError as error:
        test.fail(str(error))


def main(arguments):
    if not arguments or len(arguments) % 2 != 1:
        sys.stderr.write("usage: doc_quotes.py NAME [QUOTED ACTUAL]... <OUTPUT\n")
        return 2
    name, rest = arguments[0], arguments[1:]
    try:
        check(name, sys.stdin.read(), list(zip(rest[::2], rest[1::2])))
    except QuoteError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
