"""Runs one program for the release tools so that nothing it starts outlives
them: python3 -I -S -B release/guard.py PARENT_PID -- PROGRAM ARGUMENTS...

The guard is the tools' child, tied to them by the kernel: when they die,
however they die (SIGKILL included), it is sent SIGTERM. It starts PROGRAM
clean (every signal at its default, an empty mask, no descriptor but the
three standard ones, in a process group of its own) and waits for it. It
is the subreaper of everything PROGRAM starts, so a grandchild that
detaches (setsid, a double fork) still comes back to it. When PROGRAM
ends, or when the guard is told to stop (TERM, INT or HUP: the tools'
deadline, or their death), every process left below the guard is killed
and reaped before the guard ends. It ends as PROGRAM did: with its status,
or killed by the same signal.

Run as a file with no package around it (-S: no site either), so that it
starts in a few milliseconds and imports the standard library alone."""

import ctypes
import os
import resource
import signal
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
# The status the guard ends with when it cannot start the program (126, as
# a shell does) or cannot be tied to the tools (they already died).
CANNOT_START = 126
# How long the guard keeps killing what it finds below it: a process in
# the middle of a setuid program (newuidmap) cannot be killed by its user
# and ends on its own within moments.
KILL_PATIENCE = 10


class Stop(Exception):
    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _stop(number, _frame):
    raise Stop(number)


def _prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


def _clean_start():
    """In the child, before PROGRAM starts: what the tools' own process had
    set or ignored stays behind."""
    for number in signal.valid_signals():
        if number not in (signal.SIGKILL, signal.SIGSTOP):
            try:
                signal.signal(number, signal.SIG_DFL)
            except (OSError, ValueError):
                pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def _parents():
    """Each process's parent, from /proc: pid -> ppid."""
    found = {}
    try:
        names = os.listdir("/proc")
    except OSError:
        return found  # no /proc: the process group alone is killed
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as file:
                stat = file.read()
        except OSError:
            continue
        # The command name, in parentheses, may hold anything: the fields
        # after its last parenthesis are plain.
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 1:
            found[int(name)] = int(fields[1])
    return found


def _below(top):
    """Every process whose chain of parents reaches TOP."""
    parents = _parents()
    children = {}
    for pid, ppid in parents.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], list(children.get(top, ()))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, ())
    return found


def _reap():
    """Reaps every child that has ended; whether any is left."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def _kill_everything_below(group):
    """Kills PROGRAM's process group (GROUP, None before it started) and
    every process below the guard, and reaps them, until none is left or
    patience runs out. A second request to stop changes nothing now."""
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
    ends = time.monotonic() + KILL_PATIENCE
    while True:
        if group is not None:
            try:
                os.killpg(group, signal.SIGKILL)
            except OSError:
                pass
        for pid in _below(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not _reap() or time.monotonic() > ends:
            return
        time.sleep(0.02)


def _end_as(status):
    """Ends the guard as PROGRAM ended: STATUS as subprocess gives it."""
    if status < 0:
        number = -status
        # Ending by the same signal, without a core of the guard's own.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if number != signal.SIGKILL:
            signal.signal(number, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
        os.kill(os.getpid(), number)
        status = 128 + number
    sys.exit(status)


def main(arguments):
    if len(arguments) < 3 or arguments[1] != "--" or not arguments[0].isdigit():
        sys.stderr.write("usage: guard.py PARENT_PID -- PROGRAM [ARGUMENT...]\n")
        return 2
    parent, argv = int(arguments[0]), arguments[2:]
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, _stop)
    try:
        _prctl(PR_SET_CHILD_SUBREAPER, 1)
        _prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError as error:
        sys.stderr.write("guard.py: cannot tie %s to the release tools: %s\n" % (argv[0], error.strerror))
        return CANNOT_START
    if os.getppid() != parent:
        return CANNOT_START  # the tools died before the tie was made
    child = None
    try:
        try:
            child = subprocess.Popen(argv, preexec_fn=_clean_start, start_new_session=True)
        except OSError as error:
            sys.stderr.write("%s cannot be started: %s\n" % (argv[0], error.strerror))
            return CANNOT_START
        status = child.wait()
    except Stop as stop:
        _kill_everything_below(child.pid if child is not None else None)
        return 128 + stop.number
    _kill_everything_below(child.pid)
    _end_as(status)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
