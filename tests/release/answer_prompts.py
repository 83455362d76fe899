"""Runs a command on a terminal of its own and types the answers to its
prompts, as a person at that terminal would: for the tools that ask for a
PIN on the terminal alone (with its echo off), never on a pipe.

    answer_prompts.py ANSWERS SECONDS COMMAND [ARGUMENT...]

ANSWERS is a file of lines "PATTERN<TAB>ANSWER": when the command's output
since its last line break (a prompt waits there) matches a PATTERN (a
Python regular expression), the first that matches, ANSWER is typed, then
Enter. The answers come from that file alone, so that they are in no
command line and no environment. The command's output is copied to
standard output; this ends with its status, or with 124 once SECONDS have
passed, after killing it and all it started.
"""

import os
import pty
import re
import select
import signal
import sys
import time


def main(arguments):
    if len(arguments) < 3:
        sys.stderr.write("usage: answer_prompts.py ANSWERS SECONDS COMMAND [ARGUMENT...]\n")
        return 2
    answers_file, seconds, command = arguments[0], float(arguments[1]), arguments[2:]
    answers = []
    with open(answers_file, encoding="utf-8") as file:
        for line in file.read().splitlines():
            pattern, answer = line.split("\t", 1)
            answers.append((re.compile(pattern), answer))
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        except OSError as error:
            os.write(2, ("%s cannot be started: %s\n" % (command[0], error.strerror)).encode())
        os._exit(127)
    ends = time.monotonic() + seconds
    waiting = b""  # the output since the last line break
    while True:
        left = ends - time.monotonic()
        if left <= 0:
            # pty.fork made the command the leader of a session and group
            # of its own.
            os.killpg(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stderr.write("answer_prompts.py: %s did not end within %d s\n" % (command[0], seconds))
            return 124
        ready, _, _ = select.select([terminal], [], [], min(left, 0.2))
        if ready:
            try:
                block = os.read(terminal, 65536)
            except OSError:  # the terminal closed: the command ended
                block = b""
            if not block:
                break
            sys.stdout.buffer.write(block)
            sys.stdout.flush()
            waiting = (waiting + block).rsplit(b"\n", 1)[-1][-400:]
            continue
        # Quiet: the command waits, at a prompt or not.
        text = waiting.decode("utf-8", "replace")
        for pattern, answer in answers:
            if text.strip() and pattern.search(text):
                os.write(terminal, answer.encode("utf-8") + b"\r")
                waiting = b""
                break
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
