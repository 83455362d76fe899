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
