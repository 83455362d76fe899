"""Every program the tools start: clean, under the run's one deadline, and
dead with the tools however they end, with all it started; and the work
folders of runs killed outright, swept by the next run alone."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from release import scratch, tools
from tests.support.doc_quotes import check_quote

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A program that leaves a grandchild behind, detached from it (its own
# session, its parent gone), which records its pid and sleeps on.
LEAVES_A_GRANDCHILD = r'''
import os, sys, time
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        with open(sys.argv[1], "w") as file:
            file.write(str(os.getpid()))
        time.sleep(300)
    os._exit(0)
for _ in range(500):
    if os.path.exists(sys.argv[1]) and os.path.getsize(sys.argv[1]):
        break
    time.sleep(0.01)
if len(sys.argv) > 2:
    time.sleep(float(sys.argv[2]))
'''


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def wait_until(condition, seconds):
    ends = time.monotonic() + seconds
    while not condition() and time.monotonic() < ends:
        time.sleep(0.02)
    return condition()


def grandchild_of(path):
    assert wait_until(lambda: os.path.exists(path) and os.path.getsize(path), 10), "no grandchild started"
    with open(path, encoding="ascii") as file:
        return int(file.read())


class ChildTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(tools.set_deadline, tools.DEFAULT_DEADLINE)
        self.pid_file = os.path.join(self.folder.name, "pid")

    def test_a_program_starts_clean(self):
        # What this process ignores, blocks and holds open stays here.
        held = os.open(self.folder.name, os.O_RDONLY)
        os.set_inheritable(held, True)
        self.addCleanup(os.close, held)
        old = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        self.addCleanup(signal.signal, signal.SIGHUP, old)
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
        self.addCleanup(signal.pthread_sigmask, signal.SIG_UNBLOCK, [signal.SIGUSR1])
        said = tools.run(["sh", "-c", 'grep -E "^Sig(Ign|Blk)" /proc/$$/status; pwd; ls /proc/$$/fd'],
                         "reading its start state").decode()
        lines = said.split()
        self.assertEqual(lines[:4], ["SigBlk:", "0000000000000000", "SigIgn:", "0000000000000000"], said)
        self.assertEqual(lines[4], "/")
        # The shell's three standard descriptors alone.
        self.assertEqual(sorted(lines[5:]), ["0", "1", "2"], said)

    def test_nothing_a_program_started_outlives_it(self):
        tools.run([sys.executable, "-c", LEAVES_A_GRANDCHILD, self.pid_file], "leaving a grandchild")
        grandchild = grandchild_of(self.pid_file)
        self.assertFalse(alive(grandchild), "the detached grandchild lives on")

    def test_the_deadline_and_a_bound_end_a_program_and_all_it_started(self):
        # CASE: (how it is bounded, the words of the failure)
        cases = [
            ("the run's deadline", 1, None,
             "did not end within 1 s, the deadline of the whole run (--deadline SECONDS gives another)"),
            ("the caller's bound", 100, 1, "did not end within 1 s while waiting"),
        ]
        for label, deadline, bound, words in cases:
            with self.subTest(label):
                if os.path.exists(self.pid_file):
                    os.remove(self.pid_file)
                tools.set_deadline(deadline)
                started = time.monotonic()
                with self.assertRaises(tools.TimedOut) as caught:
                    tools.run([sys.executable, "-c", LEAVES_A_GRANDCHILD, self.pid_file, "300"], "waiting",
                              timeout=bound)
                self.assertLess(time.monotonic() - started, 15)
                self.assertIn(words, str(caught.exception))
                self.assertEqual(caught.exception.whole, bound is None)
                if bound is None:
                    check_quote(self, "run-deadline", str(caught.exception), {"3600": "1"})
                self.assertFalse(alive(grandchild_of(self.pid_file)), "the grandchild lives on")

    def test_a_killed_run_takes_its_programs_with_it(self):
        # The tools' process, killed outright while a program runs.
        run = ("import sys; sys.path.insert(0, %r)\nfrom release import tools\n"
               "tools.run([sys.executable, '-c', sys.argv[1], sys.argv[2], '300'], 'waiting')" % TOP)
        killed = subprocess.Popen([sys.executable, "-I", "-c", run, LEAVES_A_GRANDCHILD, self.pid_file])
        grandchild = grandchild_of(self.pid_file)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        self.assertTrue(wait_until(lambda: not alive(grandchild), 10), "the grandchild outlived the killed run")

    def test_a_program_that_cannot_run_is_named(self):
        # CASE: (the program, the words)
        cases = [
            (["no-such-program-here"], "no-such-program-here is not installed (needed for asking)"),
            ([self.folder.name], "cannot be started (needed for asking): it is not a program"),
            (["sh", "-c", "echo said this >&2; exit 3"], "sh failed with status 3 while asking: said this"),
        ]
        for argv, words in cases:
            with self.subTest(argv[0]):
                with self.assertRaises(tools.ToolFailed) as caught:
                    tools.run(argv, "asking")
                self.assertIn(words, str(caught.exception))

    def test_a_program_killed_by_a_signal_is_said_so(self):
        completed = tools.call(["sh", "-c", "kill -USR1 $$"], "asking")
        self.assertEqual(completed.returncode, -signal.SIGUSR1)


class ScratchTest(unittest.TestCase):
    def test_only_what_no_living_process_holds_is_swept(self):
        with tempfile.TemporaryDirectory() as parent:
            held = scratch.folder(parent, "work.")
            # A run killed outright: its folder and file, made and held by a
            # process that is gone.
            make = ("import sys; sys.path.insert(0, %r)\nfrom release import scratch\n"
                    "scratch.folder(sys.argv[1], 'work.'); held, file = scratch.file(sys.argv[1], 'work.')\n"
                    "print(held.path, flush=True)" % TOP)
            left = subprocess.run([sys.executable, "-I", "-c", make, parent], capture_output=True,
                                  check=True).stdout.decode().strip()
            self.assertTrue(os.path.isfile(left))
            other = os.path.join(parent, "other")
            os.mkdir(other)
            removed = scratch.sweep(parent, "work.")
            self.assertEqual(len(removed), 2)
            self.assertEqual(sorted(os.listdir(parent)), sorted([os.path.basename(held.path), "other"]))
            held.close()
            # The next run's own folder: what is left swept first, its own
            # gone at its end.
            with scratch.working("work.", parent) as path:
                self.assertEqual(sorted(os.listdir(parent)), sorted([os.path.basename(path), "other"]))
            self.assertEqual(os.listdir(parent), ["other"])


if __name__ == "__main__":
    unittest.main()
