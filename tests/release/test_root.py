"""Where a root's packages come from, and what is read back from a root:
the host's sources narrowed to Debian's suite, a sources file in either
form, the snapshot of a recorded index, the packages and indexes a root
holds."""

import datetime
import os
import tempfile
import unittest

from release import root
from release.buildinfo import Package

HOST_DEB822 = """Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp

Types: deb deb-src
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.pgp
"""
THIRD_PARTY = "deb [signed-by=/usr/share/keyrings/cloud.gpg] https://packages.cloud.google.com/apt cloud-sdk-bookworm main\n"


def etc_with(files):
    folder = tempfile.mkdtemp()
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    return folder


class SourcesTest(unittest.TestCase):
    def test_the_hosts_debian_mirrors_with_the_projects_suite(self):
        etc = etc_with({"os-release": 'ID=debian\nVERSION_CODENAME=trixie\n',
                        "apt/sources.list.d/debian.sources": HOST_DEB822,
                        "apt/sources.list.d/cloud.list": THIRD_PARTY})
        found = root.host_sources("bookworm", etc)
        self.assertEqual([(s.uri, s.suites, s.components) for s in found], [
            ("http://deb.debian.org/debian", ["bookworm", "bookworm-updates"], ["main"]),
            ("http://deb.debian.org/debian-security", ["bookworm-security"], ["main"])])
        self.assertEqual(found[0].options, {"Signed-By": "/usr/share/keyrings/debian-archive-keyring.pgp"})

    def test_a_host_that_is_not_debian_gets_the_documented_default(self):
        etc = etc_with({"os-release": 'ID="fedora"\n', "apt/sources.list": THIRD_PARTY})
        self.assertEqual([s.uri for s in root.host_sources("bookworm", etc)],
                         [root.DEFAULT_MIRROR, root.DEFAULT_SECURITY])

    def test_one_line_and_deb822_files_read_alike(self):
        one_line = ("# a mirror\ndeb [check-valid-until=no] http://mirror.example/debian bookworm main\n"
                    "deb-src http://mirror.example/debian bookworm main\n")
        deb822 = ("Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\nComponents: main\n"
                  "Check-Valid-Until: no\n")
        for text in (one_line, deb822):
            with self.subTest(text=text):
                (source,) = root.parse_sources(text, "sources")
                self.assertEqual((source.uri, source.suites, source.components, source.options),
                                 ("http://mirror.example/debian", ["bookworm"], ["main"],
                                  {"Check-Valid-Until": "no"}))
        for hostile in ("deb file:///x;rm -rf / bookworm main\n", "deb notauri bookworm main\n",
                        "this is no source\n"):
            with self.subTest(hostile=hostile), self.assertRaises(root.RootError):
                root.parse_sources(hostile, "sources")

    def test_the_snapshot_whose_index_has_the_recorded_date(self):
        # Runs at 03:00 and 09:30; the index dated 08:15 arrives with the second.
        runs = {datetime.datetime(2026, 12, 13, 3, 0, tzinfo=datetime.timezone.utc): "Sun, 13 Dec 2026 02:14:00 UTC",
                datetime.datetime(2026, 12, 13, 9, 30, tzinfo=datetime.timezone.utc): "Sun, 13 Dec 2026 08:15:00 UTC"}
        asked = []

        def fetch(url):
            asked.append(url)
            stamp = datetime.datetime.strptime(url.split("/")[5], "%Y%m%dT%H%M%SZ").replace(
                tzinfo=datetime.timezone.utc)
            latest = max(run for run in runs if run <= stamp)
            return ("Origin: Debian\nDate: %s\n" % runs[latest]).encode()

        self.assertEqual(root.snapshot_stamp("debian", "bookworm", "2026-12-13T08:15:00Z", fetch),
                         "20261213T094500Z")
        self.assertTrue(asked[0].startswith("http://snapshot.debian.org/archive/debian/20261213T081500Z/"))
        with self.assertRaises(root.RootError):
            root.snapshot_stamp("debian", "bookworm", "2026-12-13T05:00:00Z", fetch)


class RootContentsTest(unittest.TestCase):
    def test_packages_and_indexes_read_from_a_root(self):
        tree = etc_with({
            "var/lib/dpkg/status": "Package: cmake\nStatus: install ok installed\nVersion: 3.25.1-1\n"
                                   "Architecture: amd64\n\nPackage: tzdata\nStatus: install ok installed\n"
                                   "Architecture: all\nVersion: 2025b-0+deb12u2\n",
            "var/lib/apt/lists/deb.debian.org_debian_dists_bookworm_InRelease":
                "Suite: oldstable\nCodename: bookworm\nDate: Sat, 11 Jul 2026 10:16:37 UTC\n"})
        packages = root.installed_packages(tree)
        self.assertEqual(packages, [Package("cmake", "3.25.1-1", "amd64"), Package("tzdata", "2025b-0+deb12u2", "all")])
        self.assertEqual(root.read_indexes(tree), [("bookworm", "2026-07-11T10:16:37Z")])
        self.assertEqual(root.mismatch(packages, [Package("cmake", "3.25.1-2", "amd64")]), [
            "cmake (amd64): 3.25.1-2 recorded, 3.25.1-1 in the root",
            "tzdata (all): 2025b-0+deb12u2 in the root, not recorded"])
        self.assertEqual(root.packages_key("bookworm", packages), root.packages_key("bookworm", packages[::-1]))

    def test_a_package_caught_mid_upgrade_is_refused(self):
        tree = etc_with({"var/lib/dpkg/status": "Package: zip\nStatus: install ok unpacked\nVersion: 3.0-13\nArchitecture: amd64\n"})
        with self.assertRaises(root.RootError) as caught:
            root.installed_packages(tree)
        self.assertIn("zip is install ok unpacked", str(caught.exception))


class PreflightTest(unittest.TestCase):
    """What stops a root from being made is said before anything starts."""

    def fake_programs(self, **scripts):
        folder = tempfile.mkdtemp()
        for name, body in scripts.items():
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        return folder

    def refusal(self, path, euid=0, space=None):
        saved = os.environ["PATH"], root.os.geteuid, root.SPACE_NEEDED
        os.environ["PATH"] = path
        root.os.geteuid = lambda: euid
        if space is not None:
            root.SPACE_NEEDED = space
        try:
            root.preflight(tempfile.mkdtemp())
        except root.RootError as error:
            return str(error)
        finally:
            os.environ["PATH"], root.os.geteuid, root.SPACE_NEEDED = saved
        return None

    def test_each_cause_is_named(self):
        programs = self.fake_programs(mmdebstrap="exit 0", bwrap="exit 0",
                                      unshare="echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1")
        without = self.fake_programs()
        self.assertIn("mmdebstrap is not installed", self.refusal(without))
        self.assertIn("--on-host", self.refusal(without))
        refusal = self.refusal(programs, euid=1000)
        self.assertIn("you are not root, and this machine does not let you make a user namespace", refusal)
        self.assertIn("Operation not permitted", refusal)
        self.assertIn("making a root takes about", self.refusal(programs, space=1 << 60))
        self.assertIsNone(self.refusal(programs))


if __name__ == "__main__":
    unittest.main()
