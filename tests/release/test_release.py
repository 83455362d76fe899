"""What release.sh decides before it builds: the checkout's state, whether
a stranger could fetch the commit, whether the release folder's release may
be replaced; what its commands tell a deployer who asks; and what a release
tells the deployer when it ends or fails."""

import contextlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from release import build, buildinfo, cli, make
from tests.release.test_buildinfo import genuine
from tests.support.doc_quotes import check_quote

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
                self.assertEqual(make.source_state(source, own)[:2], (commit, state))

    def test_a_cache_reached_through_a_link_and_a_changed_file(self):
        with tempfile.TemporaryDirectory() as top:
            source = os.path.join(top, "checkout")
            commit = repository(source)
            os.makedirs(os.path.join(top, "cache"))
            os.makedirs(os.path.join(source, "home"))
            os.symlink(os.path.join(top, "cache"), os.path.join(source, "home", "cache"))
            own = [os.path.join(source, "home", "cache", "launcher-release")]
            self.assertEqual(make.source_state(source, own), (commit, "modified", ("home/",)))
            own.append(os.path.join(source, "home", "cache"))
            self.assertEqual(make.source_state(source, own), (commit, "clean", ()))
            # A tracked file counts, even in a folder the tools write to
            # (a --dist that names one of the project's).
            own.append(os.path.join(source, "tracked.txt"))
            with open(os.path.join(source, "tracked.txt"), "a", encoding="utf-8") as file:
                file.write("changed\n")
            self.assertEqual(make.source_state(source, own), (commit, "modified", ("tracked.txt",)))

    def test_the_changes_are_named_as_git_names_them(self):
        with tempfile.TemporaryDirectory() as top:
            source = os.path.join(top, "checkout")
            repository(source)
            for name in ("second.txt", "third.txt"):
                with open(os.path.join(source, name), "w", encoding="utf-8") as file:
                    file.write(name)
            git(source, "add", "second.txt", "third.txt")
            git(source, "commit", "-q", "-m", "Second")
            git(source, "mv", "second.txt", "renamed.txt")  # by its new name, once
            os.remove(os.path.join(source, "third.txt"))
            for name in ("new \x1b[31m\nname.txt", "a folder/inside.txt"):
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                with open(os.path.join(source, name), "w", encoding="utf-8") as file:
                    file.write("x")
            self.assertEqual(make.source_state(source).changes,
                             ("renamed.txt", "third.txt", "a folder/", "new \x1b[31m\nname.txt"))


class FetchNoteTest(unittest.TestCase):
    """What a release says of whether a stranger could fetch its commit.
    Git records no tag's remote, so a tag is a condition to name, never
    proof: a tag fetched from the remote and one made here read alike."""

    def test_a_remote_branch_silences_it_a_tag_makes_it_a_condition(self):
        with tempfile.TemporaryDirectory() as top:
            origin = os.path.join(top, "origin")
            published = repository(origin)
            git(origin, "checkout", "-q", "-b", "side")
            git(origin, "commit", "-q", "--allow-empty", "-m", "Tagged alone")
            tagged = git(origin, "rev-parse", "HEAD")
            git(origin, "tag", "v0.9.0")
            git(origin, "checkout", "-q", "-")
            git(origin, "branch", "-q", "-D", "side")  # the tag alone holds it
            clone = os.path.join(top, "clone")
            subprocess.run(["git", "clone", "-q", origin, clone], check=True)
            git(clone, "commit", "-q", "--allow-empty", "-m", "Not pushed")
            local = git(clone, "rev-parse", "HEAD")

            self.assertIsNone(make.fetch_note(clone, published))
            self.assertEqual(make.fetch_note(clone, local),
                             "Commit %s is on no remote branch and in no tag, so a stranger could not "
                             "fetch it to check this release: push it before you publish the release."
                             % local)
            condition = ("Commit %s is on no remote branch; the tag \"v0.9.0\" holds it, so a "
                         "stranger can fetch it only if a remote has that tag: if it is not pushed "
                         "yet, push it (git push origin v0.9.0) before you publish the release.")
            self.assertEqual(make.fetch_note(clone, tagged), condition % tagged)
            check_quote(self, "release-end-tagged", make.fetch_note(clone, tagged), {"1165b25a": tagged[:8]})
            git(clone, "tag", "v0.9.0", local, "-f")
            git(clone, "tag", "v1.0.0-rc1", local)
            self.assertIn("; each of the tags \"v0.9.0\", \"v1.0.0-rc1\" holds it",
                          make.fetch_note(clone, local))
            git(clone, "remote", "add", "mirror", origin)  # which remote is not ours to guess
            self.assertIn("(git push REMOTE v0.9.0)", make.fetch_note(clone, local))


# A project that configures, builds and installs as the launcher's does, in
# seconds: both presets, the launcher's own plain-http warning, a program
# that is a short text.
TINY_PRESETS = {
    "version": 3,
    "configurePresets": [
        {"name": preset, "binaryDir": "${sourceDir}/build/" + preset, "generator": "Ninja",
         "cacheVariables": {"SUFFIX": suffix}}
        for preset, suffix in (("release-windows", ".exe"), ("release-native", ""))],
    "buildPresets": [{"name": preset, "configurePreset": preset}
                     for preset in ("release-windows", "release-native")],
}
TINY_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
set(LAUNCHER_DOWNLOAD_ADDRESS "https://cdn.example.org/b.zip" CACHE STRING "")
set(LAUNCHER_OUTPUT_NAME launcher CACHE STRING "")
set(LAUNCHER_VERSION 1.0.0 CACHE STRING "")
include(cmake/LauncherSetting.cmake)
launcher_warn_on_plain_http("${LAUNCHER_DOWNLOAD_ADDRESS}")
file(WRITE "${PROJECT_BINARY_DIR}/program" "opens ${LAUNCHER_DOWNLOAD_ADDRESS}\\n")
install(PROGRAMS "${PROJECT_BINARY_DIR}/program" DESTINATION . RENAME "${LAUNCHER_OUTPUT_NAME}${SUFFIX}")
"""


class TinyHost(build.Host):
    def record(self, record):
        record.build, record.architecture = "host", "amd64"
        record.packages = [buildinfo.Package("cmake", "3.25.1-1", "amd64")]


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "no cmake or ninja here")
class ReleaseEndTest(unittest.TestCase):
    """make.release of a tiny project, configured and built on this machine:
    what the deployer reads at the end, and a failure that leaves the
    release folder as it was."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="launcher-release-test.")
        self.addCleanup(shutil.rmtree, self.top)
        self.source = os.path.join(self.top, "checkout")
        repository(self.source)
        os.makedirs(os.path.join(self.source, "cmake"))
        shutil.copy(os.path.join(CHECKOUT, "cmake", "LauncherSetting.cmake"), os.path.join(self.source, "cmake"))
        with open(os.path.join(self.source, "CMakePresets.json"), "w", encoding="utf-8") as file:
            json.dump(TINY_PRESETS, file)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write(TINY_PROJECT)
        with open(os.path.join(self.source, ".gitignore"), "w", encoding="utf-8") as file:
            file.write("/build/\n")
        git(self.source, "add", ".")
        git(self.source, "commit", "-q", "-m", "Tiny project")
        self.commit = git(self.source, "rev-parse", "HEAD")
        self.dist = os.path.join(self.top, "dist")

    def release(self, values, signing_values=None, force=False):
        state = make.source_state(self.source)
        said = []
        make.release(self.source, TinyHost(self.source), values, signing_values or {}, self.dist, force,
                     state, say=said.append)
        return said

    def test_the_end_names_each_file_configure_s_warnings_and_an_unsigned_program(self):
        said = self.release({"LAUNCHER_DOWNLOAD_ADDRESS": "http://cdn.studio.example/tarvo2_beta.zip"})
        names = sorted(os.listdir(self.dist))
        self.assertEqual(names, ["BUILDINFO", "SHA256SUMS", "launcher-1.0.0-linux-x86_64.tar.gz",
                                 "launcher-1.0.0-win64.zip"])
        for name in names:
            path = os.path.join(self.dist, name)
            self.assertIn("  %-48s %9d bytes  sha256 %s" % (name, os.path.getsize(path), make.sha256(path)),
                          said)
        notes = said[said.index("", said.index("Wrote %s:" % self.dist)) + 1:]
        self.assertEqual(notes[0], (
            "Configure warned (both programs): LAUNCHER_DOWNLOAD_ADDRESS "
            "\"http://cdn.studio.example/tarvo2_beta.zip\" is plain http: on cdn.studio.example. "
            "Chromium-based browsers (Chrome, Edge and most others) block such a download as "
            "\"Insecure download blocked\" until the player chooses Keep, then \"Download insecure "
            "file\". An https: address on a server with a valid certificate avoids it."))
        self.assertEqual(notes[1], (
            "The Windows program is unsigned: Windows tells players that its publisher is unknown and "
            "may hold it back (\"Windows protected your PC\"), and a check of this release says "
            "\"signed by: nobody\". To sign it, see docs/signing.md."))
        self.assertTrue(notes[2].startswith("Commit %s is on no remote branch and in no tag" % self.commit))
        self.assertEqual(len(notes), 3, notes)

        said = self.release({})  # https: configure is silent
        self.assertEqual([line for line in said if "warned" in line], [])

    def test_a_failed_signing_leaves_the_release_folder_as_it_was(self):
        os.makedirs(self.dist)
        with open(os.path.join(self.dist, "notes.txt"), "w", encoding="utf-8") as file:
            file.write("kept\n")
        signer = os.path.join(self.top, "sign")
        with open(signer, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\necho the token is not plugged in >&2\nexit 3\n")
        os.chmod(signer, 0o755)
        with self.assertRaises(make.ReleaseError) as failed:
            self.release({}, {"LAUNCHER_SIGN_COMMAND": signer + " %1"}, force=True)
        message = str(failed.exception)
        self.assertRegex(message, r"^could not sign \".*/launcher\.exe\", so it was removed: .*the token "
                                  r"is not plugged in")
        self.assertTrue(message.endswith(
            "\nNo release was written: %s is as it was (what was being signed was a copy in a "
            "temporary folder, now removed)." % self.dist), message)
        self.assertEqual(os.listdir(self.dist), ["notes.txt"])
        # Made, the release replaces what --force was given to empty.
        self.release({}, force=True)
        self.assertNotIn("notes.txt", os.listdir(self.dist))


class ClosingNotesTest(unittest.TestCase):
    def test_each_note_and_when_it_is_said(self):
        from release import signing

        unsigned, by_command = signing.Signer(), signing.Signer(command="sign %1")
        signed = signing.Signer(cert="signer.pem", key="signer.key")
        changes = tuple("file %d" % number for number in range(6)) + ("\x1b]0;title\x07",)
        one_program = build.ConfigureWarning("a warning\x1b[2J of the Windows build", ["the Windows program"])
        # CASE: (state, signer, warnings, fetch note) -> the notes, each by its start
        cases = [
            ("a clean checkout, signed, pushed", (make.State("a" * 40, "clean"), signed, [], None), []),
            ("one program's warning, escaped", (make.State("a" * 40, "clean"), signed, [one_program], None),
             ["Configure warned (the Windows program): a warning\\x1b[2J of the Windows build"]),
            ("unsigned", (make.State("a" * 40, "clean"), unsigned, [], None),
             ["The Windows program is unsigned: "]),
            ("signed by a command", (make.State("a" * 40, "clean"), by_command, [], None),
             ["SHA256SUMS is left unsigned: the signing command signs programs alone."]),
            ("not pushed", (make.State("a" * 40, "clean"), signed, [], "Commit aaa is on no remote branch"),
             ["Commit aaa is on no remote branch"]),
            ("no checkout", (make.State("none", "modified"), signed, [], None),
             ["Not built from a git checkout: BUILDINFO names no commit"]),
            ("changes: the first five, escaped, then how many more",
             (make.State("a" * 40, "modified", changes), signed, [], None),
             ["The checkout has changes that are not committed (\"file 0\", \"file 1\", \"file 2\", "
              "\"file 3\", \"file 4\" and 2 more): BUILDINFO says so, and this release cannot be "
              "rebuilt from commit %s to check it." % ("a" * 40)]),
            ("one change", (make.State("a" * 40, "modified", ("\x1b]0;title\x07",)), signed, [], None),
             ["The checkout has changes that are not committed (\"\\x1b]0;title\\x07\"): "]),
        ]
        for label, arguments, starts in cases:
            with self.subTest(label):
                notes = make.closing_notes(*arguments)
                self.assertEqual(len(notes), len(starts), notes)
                for note, start in zip(notes, starts):
                    self.assertTrue(note.startswith(start), note)


class ConfigureWarningsTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("cmake"), "no cmake here")
    def test_each_warning_cmake_prints_on_one_line(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "CMakeLists.txt"), "w", encoding="utf-8") as file:
                file.write("cmake_minimum_required(VERSION 3.25)\nproject(x NONE)\n"
                           "message(STATUS \"not a warning\")\n"
                           "message(WARNING \"first paragraph, long enough that CMake wraps it over more "
                           "than one line of its output.\\n\\nsecond paragraph\")\n"
                           "message(WARNING \"first paragraph, long enough that CMake wraps it over more "
                           "than one line of its output.\\n\\nsecond paragraph\")\n"
                           "message(AUTHOR_WARNING \"for the project's developers\")\n"
                           "message(DEPRECATION \"deprecated\")\n")
            configured = subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "b"),
                                         "-DUNUSED_SETTING=1"], capture_output=True, text=True, check=True)
        self.assertEqual(build.configure_warnings(configured.stdout + configured.stderr), [
            "first paragraph, long enough that CMake wraps it over more than one line of its output. "
            "second paragraph",
            "for the project's developers", "deprecated",
            "Manually-specified variables were not used by the project: UNUSED_SETTING"])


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
        for parser, quote in ((cli.release_parser(), "release-usage"), (cli.verify_parser(), "check-usage")):
            with self.subTest(parser.prog):
                output = io.StringIO()
                with contextlib.redirect_stdout(output), self.assertRaises(SystemExit) as done:
                    parser.parse_args(["--help"])
                self.assertEqual(done.exception.code, 0)
                check_quote(self, quote, output.getvalue())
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
