"""The docs' quotes of what the tools print (tests/support/doc_quotes.py):
how a marked quote is read and matched against output, and that every
quote marked in README.md and docs/ is held against real output by a test."""

import os
import re
import tempfile
import unittest

from tests.support import doc_quotes
from tests.support.doc_quotes import Quote, QuoteError

TESTS = os.path.join(doc_quotes.TOP, "tests")


def matches(kind, text, output, pairs=()):
    try:
        doc_quotes.check("q", output, pairs, found={"q": Quote("q", text, kind, "doc.md:1")})
    except QuoteError:
        return False
    return True


class MatchTest(unittest.TestCase):
    def test_blocks_spans_and_json(self):
        output = "Building...\nverified: /tmp/r: a, b and c\n    (settings)\nsigned by: nobody\n"
        # CASE: (kind, the quote, the output, (QUOTED, ACTUAL) pairs) -> whether it matches
        rows = [
            ("a block of whole lines, … within one", ("block", "verified: /…/r: a, b and c\n    (settings)",
                                                      output, ()), True),
            ("a line that is … alone: any lines", ("block", "verified: …\n…\nsigned by: nobody", output, ()), True),
            ("… alone: no line at all", ("block", "    (settings)\n…\nsigned by: nobody", output, ()), True),
            ("a block's line is a whole line", ("block", "erified: /tmp/r: a, b and c", output, ()), False),
            ("a block's lines are consecutive", ("block", "verified: …\nsigned by: nobody", output, ()), False),
            ("… within a line stays in the line", ("block", "verified: …nobody", output, ()), False),
            ("a span within a line", ("span", "signed by: nob", output, ()), True),
            ("a span does not cross lines", ("span", "a, b and c …(settings)", output, ()), False),
            ("an example value standing for the run's", ("block", "verified: /home/r: x and c",
                                                          output, [("/home", "/tmp"), ("x", "a, b")]), True),
            ("JSON: keys in order, … in a string, ... for more items",
             ("json", '{"verdict": "verified", "folder": "/…/r", "files": [{"name": "a"}, "..."]}',
              '{"verdict": "verified", "folder": "/tmp/r", "files": [{"name": "a"}, {"name": "b"}]}', ()), True),
            ("JSON: a key more", ("json", '{"verdict": "verified"}', '{"verdict": "verified", "status": 0}', ()),
             False),
            ("JSON: keys in another order", ("json", '{"a": 1, "b": 2}', '{"b": 2, "a": 1}', ()), False),
            ("JSON: an item more", ("json", '{"files": [1]}', '{"files": [1, 2]}', ()), False),
            ("JSON: true is not 1", ("json", '{"status": true}', '{"status": 1}', ()), False),
            ("JSON: an example value standing for the run's", ("json", '{"folder": "/home/player"}',
                                                               '{"folder": "/tmp/a \\"b\\""}',
                                                               [("/home/player", '/tmp/a "b"')]), True),
        ]
        for label, (kind, text, said, pairs), expected in rows:
            with self.subTest(label):
                self.assertEqual(matches(kind, text, said, pairs), expected)

    def test_what_a_quote_is_not_said_to_hold_is_refused(self):
        with self.assertRaisesRegex(QuoteError, "does not hold '1165b25a96ce'"):
            doc_quotes.check("q", "commit abc", [("1165b25a96ce", "abc")],
                             found={"q": Quote("q", "commit …", "span", "doc.md:1")})
        with self.assertRaisesRegex(QuoteError, "no quote is marked <!-- output: other -->"):
            doc_quotes.check("other", "", found={})


class MarkerTest(unittest.TestCase):
    def read(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".md", encoding="utf-8", delete=False) as file:
            file.write(text)
        self.addCleanup(os.remove, file.name)
        return doc_quotes.quotes([file.name])

    def test_blocks_in_list_items_and_spans_over_lines(self):
        found = self.read("- a step:\n\n  <!-- output: a-block -->\n  ```\n  line one\n    line two\n  ```\n\n"
                          "It says <!-- output: a-span -->`Commit 1165b25a… is on no\n  remote branch`, and\n"
                          "<!-- output: a-document -->\n```json\n{}\n```\n")
        self.assertEqual([(q.name, q.kind, q.text) for q in found.values()], [
            ("a-block", "block", "line one\n  line two"),
            ("a-span", "span", "Commit 1165b25a… is on no remote branch"),
            ("a-document", "json", "{}")])

    def test_a_marker_that_quotes_nothing_or_a_name_marked_twice(self):
        for text, says in [("<!-- output: lost -->\nprose\n", "neither a fenced block nor a code span"),
                           ("<!-- output: open -->\n```\nnever closed\n", "never closed"),
                           ("<!-- output: twice -->`a`\n<!-- output: twice -->`b`\n", "is marked again")]:
            with self.subTest(says):
                with self.assertRaisesRegex(QuoteError, says):
                    self.read(text)


class CoverageTest(unittest.TestCase):
    """Each quote the docs mark is held against real output by a test: its
    name is in a test that checks quotes (a literal at the call, or a row
    of the table whose loop calls it), and each name a test asks for by a
    literal is marked."""

    def checking_tests(self):
        """The tests that check quotes (the helpers and this file aside):
        path -> text."""
        found = {}
        support, this = os.path.join(TESTS, "support"), os.path.abspath(__file__)
        for folder, _, names in os.walk(TESTS):
            for name in names:
                path = os.path.join(folder, name)
                if not name.endswith((".sh", ".py")) or folder == support or path == this:
                    continue
                with open(path, encoding="utf-8") as file:
                    text = file.read()
                if re.search(r"\bcheck_quote\b", text):
                    found[os.path.relpath(path, doc_quotes.TOP)] = text
        return found

    def test_every_quote_is_checked_and_every_quote_checked_is_marked(self):
        marked = doc_quotes.quotes()
        tests = self.checking_tests()
        unchecked = [(quote.name, quote.place) for quote in marked.values()
                     if not any(re.search(r"(?<![a-z0-9-])%s(?![a-z0-9-])" % re.escape(quote.name), text)
                                for text in tests.values())]
        self.assertEqual(unchecked, [], "quotes no test checks")
        # A literal name: check_quote(self, "NAME", ...) or check_quote NAME ...
        literal = re.compile(r"\bcheck_quote(?:\(self, [\"']| +)([a-z0-9][a-z0-9-]*)[\"' ]")
        asked = {(match.group(1), path) for path, text in tests.items() for match in literal.finditer(text)}
        self.assertEqual(sorted((name, path) for name, path in asked if name not in marked), [],
                         "quotes checked that the docs do not mark")


if __name__ == "__main__":
    unittest.main()
