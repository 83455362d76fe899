"""Every command in scripts/ answers --help and -h with its usage, and
refuses an argument it does not know, before it does anything: the
programs that would install, build or test are stand-ins here that only
note that they ran."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(CHECKOUT, "scripts")
# What a command does first, whatever it is: install (install-deps.sh asks
# dpkg, then apt), configure or build, enter a namespace, make a root.
DOING = ("dpkg-query", "apt-get", "apt", "sudo", "cmake", "ctest", "ninja", "make", "unshare",
         "timeout", "mmdebstrap", "bwrap", "wine", "hyperfine", "xvfb-run")
# The commands whose plain word is an argument they take: the word they
# must have, beside an unknown option.
TAKES_A_WORD = {"verify-release.sh": "dist"}  # the release folder


def commands():
    """The commands: the files of scripts/ that start as a program does (the
    others are sourced by them)."""
    found = []
    for name in sorted(os.listdir(SCRIPTS)):
        with open(os.path.join(SCRIPTS, name), "rb") as file:
            if name.endswith(".sh") and file.read(2) == b"#!":
                found.append(name)
    return found


class ScriptArgumentsTest(unittest.TestCase):
    def setUp(self):
        self.stand_ins = tempfile.mkdtemp(prefix="launcher-scripts-test.")
        self.ran = os.path.join(self.stand_ins, "ran")
        for program in DOING:
            path = os.path.join(self.stand_ins, program)
            with open(path, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\necho %s >>'%s'\nexit 1\n" % (program, self.ran))
            os.chmod(path, 0o755)

    def tearDown(self):
        shutil.rmtree(self.stand_ins)

    def run_script(self, name, arguments):
        environment = dict(os.environ, PATH=self.stand_ins + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.run(["bash", os.path.join(SCRIPTS, name)] + arguments, capture_output=True,
                              text=True, env=environment, cwd=self.stand_ins, timeout=120)

    def test_help_answers_and_an_unknown_argument_is_refused_before_anything_runs(self):
        for name in commands():
            usage = re.compile(r"^usage: scripts/%s\b" % re.escape(name), re.I | re.M)
            # ARGUMENTS -> status, and whether the usage is on standard output
            rows = [(["--help"], 0, True), (["-h"], 0, True)]
            if name in TAKES_A_WORD:
                rows.append((["--bogus", TAKES_A_WORD[name]], 2, False))
            else:
                rows += [(["--bogus"], 2, False), (["bogus"], 2, False)]
            for arguments, status, on_stdout in rows:
                with self.subTest(script=name, arguments=arguments):
                    done = self.run_script(name, arguments)
                    ran = self.programs_run()
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    if on_stdout:
                        self.assertRegex(done.stdout, usage)
                        self.assertEqual(done.stderr, "")
                    else:
                        self.assertEqual(done.stdout, "")
                        self.assertRegex(done.stderr, usage)
                        self.assertIn("bogus", done.stderr)
                    self.assertEqual(ran, [])

    def programs_run(self):
        """The stand-ins that ran since the last call."""
        if not os.path.exists(self.ran):
            return []
        with open(self.ran, encoding="utf-8") as file:
            ran = sorted(set(file.read().split()))
        os.remove(self.ran)
        return ran


if __name__ == "__main__":
    unittest.main()
