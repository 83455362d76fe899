"""BUILDINFO's schema and the settings table: what release.sh writes reads
back whole, and every line a stranger's record could carry beyond that is
refused, naming the line."""

import unittest

from release import buildinfo, settings
from release.buildinfo import Package, Record


def genuine():
    return Record(commit="a" * 40, tree="clean", entry_date=1797460901,
                  settings={"LAUNCHER_DOWNLOAD_ADDRESS": "https://cdn.example.org/b.zip",
                            "LAUNCHER_ICON": "launcher/icon/launcher.ico"},
                  signed=True, signing_settings=["LAUNCHER_SIGN_CERT", "LAUNCHER_SIGN_KEY"],
                  build="root", distribution="debian", suite="bookworm",
                  indexes=[("bookworm", "2026-12-13T10:19:41Z"),
                           ("bookworm-security", "2026-12-16T20:13:39Z")],
                  architecture="amd64",
                  packages=[Package("cmake", "3.25.1-1", "amd64"),
                            Package("g++-12", "12.2.0-14+deb12u1", "amd64"),
                            Package("tzdata", "2025b-0+deb12u2", "all")])


class RecordTest(unittest.TestCase):
    def test_written_record_reads_back(self):
        text = buildinfo.write(genuine())
        self.assertEqual(buildinfo.write(buildinfo.read(text)), text)
        self.assertIn("entry-date: 1797460901 (2026-12-16 22:41:41 UTC)\n", text)
        self.assertIn("build: root debian bookworm\nindex: bookworm 2026-12-13T10:19:41Z\n", text)
        host = genuine()
        host.build, host.indexes, host.unpackaged = "host", [], ["/opt/cross/bin/ld"]
        self.assertEqual(buildinfo.read(buildinfo.write(host)).unpackaged, ["/opt/cross/bin/ld"])

    def test_unsigned_copy_drops_what_signing_adds(self):
        copy = genuine().unsigned()
        self.assertFalse(copy.signed)
        self.assertEqual(copy.signing_settings, [])
        self.assertTrue(genuine().signed)

    def test_hostile_records_are_refused_naming_the_line(self):
        text = buildinfo.write(genuine())

        def replaced(old, new):
            self.assertIn(old, text)
            return text.replace(old, new, 1)

        rows = [
            ("no format line: an earlier release.sh", text.split("\n", 1)[1], "earlier release.sh"),
            ("another format", replaced("format: 2", "format: 3"), "format 3"),
            ("signing-setting with any text",
             replaced("signing-setting: LAUNCHER_SIGN_KEY", "signing-setting: anything at all"),
             "not the name of a signing setting"),
            ("a signing setting named twice",
             replaced("signing-setting: LAUNCHER_SIGN_KEY", "signing-setting: LAUNCHER_SIGN_CERT"),
             "named twice"),
            ("signing settings of an unsigned program", replaced("signed: yes", "signed: no"),
             "says the program is unsigned"),
            ("a setting that is not the project's",
             replaced("setting: LAUNCHER_ICON", "setting: CMAKE_CXX_COMPILER_LAUNCHER=touch;x\nsetting: LAUNCHER_ICON"),
             "not a setting of the project's"),
            ("a signing setting's value recorded",
             replaced("setting: LAUNCHER_ICON=launcher/icon/launcher.ico",
                      "setting: LAUNCHER_ICON=launcher/icon/launcher.ico\nsetting: LAUNCHER_SIGN_KEY=/k"),
             "recorded by name alone"),
            ("a ~ icon", replaced("launcher/icon/launcher.ico", "~root/icon.ico"), "LAUNCHER_ICON must be"),
            ("an icon going up", replaced("launcher/icon/launcher.ico", "../icon.ico"), "LAUNCHER_ICON must be"),
            ("an absolute icon", replaced("launcher/icon/launcher.ico", "/etc/icon.ico"), "LAUNCHER_ICON must be"),
            ("a setting twice",
             replaced("setting: LAUNCHER_ICON", "setting: LAUNCHER_DOWNLOAD_ADDRESS=x\nsetting: LAUNCHER_ICON"),
             "given twice"),
            ("settings out of order",
             replaced("setting: LAUNCHER_ICON=launcher/icon/launcher.ico\n", "").replace(
                 "setting: LAUNCHER_DOWNLOAD_ADDRESS", "setting: LAUNCHER_ICON=a.ico\nsetting: LAUNCHER_DOWNLOAD_ADDRESS"),
             "out of the settings' order"),
            ("an output name that is a path",
             replaced("setting: LAUNCHER_ICON", "setting: LAUNCHER_OUTPUT_NAME=../x\nsetting: LAUNCHER_ICON"),
             "LAUNCHER_OUTPUT_NAME must be"),
            ("a date that does not match its words",
             replaced("(2026-12-16 22:41:41 UTC)", "(2026-12-16 22:41:42 UTC)"), "the same date in words"),
            ("an unknown key", replaced("signed: yes", "signed: yes\nnote: trust me"), "does not hold: note"),
            ("a line repeated", replaced("source-tree: clean", "source-tree: clean\nsource-tree: clean"),
             "out of its place or repeated"),
            ("a line out of its place", replaced("architecture: amd64\n", "") .replace(
                "signed: yes", "architecture: amd64\nsigned: yes"), "no signed line before line 7"),
            ("a missing line", replaced("source-tree: clean\n", ""), "no source-tree line"),
            ("a package line that is no package", replaced("package: cmake 3.25.1-1 amd64",
                                                           "package: cmake 3.25.1-1 amd64 extra"),
             "<package> <version> <architecture>"),
            ("packages out of order", replaced("package: cmake 3.25.1-1 amd64\n", "") +
             "package: cmake 3.25.1-1 amd64\n", "out of order"),
            ("a host build with indexes", replaced("build: root debian bookworm", "build: host"),
             "records no package index"),
            ("no line break at the end", text[:-1], "last line"),
            ("a commit that is not one", replaced("a" * 40, "HEAD"), "not a commit"),
        ]
        for label, hostile, phrase in rows:
            with self.subTest(label):
                with self.assertRaises(buildinfo.RecordError) as caught:
                    buildinfo.read(hostile)
                self.assertIn(phrase, str(caught.exception))

    def test_values_out_of_range_are_refused_naming_the_line(self):
        """Each field that becomes a date, a number, a file name or a path:
        a value of its form but out of its range is a RecordError naming
        the line, never a traceback."""
        text = buildinfo.write(genuine())
        host = genuine()
        host.build, host.indexes, host.unpackaged = "host", [], ["/opt/cross/bin/ld"]
        host_text = buildinfo.write(host)

        def replaced(old, new, within=text):
            self.assertIn(old, within)
            return within.replace(old, new, 1)

        entry_date = "entry-date: 1797460901 (2026-12-16 22:41:41 UTC)"
        after_zip = "seconds is after 2107-12-31 23:59:58 UTC, the last date a ZIP's entries can hold"
        icon = "setting: LAUNCHER_ICON=launcher/icon/launcher.ico"
        # CASE, the record, what the refusal says (its line first)
        rows = [
            ("an entry date past the year 9999", replaced(entry_date, "entry-date: 253402300800 (10000-01-01 00:00:00 UTC)"),
             "line 4 (entry-date): 253402300800 " + after_zip),
            ("an entry date of twelve nines", replaced(entry_date, "entry-date: 999999999999 (x)"),
             "line 4 (entry-date): 999999999999 " + after_zip),
            ("an entry date a second after the last a ZIP holds",
             replaced(entry_date, "entry-date: 4354819199 (2107-12-31 23:59:59 UTC)"), "line 4 (entry-date): 4354819199 "),
            ("an index dated February 30th", replaced("2026-12-13T10:19:41Z", "2026-02-30T10:19:41Z"),
             "line 11 (index): 2026-02-30T10:19:41Z is no date of the calendar (day is out of range for month)"),
            ("an index dated in month 13", replaced("2026-12-13T10:19:41Z", "2026-13-01T10:19:41Z"),
             "line 11 (index): 2026-13-01T10:19:41Z is no date of the calendar (month must be in 1..12)"),
            ("an index dated at hour 24", replaced("2026-12-13T10:19:41Z", "2026-12-13T24:00:00Z"),
             "line 11 (index): 2026-12-13T24:00:00Z is no date of the calendar (hour must be in 0..23)"),
            ("an index dated at a leap second", replaced("2026-12-16T20:13:39Z", "2026-12-31T23:59:60Z"),
             "line 12 (index): 2026-12-31T23:59:60Z is no date of the calendar (second must be in 0..59)"),
            ("an index dated in the year 0", replaced("2026-12-13T10:19:41Z", "0000-01-01T00:00:00Z"),
             "line 11 (index): 0000-01-01T00:00:00Z is no date of the calendar (year 0 is out of range)"),
            ("an index dated before Debian", replaced("2026-12-13T10:19:41Z", "1970-01-01T00:00:00Z"),
             "line 11 (index): 1970-01-01T00:00:00Z is outside the dates a package index can have "
             "(1993-08-16 to 9999-12-29)"),
            ("an index dated the last day of 9999, past which a snapshot search cannot look",
             replaced("2026-12-13T10:19:41Z", "9999-12-31T00:00:00Z"), "line 11 (index): 9999-12-31T00:00:00Z is outside"),
            ("a version's epoch past dpkg's", replaced("g++-12 12.2.0", "g++-12 2147483648:12.2.0"),
             "line 15 (package): the version 2147483648:12.2.0-14+deb12u1 has an epoch larger than the 2147483647 "
             "dpkg takes"),
            ("a version's epoch of 5000 digits", replaced("g++-12 12.2.0", "g++-12 %s:12.2.0" % ("9" * 5000)),
             "line 15 (package): the version 9999999999"),
            ("a version part past the version resource's",
             replaced(icon, "setting: LAUNCHER_VERSION=1.65536\n" + icon),
             "line 6 (setting): LAUNCHER_VERSION has a part larger than the 65535 a program's version resource "
             "holds (1.65536)"),
            ("a version part of 5000 digits", replaced(icon, "setting: LAUNCHER_VERSION=%s\n%s" % ("9" * 5000, icon)),
             "line 6 (setting): LAUNCHER_VERSION has a part larger than the 65535"),
            ("an output name longer than its archives' names can be",
             replaced("setting: LAUNCHER_DOWNLOAD_ADDRESS", "setting: LAUNCHER_OUTPUT_NAME=%s\nsetting: "
                      "LAUNCHER_DOWNLOAD_ADDRESS" % ("n" * 201)),
             "line 5 (setting): LAUNCHER_OUTPUT_NAME is 201 bytes, longer than the 200 that keep the archives' "
             "names within the 255 bytes a file name may have"),
            ("an icon path longer than a path may be", replaced(icon, "setting: LAUNCHER_ICON=" + "i/" * 2047 + "ii"),
             "line 6 (setting): LAUNCHER_ICON is a path of 4096 bytes, longer than the 4095 a path may have"),
            ("an unpackaged path longer than a path may be",
             replaced("unpackaged: /opt/cross/bin/ld", "unpackaged: /" + "u" * 4095, host_text),
             "line 15 (unpackaged): a path of 4096 bytes, longer than the 4095 a path may have"),
        ]
        for label, hostile, phrase in rows:
            with self.subTest(label):
                with self.assertRaises(buildinfo.RecordError) as caught:
                    buildinfo.read(hostile)
                self.assertIn(phrase, str(caught.exception))
        # The ends of each range are taken.
        edges = genuine()
        edges.entry_date = buildinfo.LAST_ENTRY_DATE
        edges.indexes = [("bookworm", "1993-08-16T00:00:00Z"), ("bookworm-security", "9999-12-29T23:59:59Z")]
        edges.settings = {"LAUNCHER_OUTPUT_NAME": "n" * 200, "LAUNCHER_VERSION": "65535.0.0.65535"}
        edges.packages = [Package("cmake", "2147483647:3.25.1-1", "amd64")]
        self.assertEqual(buildinfo.read(buildinfo.write(edges)), edges)


class SettingsTest(unittest.TestCase):
    def test_a_release_takes_the_projects_settings_alone(self):
        for name, phrase in (("CMAKE_CXX_FLAGS", "not one of the project's settings"),
                             ("LAUNCHER_SIGN_PASSWORD", "must not be a setting")):
            with self.subTest(name), self.assertRaises(settings.SettingError) as caught:
                settings.setting(name)
            self.assertIn(phrase, str(caught.exception))
        self.assertTrue(settings.setting("LAUNCHER_SIGN_COMMAND").signing)

    def test_values_are_checked_against_their_form(self):
        rows = [("LAUNCHER_VERSION", "2.1.3", True), ("LAUNCHER_VERSION", "2.x", False),
                ("LAUNCHER_OUTPUT_NAME", "Tarvo Launcher", True), ("LAUNCHER_OUTPUT_NAME", "-T", False),
                ("LAUNCHER_OUTPUT_NAME", "a/b", False), ("LAUNCHER_PRODUCT_NAME", "caf\u00e9", False),
                ("LAUNCHER_DOWNLOAD_ADDRESS", "a\nb", False), ("LAUNCHER_ICON", "art/my icon.ico", True),
                ("LAUNCHER_ICON", "art/../x.ico", False), ("LAUNCHER_SIGN_KEY", "pkcs11:token=a;object=b", True)]
        for name, value, accepted in rows:
            with self.subTest(name=name, value=value):
                if accepted:
                    settings.BY_NAME[name].check(value)
                else:
                    self.assertRaises(settings.SettingError, settings.BY_NAME[name].check, value)

    def test_each_build_gets_the_settings_that_reach_it(self):
        values = {"LAUNCHER_ICON": "a.ico", "LAUNCHER_VERSION": "2.0", "LAUNCHER_SIGN_KEY": "k"}
        self.assertEqual(settings.cmake_arguments(values, "native"), ["-DLAUNCHER_VERSION=2.0"])
        self.assertEqual(settings.cmake_arguments(values, "windows"),
                         ["-DLAUNCHER_VERSION=2.0", "-DLAUNCHER_ICON=a.ico"])
        self.assertEqual(settings.parse_definition("LAUNCHER_ICON:FILEPATH=a=b.ico"),
                         ("LAUNCHER_ICON", "a=b.ico"))


if __name__ == "__main__":
    unittest.main()
