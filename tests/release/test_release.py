"""What release.sh decides before it builds: the checkout's state, whether
a stranger could fetch the commit, whether the release folder's release may
be replaced; and what its commands tell a deployer who asks."""

import contextlib
import io
import os
import subprocess
import tempfile
import unittest

from release import buildinfo, cli, make
from tests.release.test_buildinfo import genuine

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder, "-c", "user.name=Release test",
                           "-c", "user.email=release-test@localhost.invalid", *arguments],
                          capture_output=True, check=True, text=True).stdout.strip()


def repository(folder):
    """A git checkout of one commit, in FOLDER; its commit."""
    os.makedirs(folder)
    git(folder, "init", "-q")
    with open(os.path.join(folder, "tracked.txt"), "w", encoding="utf-8") as file:
        file.write("tracked\n")
    git(folder, "add", "tracked.txt")
    git(folder, "commit", "-q", "-m", "First")
    return git(folder, "rev-parse", "HEAD")


class SourceStateTest(unittest.TestCase):
    def test_the_tools_own_folders_inside_the_checkout_do_not_count(self):
        # HOME inside the checkout, as some CI runners set: the root cache
        # lands there; so may the release folder. What else is there does.
        # CASE: (files made, whether the tools own them), state
        cases = [
            ("nothing", [], "clean"),
            ("the cache, the release and build folders", [
                "home/.cache/launcher-release/roots/key/tree/usr/bin/cmake",
                "out/release/SHA256SUMS", "build/release.log"], "clean"),
            ("a file of the deployer's beside them", [
                "home/.cache/launcher-release/roots/key/complete", "home/notes.txt"], "modified"),
            ("a folder that only starts like the cache's", ["home/.cache/launcher-release-old/x"],
             "modified"),
        ]
        for label, files, state in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                source = os.path.join(top, "checkout")
                commit = repository(source)
                for name in files:
                    path = os.path.join(source, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as file:
                        file.write("x\n")
                own = [os.path.join(source, "home/.cache/launcher-release"),
                       os.path.join(source, "out/release"), os.path.join(source, "build"),
                       os.path.join(top, "elsewhere")]
                self.assertEqual(make.source_state(source, own), (commit, state))

    def test_a_cache_reached_through_a_link_and_a_changed_file(self):
        with tempfile.TemporaryDirectory() as top:
            source = os.path.join(top, "checkout")
            commit = repository(source)
            os.makedirs(os.path.join(top, "cache"))
            os.makedirs(os.path.join(source, "home"))
            os.symlink(os.path.join(top, "cache"), os.path.join(source, "home", "cache"))
            own = [os.path.join(source, "home", "cache", "launcher-release")]
            self.assertEqual(make.source_state(source, own), (commit, "modified"))
            own.append(os.path.join(source, "home", "cache"))
            self.assertEqual(make.source_state(source, own), (commit, "clean"))
            # A tracked file counts, even in a folder the tools write to
            # (a --dist that names one of the project's).
            own.append(os.path.join(source, "tracked.txt"))
            with open(os.path.join(source, "tracked.txt"), "a", encoding="utf-8") as file:
                file.write("changed\n")
            self.assertEqual(make.source_state(source, own), (commit, "modified"))


class RemoteBranchTest(unittest.TestCase):
    def test_only_a_commit_some_remote_branch_holds_can_be_fetched(self):
        with tempfile.TemporaryDirectory() as top:
            published = repository(os.path.join(top, "origin"))
            clone = os.path.join(top, "clone")
            subprocess.run(["git", "clone", "-q", os.path.join(top, "origin"), clone], check=True)
            git(clone, "commit", "-q", "--allow-empty", "-m", "Not pushed")
            local = git(clone, "rev-parse", "HEAD")
            self.assertNotEqual(make.remote_branches_holding(clone, published), [])
            self.assertEqual(make.remote_branches_holding(clone, local), [])
            git(clone, "tag", "v1")  # a local tag is not published either
            self.assertEqual(make.remote_branches_holding(clone, local), [])


class ReplacementTest(unittest.TestCase):
    """A release folder that holds a release is refused to a release made
    otherwise; the same release made again may replace it."""

    def refusal(self, held, planned, files=("BUILDINFO",)):
        with tempfile.TemporaryDirectory() as dist:
            for name in files:
                with open(os.path.join(dist, name), "w", encoding="utf-8") as file:
                    file.write(buildinfo.write(held) if name == "BUILDINFO" else "x")
            return make.replacement_refusal(dist, planned)

    def test_only_what_the_release_was_made_of_and_with_counts(self):
        # What the root held (indexes, packages) is not chosen: a rerun in a
        # newer root may replace the release.
        newer_root = genuine()
        newer_root.indexes = [("bookworm", "2027-01-01T00:00:00Z")]
        newer_root.packages = newer_root.packages[:1]
        self.assertIsNone(self.refusal(genuine(), newer_root))

        # CASE: change to the planned release -> the lines named, there and now
        def address(record):
            record.settings["LAUNCHER_DOWNLOAD_ADDRESS"] = "https://other.example.org/b.zip"

        def commit(record):
            record.commit = "b" * 40

        def unsigned(record):
            record.signed, record.signing_settings = False, []

        def on_host(record):
            record.build = "host"

        def date(record):
            record.entry_date += 1

        cases = [
            ("another address", address,
             ["there: setting: LAUNCHER_DOWNLOAD_ADDRESS=https://cdn.example.org/b.zip",
              "now:   setting: LAUNCHER_DOWNLOAD_ADDRESS=https://other.example.org/b.zip"]),
            ("another commit", commit, ["there: source-commit: " + "a" * 40]),
            ("unsigned", unsigned, ["now:   signed: no", "there: signing-setting: LAUNCHER_SIGN_KEY"]),
            ("built on the host", on_host, ["now:   build: host"]),
            ("another entry date", date, ["now:   entry-date: 1797460902"]),
        ]
        for label, change, lines in cases:
            with self.subTest(label):
                planned = genuine()
                change(planned)
                said = self.refusal(genuine(), planned)
                self.assertRegex(said, r"^.* holds a release made otherwise, which this one would replace:\n")
                self.assertTrue(said.endswith("\nGive another --dist, or run again with --force to "
                                              "replace it."), said)
                for line in lines:
                    self.assertIn("\n    " + line, said)

    def test_release_files_without_a_record_it_reads_are_not_replaced(self):
        self.assertIn("it holds SHA256SUMS, launcher-1.0.0-win64.zip, but no BUILDINFO",
                      self.refusal(genuine(), genuine(), files=("launcher-1.0.0-win64.zip", "SHA256SUMS")))
        with tempfile.TemporaryDirectory() as dist:
            with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
                file.write("source-commit: none\n")
            self.assertIn("its BUILDINFO cannot be read: its first line is not \"format: 2\"",
                          make.replacement_refusal(dist, genuine()))
        # No release there: other files are release.sh's own refusal.
        self.assertIsNone(self.refusal(genuine(), genuine(), files=("notes.txt",)))
        self.assertIsNone(make.replacement_refusal("/nonexistent/dist", genuine()))


class CommandsTest(unittest.TestCase):
    def test_help_describes_each_option_on_its_line(self):
        for parser in (cli.release_parser(), cli.verify_parser()):
            with self.subTest(parser.prog):
                output = io.StringIO()
                with contextlib.redirect_stdout(output), self.assertRaises(SystemExit) as done:
                    parser.parse_args(["--help"])
                self.assertEqual(done.exception.code, 0)
                lines = output.getvalue().splitlines()
                for action in parser._actions:  # pylint: disable=protected-access
                    name = action.option_strings[-1] if action.option_strings else action.metavar
                    line = next((line for line in lines if line.strip().startswith(
                        (name + " ", name + ",", "-h, " + name))), None)
                    self.assertIsNotNone(line, "%s is not in the help" % name)
                    self.assertTrue(action.help and line.endswith(action.help),
                                    "%s is not described on its line: %r" % (name, line))

    @unittest.skipUnless(os.path.isdir(os.path.join(CHECKOUT, ".git")) or
                         os.path.isfile(os.path.join(CHECKOUT, ".git")), "not a git checkout")
    def test_the_user_commands_are_executable_in_git(self):
        for script in ("scripts/release.sh", "scripts/verify-release.sh"):
            with self.subTest(script):
                mode = git(CHECKOUT, "ls-files", "--stage", "--", script).split(" ")[0]
                self.assertEqual(mode, "100755")


if __name__ == "__main__":
    unittest.main()
