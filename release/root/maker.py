"""Making a root with mmdebstrap, and why this machine cannot.

mmdebstrap makes the root from sources apt has already checked (archive.py),
trusting Debian's keyring alone (each source's Signed-By), with the same
methods of fetching as that check, and the record's versions pinned. It
runs under the run's deadline, its apt included; as root in a mount and PID
namespace of its own (sandbox.maker_command), so that the mounts it makes
are never the host's. Its half-made root lies in a held folder of the
cache, and, as a normal user, its own tree in a held folder of TMPDIR: the
next making sweeps what a making killed outright left of either."""

import json
import os
import platform
import shlex
import shutil
import tempfile

from . import DISTRIBUTION, VARIANT, RootError
from .. import sandbox, scratch, tools
from ..untrusted.escape import escaped
from .archive import expired_keys_gpgv, keyring, link_methods, pins_text
from .cache import installed_packages, packages_key, read_indexes, request
from .sources import describe, sources_text

# A root takes about 1 GiB unpacked and as much again while it is made.
SPACE_NEEDED = 3 * 1024 * 1024 * 1024
# Where the build finds the checkout and its work folder inside the root.
SOURCE_INSIDE = "/src"
WORK_INSIDE = "/work"
PINS_INSIDE = "/etc/apt/preferences.d/launcher-recorded"
# The limits on user namespaces a kernel may have, and what each is.
USERNS_LIMITS = (
    ("/proc/sys/user/max_user_namespaces", "0", "user namespaces are turned off on this machine "
     "(sysctl user.max_user_namespaces is 0)", "sysctl user.max_user_namespaces=15000"),
    ("/proc/sys/kernel/unprivileged_userns_clone", "0", "this kernel keeps user namespaces to root "
     "(sysctl kernel.unprivileged_userns_clone is 0)", "sysctl kernel.unprivileged_userns_clone=1"),
    ("/proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1", "AppArmor keeps user namespaces "
     "from unprivileged programs (sysctl kernel.apparmor_restrict_unprivileged_userns is 1)",
     "sysctl kernel.apparmor_restrict_unprivileged_userns=0"),
)


def host_architecture():
    machine = platform.machine()
    return {"x86_64": "amd64", "aarch64": "arm64", "i686": "i386", "armv7l": "armhf"}.get(machine, machine)


def _read(path):
    try:
        with open(path, encoding="ascii") as file:
            return file.read().strip()
    except (OSError, UnicodeDecodeError):
        return None


def userns_refusal(said, checking, proc=""):
    """Why a normal user cannot make a user namespace here, in words, with
    the advice the one asking can follow; SAID: what unshare said."""
    for path, blocking, cause, remedy in USERNS_LIMITS:
        if _read(proc + path) == blocking:
            return ("you are not root, and %s, while mmdebstrap needs one to make a root as a normal "
                    "user: run as root, or ask the machine's administrator for %s%s"
                    % (cause, remedy, "" if checking else ", or build with this machine's own "
                       "toolchain with --on-host"))
    return ("you are not root, and this process cannot make a user namespace (%s), though this machine "
            "allows them: the kernel refuses them to a process in a chroot (as a container's policy may), "
            "so only root can %s here" % (said or "unshare failed", "check a release" if checking
                                          else "make a release in a Debian root"))


def preflight(cache_dir, checking=False):
    """Why this machine cannot make a root, before anything is started;
    CHECKING: for a checker, who has no choice of how the release is built."""
    if not shutil.which("mmdebstrap"):
        raise RootError("mmdebstrap is not installed, and a release is built in a Debian root it "
                        "makes: install it (Debian and Ubuntu: apt-get install mmdebstrap; Fedora: "
                        "dnf install mmdebstrap; Arch: pacman -S mmdebstrap)%s"
                        % ("" if checking else ", or build with this machine's own toolchain with --on-host"))
    keyring()
    refused = sandbox.refusal()
    if refused:
        raise RootError(refused)
    if os.geteuid() != 0:
        try:
            probe = tools.call(["unshare", "--user", "--map-root-user", "true"], "trying a user namespace")
        except tools.ToolFailed as failure:
            raise RootError(str(failure)) from None
        if probe.returncode != 0:
            raise RootError(userns_refusal(tools.last_lines(probe.stderr.decode(errors="replace")), checking))
    os.makedirs(cache_dir, exist_ok=True)
    free = shutil.disk_usage(cache_dir).free
    if free < SPACE_NEEDED:
        raise RootError("the cache folder %s has %d MiB free, and making a root takes about %d MiB: "
                        "free some space, or point XDG_CACHE_HOME elsewhere"
                        % (escaped(cache_dir), free // (1024 * 1024), SPACE_NEEDED // (1024 * 1024)))


def mmdebstrap_argv(mode, architecture, suite, includes, tarball, sources_path, methods, check_validity,
                    pins_path=None):
    """The words of mmdebstrap making SUITE's root: the variant and
    INCLUDES (the release tools' own names), APT's pins from PINS_PATH, the
    sources of SOURCES_PATH, fetched by the apt methods in the folder METHODS alone."""
    argv = ["mmdebstrap", "--mode=" + mode, "--variant=" + VARIANT,
            "--architectures=" + architecture, "--skip=cleanup/apt/lists",
            # Recorded versions are installed as recorded, even where the
            # essential packages came newer from the index.
            "--aptopt=APT::Get::allow-downgrades \"true\"",
            "--aptopt=Dir::Bin::Methods \"%s/\"" % methods]
    if not check_validity:
        # A check's old indexes: past their Valid-Until, their keys perhaps
        # expired since they signed.
        argv.append("--aptopt=Acquire::Check-Valid-Until \"false\"")
        if expired_keys_gpgv():
            argv.append("--aptopt=Apt::Key::gpgvcommand \"%s\"" % expired_keys_gpgv())
    if pins_path:
        # Before anything is fetched, so that apt outside the root and
        # inside it both choose the pinned versions. mmdebstrap's own
        # upload reads the file as the caller, whom unshare mode's root
        # is not.
        argv += ["--setup-hook=mkdir -p \"$1%s\"" % os.path.dirname(PINS_INSIDE),
                 "--setup-hook=upload %s %s" % (shlex.quote(pins_path), PINS_INSIDE)]
    return argv + ["--include=" + ",".join(includes), suite, tarball, sources_path]


def _remove_made_in_namespace(path):
    """PATH, a folder of this user's where mmdebstrap made its tree as a
    normal user, removed: the tree's files belong to the user's subordinate
    ids, which only mmdebstrap's namespace maps, and the folder holding it
    to the user, whom that namespace does not map."""
    try:
        scratch.remove_tree(path)
        return
    except OSError:
        if os.geteuid() == 0:
            raise
    for name in os.listdir(path):
        entry = os.path.join(path, name)
        if os.lstat(entry).st_uid != os.geteuid():
            try:
                tools.run(["mmdebstrap", "--unshare-helper", "find", entry, "-xdev", "-mindepth", "1",
                           "-delete"], "removing what a killed making left")
            except tools.TimedOut:
                raise
            except tools.ToolFailed as failure:
                raise OSError(str(failure)) from None
    scratch.remove_tree(path)


def make_root(cache, sources, includes, architecture, suite, log, check_validity, say=print, pins=None):
    """A new root from SOURCES with INCLUDES (the release tools' own package
    names), the versions of PINS (recorded packages) chosen where the
    request brings them, put into CACHE under the name of what it holds;
    gives (key, tree, packages, indexes). Whatever a failed attempt left is
    removed."""
    # A release's root honours the indexes' validity dates; a check's
    # cannot, and its advice is for a checker.
    preflight(cache.folder, checking=not check_validity)
    scratch.sweep(cache.folder, ".making.")
    parent = tempfile.gettempdir()
    scratch.sweep(parent, "launcher-root.", remove=_remove_made_in_namespace)
    making = scratch.folder(cache.folder, ".making.")
    # What mmdebstrap reads and makes its tree in: a folder its namespace's
    # root reaches, as a normal user too.
    run = scratch.folder(parent, "launcher-root.", mode=0o755)
    try:
        work = making.path
        sources_path = os.path.join(run.path, "sources")
        with open(sources_path, "w", encoding="utf-8") as file:
            file.write(sources_text(sources, keyring()))
        methods = os.path.join(run.path, "methods")
        link_methods(sources, methods)
        pins_path = None
        if pins:
            pins_path = os.path.join(run.path, "pins")
            with open(pins_path, "w", encoding="utf-8") as file:
                file.write(pins_text(pins))
        tarball = os.path.join(work, "root.tar")
        mode = "root" if os.geteuid() == 0 else "unshare"
        argv = mmdebstrap_argv(mode, architecture, suite, includes, tarball, sources_path, methods,
                               check_validity, pins_path)
        say("Making a %s %s root with mmdebstrap (%s)..." % (DISTRIBUTION, suite, escaped(describe(sources))))
        _run_mmdebstrap(argv, run.path, suite, log)
        made = os.path.join(work, "root")
        tree = os.path.join(made, "tree")
        os.makedirs(tree)
        try:
            tools.run(["tar", "-x", "-f", tarball, "-C", tree, "--exclude=./dev/*"],
                      "unpacking the %s root" % suite, log=log)
        except tools.TimedOut:
            raise
        except tools.ToolFailed as failure:
            raise RootError(str(failure)) from None
        os.remove(tarball)
        if os.path.lexists(tree + PINS_INSIDE):
            os.remove(tree + PINS_INSIDE)
        _prepare(tree)
        packages = installed_packages(tree)
        read_indexes(tree)  # a root that keeps no index is refused before it is cached
        key = packages_key(suite, packages)
        with open(os.path.join(made, "complete"), "w", encoding="ascii") as file:
            json.dump({"suite": suite, "sources": describe(sources), "request": request(VARIANT, includes)},
                      file)
        cache.put(key, made)
        found = cache.lookup(key)
        if not found:
            raise RootError("the root just made cannot be read again in %s" % escaped(cache.tree(key)))
        return (key,) + found
    except OSError as error:
        raise RootError("could not make the root in %s: %s" % (escaped(cache.folder), error)) from None
    finally:
        making.remove()
        try:
            run.remove(_remove_made_in_namespace)
        except OSError:
            pass  # the next making sweeps it


def _run_mmdebstrap(argv, temporary, suite, log):
    """mmdebstrap's ARGV, its own tree made in TEMPORARY, run so that a kill
    at any moment leaves no mount on the host (sandbox.maker_command)."""
    environment = tools.with_proxies(tools.clean_environment(
        path=os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"), TMPDIR=temporary))
    try:
        tools.run(sandbox.maker_command(argv), "making the %s root" % suite, env=environment, log=log)
    except tools.TimedOut:
        raise
    except tools.ToolFailed as failure:
        raise RootError("%s (the whole log: %s)" % (failure, escaped(log))) from None


def _prepare(tree):
    """What entering the root needs, made once: the mount points, and
    folders a normal user can remove again."""
    for folder in (SOURCE_INSIDE, WORK_INSIDE, "/dev", "/proc", "/tmp"):
        os.makedirs(tree + folder, exist_ok=True)
    if os.geteuid() != 0:
        for folder, _, _ in os.walk(tree):
            mode = os.lstat(folder).st_mode
            if not mode & 0o200:
                os.chmod(folder, (mode & 0o7777) | 0o700)
