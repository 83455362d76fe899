"""Runs one command inside a Debian root: started by root.Root under
`unshare` (new mount, PID and network namespaces; a user namespace that
maps the caller to root when the caller is not root), it mounts what the
command needs, enters the root and runs the command with the environment
it is given, then ends with its status.

    sandbox.py ROOT [--bind HOST:INSIDE ...] [--host-system] [--env NAME=VALUE ...]
               --cwd DIR -- COMMAND ARGS...

A file of its own, with nothing but Python's standard library: it runs
under whatever Python the host has, before the root is entered. The root
itself is mounted read-only, so that a build cannot change a cached root;
/tmp is a fresh tmpfs; /dev holds null, zero, full, random and urandom
alone; /proc is the new PID namespace's. --host-system (for a root that
must itself make roots) binds the host's /dev, /sys and resolv.conf and
keeps the network.
"""

import ctypes
import os
import sys

MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_NOEXEC = 8
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
# statvfs flags to carry over when a bind is made read-only: a user
# namespace may not drop them.
ST_FLAGS = ((os.ST_NOSUID, MS_NOSUID), (os.ST_NODEV, MS_NODEV), (os.ST_NOEXEC, MS_NOEXEC),
            (os.ST_RDONLY, MS_RDONLY))
DEVICES = ("null", "zero", "full", "random", "urandom")

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                        ctypes.c_char_p)


def mount(source, target, kind, flags, data=None):
    if _libc.mount(source.encode() if source else None, target.encode(),
                   kind.encode() if kind else None, flags, data.encode() if data else None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "mount %s on %s: %s" % (source or kind, target, os.strerror(error)))


def bind(source, target, recursive=False):
    mount(source, target, None, MS_BIND | (MS_REC if recursive else 0))


def make_read_only(target):
    """The bind mount TARGET made read-only, keeping the flags it has (a
    user namespace may not drop them)."""
    flags = MS_BIND | MS_REMOUNT | MS_RDONLY
    status = os.statvfs(target)
    for st_flag, ms_flag in ST_FLAGS:
        if status.f_flag & st_flag:
            flags |= ms_flag
    mount(None, target, None, flags)


def find_program(root, name, path):
    """NAME's path inside ROOT, as PATH (the root's) finds it."""
    if "/" in name:
        return name
    for folder in path.split(":"):
        candidate = folder.rstrip("/") + "/" + name
        if os.path.lexists(root + candidate):
            return candidate
    return "/usr/bin/" + name


def touch(path):
    if not os.path.exists(path):
        with open(path, "ab"):
            pass


def main(arguments):
    root = os.path.realpath(arguments.pop(0))
    binds, environment, cwd, host_system = [], {}, "/", False
    while arguments and arguments[0] != "--":
        option = arguments.pop(0)
        if option == "--bind":
            host, _, inside = arguments.pop(0).partition(":")
            binds.append((host, inside))
        elif option == "--env":
            name, _, value = arguments.pop(0).partition("=")
            environment[name] = value
        elif option == "--cwd":
            cwd = arguments.pop(0)
        elif option == "--host-system":
            host_system = True
        else:
            sys.stderr.write("sandbox.py: unknown option %s\n" % option)
            return 2
    command = arguments[1:]
    if not command:
        sys.stderr.write("sandbox.py: no command\n")
        return 2

    mount(None, "/", None, MS_REC | MS_PRIVATE)
    bind(root, root, recursive=True)
    # The fresh /tmp first: a folder bound below it (a checkout in /tmp)
    # must stay in sight.
    mount("tmpfs", root + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    for host, inside in binds:
        target = root + inside
        if os.path.isdir(host):
            os.makedirs(target, exist_ok=True)
        else:
            touch(target)
        bind(host, target)
    if host_system:
        bind("/dev", root + "/dev", recursive=True)
        bind("/sys", root + "/sys", recursive=True)
        if os.path.exists("/etc/resolv.conf"):
            touch(root + "/etc/resolv.conf")
            bind(os.path.realpath("/etc/resolv.conf"), root + "/etc/resolv.conf")
    else:
        mount("tmpfs", root + "/dev", "tmpfs", MS_NOSUID, "mode=0755")
        for device in DEVICES:
            touch(root + "/dev/" + device)
            bind("/dev/" + device, root + "/dev/" + device)
    mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    if not host_system:
        # The root as the build sees it cannot be changed: a cached root
        # stays as it was made.
        make_read_only(root)
    # Found before the root is entered: this Python's own library is not
    # there to look anything up with.
    program = find_program(root, command[0], environment.get("PATH", "/usr/bin:/bin"))
    os.chroot(root)
    os.chdir(cwd)
    pid = os.fork()
    if pid == 0:
        try:
            os.execve(program, command, environment)
        except OSError as error:
            sys.stderr.write("%s cannot be started in the root: %s\n" % (command[0], error.strerror))
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else (status >> 8)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
