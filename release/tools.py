"""Running the programs the release tools use: each started without a shell
from a list of words, so that no name or text can become a command; each
under the run's one deadline and tied to this process by the guard
(guard.py), so that nothing it starts outlives the tools, however they
end; each failure says which program failed, what it was doing, and its
own last lines of output."""

import os
import select
import shutil
import signal
import subprocess
import sys
import time
from typing import NamedTuple

from .untrusted.escape import decoded, escaped

LAST_LINES = 12
# A whole release or check, unless --deadline says otherwise: making a root
# from a slow source and building in it take minutes, not hours.
DEFAULT_DEADLINE = 3600
GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guard.py")
# How long a guard told to stop may take to kill what is below it.
STOP_PATIENCE = 20


class ToolFailed(Exception):
    """A program failed: the message names it, says what it was doing and
    quotes its last lines."""


class TimedOut(ToolFailed):
    """A program did not end in time: the run's deadline (WHOLE) or the
    bound its caller gave it."""

    def __init__(self, message, whole):
        super().__init__(message)
        self.whole = whole


class _Deadline:
    """The one deadline of this run: every program started here ends by it."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.ends = time.monotonic() + seconds

    def left(self):
        return self.ends - time.monotonic()


_deadline = _Deadline(DEFAULT_DEADLINE)


def set_deadline(seconds):
    """The whole run ends within SECONDS from now."""
    global _deadline
    _deadline = _Deadline(seconds)


def time_left():
    """The seconds this run has left (never less than 0)."""
    return max(0.0, _deadline.left())


def deadline_seconds():
    return _deadline.seconds


def overdue(what):
    """The failure of WHAT, stopped at the run's deadline."""
    return TimedOut("%s did not end within %d s, the deadline of the whole run (--deadline SECONDS "
                    "gives another)" % (what, _deadline.seconds), True)


def last_lines(text, count=LAST_LINES):
    """The last COUNT lines of TEXT that are not blank, escaped, joined for
    a message."""
    lines = [escaped(line.strip()) for line in text.splitlines() if line.strip()]
    return "; ".join(lines[-count:])


def clean_environment(path=None, home=None, **more):
    """A build's environment: PATH, HOME, LC_ALL=C and TZ=UTC, and nothing
    else of the caller's (no CXXFLAGS, no CMAKE_ or MAKEFLAGS setting can
    change what is built)."""
    environment = {
        "PATH": path if path is not None else os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home if home is not None else os.environ.get("HOME", "/"),
        "LC_ALL": "C",
        "TZ": "UTC",
    }
    environment.update(more)
    return environment


# How this machine reaches the network, which the programs that fetch
# packages are given.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY")


def with_proxies(environment):
    """ENVIRONMENT with this process's proxy settings added."""
    return dict(environment, **{name: os.environ[name] for name in PROXY_VARIABLES if name in os.environ})


def find(program):
    """PROGRAM's path, or None."""
    return shutil.which(program)


def _program(argv, what, env):
    """ARGV[0] as a path, found on the PATH the program gets: ToolFailed,
    before anything starts, when it is not there or cannot be run."""
    tool = escaped(os.path.basename(str(argv[0])))
    name = str(argv[0])
    if "/" not in name:
        path = (env if env is not None else os.environ).get("PATH", os.defpath)
        found = shutil.which(name, path=path)
        if found is None:
            raise ToolFailed("%s is not installed (needed for %s)" % (tool, what))
        return found
    if not os.path.exists(name):
        raise ToolFailed("%s is not installed (needed for %s)" % (tool, what))
    if not os.access(name, os.X_OK) or os.path.isdir(name):
        raise ToolFailed("%s cannot be started (needed for %s): it is not a program" % (tool, what))
    return name


class Child:
    """A program started under the guard. Its standard output is a pipe when
    asked for; wait() and lines() end it at the deadline."""

    def __init__(self, argv, what, env=None, cwd=None, stdin=None, stdout=None, stderr=None,
                 timeout=None):
        self.what = what
        self.tool = escaped(os.path.basename(str(argv[0])))
        self.bound = timeout
        words = [_program(argv, what, env)] + [str(word) for word in argv[1:]]
        # Whether the run's deadline comes before the caller's own bound.
        self.whole = timeout is None or timeout >= time_left()
        self.ends = time.monotonic() + (time_left() if self.whole else timeout)
        try:
            self.process = subprocess.Popen(
                [sys.executable, "-I", "-S", "-B", GUARD, str(os.getpid()), "--"] + words,
                env=env, cwd=cwd if cwd is not None else "/",
                stdin=stdin if stdin is not None else subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        except OSError as error:
            raise ToolFailed("%s cannot be started (needed for %s): %s"
                             % (self.tool, what, error.strerror)) from None

    def left(self):
        return self.ends - time.monotonic()

    def stop(self):
        """Tells the guard to kill the program and all it started, and waits
        for it; at last kills the guard itself."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()

    def timed_out(self):
        self.stop()
        if not self.whole:
            return TimedOut("%s did not end within %d s while %s" % (self.tool, self.bound, self.what), False)
        return overdue("%s while %s" % (self.tool, self.what))

    def communicate(self, input=None):
        """(stdout, stderr) once the program ended, or TimedOut."""
        try:
            return self.process.communicate(input, timeout=max(0.0, self.left()))
        except subprocess.TimeoutExpired:
            raise self.timed_out() from None
        except BaseException:
            self.stop()
            raise

    def wait(self):
        try:
            return self.process.wait(max(0.0, self.left()))
        except subprocess.TimeoutExpired:
            raise self.timed_out() from None
        except BaseException:
            self.stop()
            raise

    def lines(self):
        """The lines of the program's standard output as they come (bytes,
        each with its line break), until it closes it."""
        pending = b""
        stream = self.process.stdout
        try:
            while True:
                ready, _, _ = select.select([stream], [], [], max(0.0, self.left()))
                if not ready:
                    raise self.timed_out()
                block = os.read(stream.fileno(), 65536)
                if not block:
                    break
                pending += block
                *whole, pending = pending.split(b"\n")
                for line in whole:
                    yield line + b"\n"
            if pending:
                yield pending
        except BaseException:
            self.stop()
            raise

    @property
    def returncode(self):
        return self.process.returncode


def start(argv, what, env=None, cwd=None, timeout=None):
    """ARGV started under the guard, its standard output and error one pipe
    (Child.lines())."""
    return Child(argv, what, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                 timeout=timeout)


class Completed(NamedTuple):
    returncode: int
    stdout: bytes
    stderr: bytes


def call(argv, what, env=None, cwd=None, input=None, timeout=None):
    """ARGV run to its end, whatever its status: Completed. ToolFailed when
    it cannot start; TimedOut at the deadline (or TIMEOUT, when sooner)."""
    child = Child(argv, what, env=env, cwd=cwd, stdin=subprocess.PIPE if input is not None else None,
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    stdout, stderr = child.communicate(input)
    return Completed(child.returncode, stdout, stderr)


def ended(status):
    """How a program with STATUS ended, in words."""
    return ("was killed by signal %d" % -status if status < 0 else "failed with status %d" % status)


def run(argv, what, env=None, cwd=None, input=None, log=None, timeout=None):
    """Runs ARGV (a list of words) and gives its standard output as bytes.
    Its standard error, and its output too when LOG (a path) is given, go
    to LOG. ToolFailed when it cannot start or fails, TimedOut when it runs
    past the deadline (or TIMEOUT, when sooner): the message names ARGV[0]
    and WHAT it was doing."""
    tool = escaped(os.path.basename(str(argv[0])))
    if log is not None:
        with open(log, "ab") as sink:
            sink.write(("$ %s\n" % " ".join(str(word) for word in argv)).encode("utf-8", "surrogateescape"))
            sink.flush()
            child = Child(argv, what, env=env, cwd=cwd, stdin=subprocess.PIPE if input is not None else None,
                          stdout=sink, stderr=subprocess.STDOUT, timeout=timeout)
            child.communicate(input)
        output = b""
        if child.returncode != 0:
            with open(log, "rb") as sink:
                sink.seek(0, os.SEEK_END)
                sink.seek(max(0, sink.tell() - 64 * 1024))
                said = decoded(sink.read())
    else:
        completed = call(argv, what, env=env, cwd=cwd, input=input, timeout=timeout)
        child, output = completed, completed.stdout
        said = decoded(completed.stderr or b"") + "\n" + decoded(completed.stdout or b"")
    if child.returncode != 0:
        raise ToolFailed("%s %s while %s%s" % (tool, ended(child.returncode), what,
                                               (": " + last_lines(said)) if said.strip() else " (it printed nothing)"))
    return output
