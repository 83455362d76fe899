"""Where a build and the making of a root run: what bubblewrap gives the
build, why a machine cannot run it (a plain chroot), and that a making
killed outright leaves no mount on the host and its half-made root swept."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from release import sandbox, scratch

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MOUNTED = "36 29 0:32 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n37 36 0:5 / /proc rw - proc proc rw\n"
# What a plain chroot sees: mounts below its /, none at it.
CHROOTED = "69 28 0:42 / /proc rw,relatime - proc proc rw\n"


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def mount_points():
    with open("/proc/self/mountinfo", encoding="utf-8") as file:
        return [line.split()[4] for line in file]


class RefusalTest(unittest.TestCase):
    """A machine that cannot run the build's namespaces says so in one
    line, with what to do."""

    def test_each_cause_has_its_one_line(self):
        folder = tempfile.mkdtemp()
        mounted, chrooted = write(folder, "mounted", MOUNTED), write(folder, "chrooted", CHROOTED)
        found = lambda name: "/usr/bin/" + name
        cases = [  # mountinfo, which, expected words (None: no refusal)
            (mounted, found, None),
            (mounted, lambda name: None, "apt-get install bubblewrap"),
            (chrooted, found, "/ is not a mount point here"),
            (os.path.join(folder, "absent"), found, "/proc is not mounted here"),
        ]
        for mountinfo, which, words in cases:
            with self.subTest(words=words):
                said = sandbox.refusal(mountinfo, which)
                if words is None:
                    self.assertIsNone(said)
                    continue
                self.assertIn(words, said)
                self.assertNotIn("\n", said)
                if "mount" in words:
                    self.assertIn("enter the chroot with " + sandbox.CHROOT, said)


@unittest.skipUnless(shutil.which("bwrap"), "needs bubblewrap")
class BuildSandboxTest(unittest.TestCase):
    """The build sees the root read-only, no network, no capability, no
    writable /proc/sys, and writes where it is given alone."""

    def test_what_the_build_can_reach(self):
        tree, given = tempfile.mkdtemp(), tempfile.mkdtemp()
        for folder in ("usr", "bin", "lib", "lib64", "src", "tmp", "dev", "proc"):
            os.makedirs(os.path.join(tree, folder), exist_ok=True)
        # The host's own programs, as a root would have its own.
        binds = [("/usr", "/usr"), (given, "/src")]
        for link in ("bin", "lib", "lib64"):
            if os.path.islink("/" + link):
                os.rmdir(os.path.join(tree, link))
                os.symlink(os.readlink("/" + link), os.path.join(tree, link))
        script = ("grep CapEff /proc/self/status; touch /src/written && echo given-writable; "
                  "touch /made 2>/dev/null || echo root-read-only; "
                  "(echo 1 >/proc/sys/vm/drop_caches) 2>/dev/null || echo proc-sys-read-only; "
                  "echo net $(tail -n +3 /proc/net/dev | cut -d: -f1); "
                  "echo pid $$; echo HOME=$HOME; pwd")
        command = sandbox.build_command(tree, binds, {"PATH": "/usr/bin:/bin", "HOME": "/root"}, "/src",
                                        ["sh", "-c", script])
        said = subprocess.run(command, capture_output=True, text=True, env={"PATH": os.environ["PATH"]},
                              check=False)
        self.assertEqual(said.returncode, 0, said.stderr)
        lines = said.stdout.split("\n")
        self.assertEqual(lines[0].split(), ["CapEff:", "0000000000000000"])
        for words in ("given-writable", "root-read-only", "proc-sys-read-only", "HOME=/root", "/src"):
            self.assertIn(words, lines)
        self.assertIn("net lo", lines)  # no interface but loopback
        self.assertIn("pid 2", lines)  # bubblewrap's reaper is 1
        self.assertTrue(os.path.isfile(os.path.join(given, "written")))
        self.assertEqual(os.listdir(os.path.join(tree, "tmp")), [])


# A stand-in for mmdebstrap in root mode: mounts /proc and a tmpfs into the
# tree it makes under TMPDIR, as mmdebstrap does, then works on.
FAKE_MMDEBSTRAP = """#!/bin/sh
set -e
tree=${TMPDIR:-/tmp}/mmdebstrap.standin
mkdir -p "$tree/proc" "$tree/dev/shm"
mount -t proc proc "$tree/proc"
mount -t tmpfs tmpfs "$tree/dev/shm"
touch "$tree/ready"
sleep 600 &
wait
"""
MAKER = """import sys
sys.path.insert(0, sys.argv[1])
from release import root
from release.root import maker
maker.SPACE_NEEDED = 0
maker.make_root(root.Cache(sys.argv[2]), [root.Source("http://mirror.example.org/debian", ["bookworm"])],
                ["cmake"], "amd64", "bookworm", sys.argv[3], check_validity=True)
"""
# The check: the making runs under it, as the rebuild runs under a check.
CHECKER = """import sys
sys.path.insert(0, sys.argv[1])
from release import tools
tools.call([sys.executable, "-I", "-c"] + sys.argv[2:], "the making")
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("bwrap"),
                     "mmdebstrap's root mode: needs root and bubblewrap")
class KilledMakingTest(unittest.TestCase):
    """A check killed outright (SIGKILL) while mmdebstrap mounts into the
    root it makes: nothing of the making runs on, no mount stays on the
    host, and the next making sweeps the half-made root and mmdebstrap's
    own tree."""

    def test_nothing_outlives_a_killed_check(self):
        top = tempfile.mkdtemp()
        programs, cache, temporary = (os.path.join(top, name) for name in ("programs", "cache", "tmp"))
        for folder in (programs, cache, temporary):
            os.makedirs(folder)
        fake = write(programs, "mmdebstrap", FAKE_MMDEBSTRAP)
        os.chmod(fake, 0o755)
        environment = dict(os.environ, PATH=programs + ":" + os.environ["PATH"], TMPDIR=temporary)
        checker = subprocess.Popen([sys.executable, "-I", "-c", CHECKER, TOP, MAKER, TOP, cache,
                                    os.path.join(top, "log")], env=environment)
        deadline = time.monotonic() + 30
        while not glob.glob(os.path.join(temporary, "launcher-root.*", "mmdebstrap.standin", "ready")):
            self.assertIsNone(checker.poll(), "the making ended before the stand-in mounted")
            self.assertLess(time.monotonic(), deadline, "the stand-in never mounted")
            time.sleep(0.1)
        half_made = glob.glob(os.path.join(cache, ".making.*")) + glob.glob(
            os.path.join(temporary, "launcher-root.*"))
        self.assertEqual(len(half_made), 2)
        checker.send_signal(signal.SIGKILL)
        checker.wait()

        def running():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as file:
                        words = file.read().split(b"\0")
                except OSError:
                    continue
                if fake.encode() in words or MAKER.encode() in words:
                    found.append(pid)
            return found

        deadline = time.monotonic() + 10
        while running() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(running(), [], "the making outlived the check")
        self.assertEqual([point for point in mount_points() if point.startswith(top)], [])
        self.assertTrue(os.path.isdir(half_made[0]))

        self.assertTrue(all(os.path.isdir(path) for path in half_made))
        # The next making sweeps what the killed one left.
        self.assertEqual(scratch.sweep(cache, ".making.") + scratch.sweep(temporary, "launcher-root."),
                         half_made)
        shutil.rmtree(top)


if __name__ == "__main__":
    unittest.main()
