"""Where the release tools run what must not outlive them or reach the
host: bubblewrap's command lines for a build inside a Debian root and for
mmdebstrap making one, and why this machine cannot run them.

A build sees the root read-only as /, a fresh /tmp, /dev with the usual
devices alone, its own /proc with /proc/sys read-only, the folders it is
given; no network, no capability, its own PID namespace. mmdebstrap in
root mode mounts /proc, /sys and /dev into the root it makes: it runs in a
mount and PID namespace of its own, so that those mounts are never the
host's and vanish with it. Either dies with the process that started it,
whatever killed that one (--die-with-parent).
"""

import os
import shutil

BWRAP = "bwrap"
INSTALL = ("install bubblewrap (Debian and Ubuntu: apt-get install bubblewrap; Fedora: dnf install "
           "bubblewrap; Arch: pacman -S bubblewrap)")
# How a chroot is entered so that its / is a mount point, and nothing
# mounted for it outlives the shell.
CHROOT = ("unshare --mount sh -c 'mount --rbind DIR DIR && mount --rbind /dev DIR/dev && "
          "mount -t proc proc DIR/proc && exec chroot DIR'")


def refusal(mountinfo="/proc/self/mountinfo", which=shutil.which):
    """Why bubblewrap cannot run here, in one line; None when it can."""
    if not which(BWRAP):
        return "bubblewrap (bwrap) is not installed, and the build runs in it: " + INSTALL
    try:
        with open(mountinfo, encoding="utf-8", errors="replace") as file:
            points = [line.split()[4] for line in file if len(line.split()) > 4]
    except OSError:
        return ("/proc is not mounted here (a chroot?), and the root is made and the build run in "
                "namespaces that need it: enter the chroot with " + CHROOT)
    if "/" not in points:
        # A plain chroot: the mounts it sees end above its /, and no new
        # mount namespace can be made private from there.
        return ("/ is not a mount point here (a chroot entered with plain chroot), and the root is "
                "made and the build run in mount namespaces that need one: enter the chroot with "
                + CHROOT)
    return None


def build_command(tree, binds, environment, cwd, argv):
    """ARGV run inside the root TREE: BINDS ((host, inside) pairs)
    writable, ENVIRONMENT alone, in CWD (a path inside)."""
    command = [BWRAP, "--die-with-parent", "--new-session", "--unshare-ipc", "--unshare-pid",
               "--unshare-net", "--unshare-uts", "--unshare-cgroup-try", "--cap-drop", "ALL"]
    if os.geteuid() != 0:
        # Root needs none, and cannot make one inside a chroot.
        command += ["--unshare-user", "--uid", "0", "--gid", "0"]
    command += ["--ro-bind", tree, "/", "--tmpfs", "/tmp", "--dev", "/dev", "--proc", "/proc",
                # A process of uid 0 may write there without any capability.
                "--ro-bind", "/proc/sys", "/proc/sys",
                "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger"]
    for host, inside in binds:
        command += ["--bind", host, inside]
    command += ["--chdir", cwd, "--clearenv"]
    for name, value in sorted(environment.items()):
        command += ["--setenv", name, value]
    return command + ["--"] + list(argv)


def maker_command(argv):
    """ARGV (mmdebstrap) in a mount and PID namespace of its own when it
    runs as root, keeping root's capabilities and the network. As a normal
    user mmdebstrap makes its own user and mount namespaces, which the host
    never sees, and bubblewrap's no-new-privileges would stop newuidmap."""
    if os.geteuid() != 0:
        return list(argv)
    return [BWRAP, "--die-with-parent", "--dev-bind", "/", "/", "--unshare-pid",
            "--cap-add", "ALL", "--"] + list(argv)
