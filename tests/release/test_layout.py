"""The archives' layout: the same bytes from the same files whatever the
files' modes and dates on disk, and the entries the reader lists are those
the layout promises; escaping of what is printed."""

import os
import tempfile
import unittest

from release import layout
from release.untrusted import archive, escape

EPOCH = 1797460901  # an odd second: the ZIP rounds it up


def stage_in(folder, mode_bits, mtime):
    windows = layout.windows_package("Tarvo Launcher", "2.1")
    native = layout.native_package("Tarvo Launcher", "2.1")
    for package, program in ((windows, "Tarvo Launcher.exe"), (native, "Tarvo Launcher")):
        os.makedirs(os.path.join(folder, package))
        for name, data, executable in ((program, b"MZ program " * 50, True), ("README.txt", b"read me\r\n", False)):
            path = os.path.join(folder, package, name)
            with open(path, "wb") as file:
                file.write(data)
            os.chmod(path, (0o777 if executable else 0o666) & mode_bits)
            os.utime(path, (mtime, mtime))
    return folder


class LayoutTest(unittest.TestCase):
    def written(self, mode_bits, mtime):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(folder))
        stage = stage_in(os.path.join(folder, "stage"), mode_bits, mtime)
        out = os.path.join(folder, "out")
        os.mkdir(out)
        layout.write_archives(stage, "Tarvo Launcher", "2.1", EPOCH, out)
        return out

    def test_same_bytes_whatever_the_disk_says(self):
        one, two = self.written(0o755, 1), self.written(0o700, 2000000000)
        for name in layout.release_files("Tarvo Launcher", "2.1")[:2]:
            with self.subTest(name), open(os.path.join(one, name), "rb") as a, open(os.path.join(two, name), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_the_reader_lists_what_the_layout_promises(self):
        out = self.written(0o755, 1)
        zip_entries = archive.check(os.path.join(out, layout.zip_name("Tarvo Launcher", "2.1")))
        self.assertEqual([(e.name, e.kind, oct(e.mode), e.mtime) for e in zip_entries], [
            ("Tarvo Launcher-2.1-win64/README.txt", "file", "0o644", EPOCH + 1),
            ("Tarvo Launcher-2.1-win64/Tarvo Launcher.exe", "file", "0o755", EPOCH + 1)])
        self.assertEqual(layout.program_entry("Tarvo Launcher", "2.1"), zip_entries[1].name)
        tar_entries = archive.check(os.path.join(out, layout.tar_name("Tarvo Launcher", "2.1")))
        self.assertEqual([(e.name, e.kind, oct(e.mode), e.mtime) for e in tar_entries], [
            ("Tarvo Launcher-2.1-linux-x86_64", "folder", "0o755", EPOCH),
            ("Tarvo Launcher-2.1-linux-x86_64/README.txt", "file", "0o644", EPOCH),
            ("Tarvo Launcher-2.1-linux-x86_64/Tarvo Launcher", "file", "0o755", EPOCH)])
        self.assertEqual(layout.native_entry("Tarvo Launcher", "2.1"), tar_entries[2].name)

    def test_a_zips_name_read_back(self):
        for name, parts in (("Tarvo Launcher-2.1-win64.zip", ("Tarvo Launcher", "2.1")),
                            ("my-app-1.0.2-win64.zip", ("my-app", "1.0.2")),
                            ("Tarvo-2.1-linux-x86_64.tar.gz", None), ("Tarvo-win64.zip", None),
                            ("-2.1-win64.zip", None), ("Tarvo-2.1-win64.zip.part", None)):
            with self.subTest(name):
                self.assertEqual(layout.zip_parts(name), parts)
                if parts:
                    self.assertEqual(layout.zip_name(*parts), name)

    def test_no_date_before_a_zip_can_hold_one(self):
        self.assertEqual(layout.entry_date(0), layout.EARLIEST_DATE)


class EscapeTest(unittest.TestCase):
    def test_nothing_printed_can_act_on_the_terminal(self):
        rows = [("a\nb", "a\\x0ab"), ("\x1b[2J", "\\x1b[2J"), ("\u202egnp.exe", "\\u202egnp.exe"),
                ("a\u200bb", "a\\u200bb"), ("x\u00a0y", "x\\u00a0y"), ("\u2028", "\\u2028"),
                ("\x85", "\\u0085"), (b"\xff".decode("utf-8", "surrogateescape"), "\\xff"),
                ("caf\u00e9", "caf\u00e9"), ("a\\b", "a\\\\b")]
        for text, shown in rows:
            with self.subTest(text=text):
                self.assertEqual(escape.escaped(text), shown)

    def test_a_look_alike_shows_as_itself_in_ascii(self):
        self.assertEqual(escape.escaped("Oy\u201a SHA-256", ascii_only=True), "Oy\\u201a SHA-256")

    def test_long_names_are_shortened_and_quoted(self):
        shown = escape.quoted("x" * 10 ** 6)
        self.assertLess(len(shown), 200)
        self.assertIn("characters", shown)
        self.assertEqual(escape.quoted('a"b'), '"a\\"b"')
        # A message's own escapes stay; only what could still act is escaped.
        self.assertEqual(escape.line("\\x1b and \x1b"), "\\x1b and \\x1b")


if __name__ == "__main__":
    unittest.main()
