"""Running the programs the release tools use: each started without a shell
from a list of words, so that no name or text can become a command; each
failure says which program failed, what it was doing, and its own last
lines of output."""

import os
import shutil
import subprocess

from .untrusted.escape import decoded, escaped

LAST_LINES = 12


class ToolFailed(Exception):
    """A program failed: the message names it, says what it was doing and
    quotes its last lines."""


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


def find(program):
    """PROGRAM's path, or None."""
    return shutil.which(program)


def run(argv, what, env=None, cwd=None, input=None, log=None, timeout=None):
    """Runs ARGV (a list of words) and gives its standard output as bytes.
    Its standard error, and its output too when LOG (a path) is given, go
    to LOG. ToolFailed when it cannot start, fails or runs out of TIMEOUT:
    the message names ARGV[0] and WHAT it was doing."""
    tool = os.path.basename(str(argv[0]))
    try:
        if log is not None:
            with open(log, "ab") as sink:
                sink.write(("$ %s\n" % " ".join(str(word) for word in argv)).encode(
                    "utf-8", "surrogateescape"))
                sink.flush()
                completed = subprocess.run(
                    [str(word) for word in argv], env=env, cwd=cwd, input=input,
                    stdin=None if input is not None else subprocess.DEVNULL,
                    stdout=sink, stderr=subprocess.STDOUT, timeout=timeout, check=False)
            output = b""
        else:
            completed = subprocess.run(
                [str(word) for word in argv], env=env, cwd=cwd, input=input,
                stdin=None if input is not None else subprocess.DEVNULL,
                capture_output=True, timeout=timeout, check=False)
            output = completed.stdout
    except FileNotFoundError:
        raise ToolFailed("%s is not installed (needed for %s)" % (escaped(tool), what)) from None
    except PermissionError as error:
        raise ToolFailed("%s cannot be started (needed for %s): %s"
                         % (escaped(tool), what, error.strerror)) from None
    except subprocess.TimeoutExpired:
        raise ToolFailed("%s did not finish within %d s while %s" % (escaped(tool), timeout, what)) from None
    if completed.returncode != 0:
        if log is not None:
            with open(log, "rb") as sink:
                sink.seek(0, os.SEEK_END)
                sink.seek(max(0, sink.tell() - 64 * 1024))
                said = decoded(sink.read())
        else:
            said = decoded(completed.stderr or b"") + "\n" + decoded(completed.stdout or b"")
        ended = ("was killed by signal %d" % -completed.returncode if completed.returncode < 0
                 else "failed with status %d" % completed.returncode)
        raise ToolFailed("%s %s while %s%s"
                         % (escaped(tool), ended, what,
                            (": " + last_lines(said)) if said.strip() else " (it printed nothing)"))
    return output
