"""A record naming a commit whose release tools install what a record lists
(those before the root was made from the tools' own request): the checker
reads those tools' request from their source, never running it, and lets
them make only a root that request can bring."""

import os
import shutil
import subprocess
import tempfile
import types
import unittest
from unittest import mock

from release import root, verify
from release.buildinfo import Package, Record

# The shape of release/root.py in tools that take a check's packages from
# the record; anything but these literals is never looked at.
OLDER_ROOT = '''
import os
os.system("touch ran")
DISTRIBUTION = "debian"
SUITE = "bookworm"
BUILD_PACKAGES = ("cmake", "g++")
'''


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder, "-c", "user.name=Test", "-c", "user.email=test@example.org"]
                          + list(arguments), check=True, capture_output=True, text=True).stdout.strip()


def commit_with(folder, root_text):
    """A commit in FOLDER whose release/root.py is ROOT_TEXT (None: none)."""
    os.makedirs(os.path.join(folder, "release"), exist_ok=True)
    path = os.path.join(folder, "release", "root.py")
    if root_text is None:
        with open(os.path.join(folder, "notes.txt"), "w", encoding="utf-8") as file:
            file.write("no tools\n")
        git(folder, "add", "notes.txt")
        if os.path.exists(path):
            git(folder, "rm", "-q", path)
    else:
        with open(path, "w", encoding="utf-8") as file:
            file.write(root_text)
        git(folder, "add", path)
    git(folder, "commit", "-q", "-m", "A commit")
    return git(folder, "rev-parse", "HEAD")


def index_of(*packages):
    """An Index: (name, version, depends) of each package."""
    index = root.Index()
    for name, version, depends in packages:
        index.add({"Package": name, "Version": version, "Architecture": "amd64", "Depends": depends})
    return index


INDEX = index_of(("cmake", "3.25.1-1", "libc6"), ("g++", "4:12.2.0-3", "g++-12"),
                 ("g++-12", "12.2.0-14", "libc6"), ("libc6", "2.36-9", ""),
                 ("openssh-server", "1:9.2p1-2", "libc6"))


def record_of(commit, packages, suite="bookworm"):
    return Record(commit=commit, tree="clean", entry_date=1797460901, settings={}, build="root",
                  distribution="debian", suite=suite, indexes=[(suite, "2026-12-13T10:19:41Z")],
                  architecture=root.host_architecture(),
                  packages=[Package(name, version, "amd64") for name, version in packages])


def own_root_text():
    with open(os.path.join(os.path.dirname(root.__file__), "root.py"), encoding="utf-8") as file:
        return file.read()


GENUINE = [("cmake", "3.25.1-1"), ("g++-12", "12.2.0-14"), ("libc6", "2.36-9")]


class OlderToolsTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="launcher-older-tools-test.")
        self.addCleanup(shutil.rmtree, self.top)
        self.checkout = os.path.join(self.top, "checkout")
        os.makedirs(self.checkout)
        git(self.checkout, "init", "-q")
        patch = mock.patch.object(verify, "CHECKOUT", self.checkout)
        patch.start()
        self.addCleanup(patch.stop)

    def test_the_request_is_read_as_literals_never_run(self):
        own = own_root_text()
        self.assertEqual(root.request_in(own), (root.OWN_REQUEST, True))
        older = root.request_in(OLDER_ROOT)
        self.assertEqual(older, (root.Request("debian", "bookworm", ("cmake", "g++")), False))
        # CASE: release/root.py's text, what the refusal says
        refused = [
            ("not Python", "SUITE = (", "cannot be read"),
            ("a suite worked out", 'DISTRIBUTION = "debian"\nSUITE = "book" + "worm"\nBUILD_PACKAGES = ()',
             "does not set SUITE plainly"),
            ("no packages", 'DISTRIBUTION = "debian"\nSUITE = "bookworm"', "does not set BUILD_PACKAGES plainly"),
            ("a package name that is an option", 'DISTRIBUTION = "debian"\nSUITE = "bookworm"\n'
             'BUILD_PACKAGES = ("--hook=x",)', "in a form this check does not read"),
        ]
        for case, text, words in refused:
            with self.subTest(case):
                with self.assertRaises(root.RootError) as caught:
                    root.request_in(text)
                self.assertIn(words, str(caught.exception))
        self.assertFalse(os.path.exists("ran"))

    def test_older_tools_make_only_what_their_request_brings(self):
        older = commit_with(self.checkout, OLDER_ROOT)
        sources = [root.Source("http://mirror.example.org/debian", ["bookworm"], ["main"], {})]
        # CASE: the record's packages and suite, the verdict (None: the
        # older tools may go on, given the sources checked)
        cases = [
            ("the genuine list", GENUINE, "bookworm", None),
            ("a daemon added", GENUINE + [("openssh-server", "1:9.2p1-2")], "bookworm",
             "not verified: its BUILDINFO names a root that commit %s does not make: BUILDINFO names the "
             "package openssh-server 1:9.2p1-2 (amd64), which the commit's release tools do not ask for "
             "(cmake, g++ and the essential packages)" % older[:12]),
            ("another suite", GENUINE, "trixie",
             "not verified: its BUILDINFO names a root that commit %s does not make: BUILDINFO names the "
             "suite debian trixie, and the commit's release tools build in debian bookworm" % older[:12]),
            ("a version no source has", [("cmake", "3.25.1-99")], "bookworm",
             "cannot verify: the recorded root cannot be made here: no package source has the recorded "
             "versions: this machine's sources: the package source does not have these recorded "
             "versions: cmake 3.25.1-99 (amd64)"),
        ]
        for case, packages, suite, verdict in cases:
            with self.subTest(case), \
                    mock.patch.object(root, "host_sources", return_value=sources), \
                    mock.patch.object(root, "read_index", return_value=INDEX) as read_index, \
                    mock.patch.object(root, "snapshot_sources", side_effect=root.RootError("no snapshot here")):
                check = verify.Check(types.SimpleNamespace(sources=None), lambda line: None, None)
                record = record_of(older, packages, suite)
                try:
                    chosen = check.older_tools_sources(record)
                    said = None
                except verify.NotVerified as refusal:
                    said, chosen = "not verified: " + refusal.args[0], None
                except verify.Cannot as refusal:
                    said, chosen = "cannot verify: " + refusal.args[0], None
                if verdict is None:
                    self.assertIsNone(said)
                    self.assertEqual(chosen, sources)
                else:
                    self.assertIsNotNone(said, case)
                    self.assertTrue(said.startswith(verdict), said)
                self.assertLessEqual(read_index.call_count, 1)

    def test_which_tools_are_checked_here(self):
        own = own_root_text()
        cases = [
            ("tools that refuse such a record themselves", own, None),
            ("older tools", OLDER_ROOT, root.Request("debian", "bookworm", ("cmake", "g++"))),
        ]
        for case, text, wanted in cases:
            with self.subTest(case):
                commit = commit_with(self.checkout, text)
                self.assertEqual(verify.older_tools_request(record_of(commit, GENUINE)), wanted)
        with self.subTest("a commit without release tools"):
            commit = commit_with(self.checkout, None)
            with self.assertRaises(verify.Cannot) as caught:
                verify.older_tools_request(record_of(commit, GENUINE))
            self.assertIn("holds no release/root.py", caught.exception.args[0])


if __name__ == "__main__":
    unittest.main()
