"""The host's toolchain, for a release built on this machine: the Debian
packages that installed the files that shape the programs and the
archives, each with its exact version. dpkg is asked once for all files,
and once for all packages."""

import os
import sys

from . import tools
from .buildinfo import Package


class ToolchainError(Exception):
    """The host's packages cannot be recorded or compared: the message says why."""


def _compiler_files(compiler):
    files = []
    for name in ("cc1plus", "as", "ld"):
        found = _ask(compiler, "-print-prog-name=" + name)
        if found:
            files.append(found)
    for name in ("libstdc++.a", "libgcc.a", "libgcc_eh.a", "libc.a", "libmsvcrt.a", "libwinpthread.a"):
        found = _ask(compiler, "-print-file-name=" + name)
        if "/" in found:
            files.append(found)
    return files


def _ask(compiler, question):
    try:
        return tools.call([compiler, question], "asking the compiler where its parts are",
                          env=tools.clean_environment()).stdout.decode().strip()
    except tools.TimedOut:
        raise
    except tools.ToolFailed:
        return ""


def _zlib_library():
    """The zlib this Python packs the archives with, as loaded (files()
    imports the module first, so that it shows among the maps)."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split()[-1] if line.split() else ""
                if "/libz.so" in path:
                    return path
    except OSError:
        pass
    return None


def files(source, build_dirs):
    """The files that made a host release's bytes: those each build names
    (compiler, binutils, CMake's modules), the compiler's back end,
    assembler and linker and the libraries it links in statically, the
    programs that build, and the Python and zlib that pack."""
    found = []
    for build_dir in build_dirs:
        with open(os.path.join(source, build_dir, "toolchain-files"), encoding="utf-8") as listing:
            named = [line.strip() for line in listing if line.strip()]
        found += named
        if named:
            found += _compiler_files(named[0])
    import gzip
    import tarfile
    import zipfile
    import zlib

    found += ["cmake", "ninja", sys.executable]
    found += [module.__file__ for module in (gzip, tarfile, zipfile, zlib) if getattr(module, "__file__", None)]
    library = _zlib_library()
    if library:
        found.append(library)
    return found


def _real(path):
    if "/" not in path:
        path = tools.find(path) or path
    return os.path.realpath(path) if os.path.exists(path) else None


def packages(paths):
    """(packages, unpackaged paths): the installed packages that own PATHS,
    each with its version and architecture, and the paths no package owns."""
    real = sorted({p for p in (_real(path) for path in paths) if p})
    # With /usr merged, dpkg may know a file by its path in /bin or /lib.
    asked = real + sorted({path[len("/usr"):] for path in real if path.startswith("/usr/")})
    owners = {}
    said = tools.call(["dpkg-query", "-S", "--"] + asked, "asking dpkg which packages own the toolchain",
                      env=tools.clean_environment())
    for line in said.stdout.decode("utf-8", "surrogateescape").splitlines():
        if line.startswith("diversion by "):
            continue
        names, separator, path = line.partition(": /")
        if separator:
            owners.setdefault("/" + path, set()).update(
                name.strip().split(":")[0] for name in names.split(","))
    names = set()
    unpackaged = []
    for path in real:
        owner = owners.get(path) or (owners.get(path[len("/usr"):]) if path.startswith("/usr/") else None)
        if owner:
            names |= owner
        else:
            unpackaged.append(path)
    return installed(sorted(names)), unpackaged


def installed(names):
    """The installed Package of each of NAMES, all architectures; a
    package not wholly installed (caught mid-upgrade, say) is refused."""
    if not names:
        return []
    said = tools.call(
        ["dpkg-query", "-W", "-f", "${Package}\\t${Version}\\t${Architecture}\\t${db:Status-Status}\\n",
         "--"] + list(names), "asking dpkg for the toolchain's versions", env=tools.clean_environment())
    found = []
    for line in said.stdout.decode("utf-8", "surrogateescape").splitlines():
        fields = line.split("\t")
        if len(fields) != 4 or not fields[1]:
            continue
        if fields[3] != "installed":
            raise ToolchainError("the package %s is %s, not installed: finish its installation "
                                 "(apt-get install -f) first" % (fields[0], fields[3]))
        found.append(Package(fields[0], fields[1], fields[2]))
    return found


def architecture():
    return tools.run(["dpkg", "--print-architecture"], "asking dpkg for this machine's architecture",
                     env=tools.clean_environment()).decode().strip()
