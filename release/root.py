"""The Debian root a release is built in, made again from its record to
check it.

A release is built in a minimal Debian root that mmdebstrap makes from the
project's suite and the build's packages, not with whatever this machine
has installed: BUILDINFO then records the root (the suite, each package
index's date, every package with its version and architecture), and
anyone on any Linux with mmdebstrap can make the same root again and get
the same bytes. The build runs inside the root with no network (see
sandbox.py); signing happens on the host, where tokens are.

Roots are cached per user, under $XDG_CACHE_HOME/launcher-release/roots,
keyed by the hash of their package list; a cached root is used only once
its installed packages are read again and found to be the record's.
Deleting the cache is always safe.
"""

import datetime
import email.utils
import fcntl
import hashlib
import json
import lzma
import gzip
import os
import platform
import re
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.request

from . import sandbox, tools
from .buildinfo import Package
from .escape import escaped, quoted

# The project's choice of distribution and suite: the one place it is set.
DISTRIBUTION = "debian"
SUITE = "bookworm"
# What the build needs in the root, besides the essential packages: CMake
# and Ninja, the native and Windows compilers, and the Python that packs.
BUILD_PACKAGES = ("cmake", "ninja-build", "g++", "g++-mingw-w64-x86-64-posix",
                  "binutils-mingw-w64-x86-64", "python3")
VARIANT = "essential"
COMPONENTS = ("main",)
DEFAULT_MIRROR = "http://deb.debian.org/debian"
DEFAULT_SECURITY = "http://deb.debian.org/debian-security"
SNAPSHOT = "http://snapshot.debian.org/archive"
# A root takes about 1 GiB unpacked and as much again while it is made.
SPACE_NEEDED = 3 * 1024 * 1024 * 1024
FETCH_TIMEOUT = 60
# Where the build finds the checkout and its work folder inside the root.
SOURCE_INSIDE = "/src"
WORK_INSIDE = "/work"
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The status of a checker's rebuild whose root cannot be made: the checker
# then gives the rebuild's own last words as the reason.
REBUILD_STATUS_NO_ROOT = 3


class RootError(Exception):
    """A root cannot be made or used: the message says what failed and on what."""


class Missing(RootError):
    """Recorded package versions the sources do not have."""


# --- Package sources -----------------------------------------------------

class Source:
    """One source of packages: an archive URI and its suites."""

    def __init__(self, uri, suites, components=COMPONENTS, options=None):
        self.uri = uri.rstrip("/")
        self.suites = list(suites)
        self.components = list(components)
        self.options = dict(options or {})

    def __repr__(self):
        return "Source(%r, %r, %r, %r)" % (self.uri, self.suites, self.components, self.options)

    def deb822(self):
        lines = ["Types: deb", "URIs: " + self.uri, "Suites: " + " ".join(self.suites),
                 "Components: " + " ".join(self.components)]
        for name, value in sorted(self.options.items()):
            lines.append("%s: %s" % (name, value))
        return "\n".join(lines) + "\n"


_OPTION_NAMES = {"signed-by": "Signed-By", "check-valid-until": "Check-Valid-Until",
                 "trusted": "Trusted", "arch": "Architectures", "lang": "Languages"}


def parse_sources(text, name):
    """The "deb" sources of an APT sources file in one-line or deb822 form."""
    sources = []
    if re.search(r"^(Types|URIs)\s*:", text, re.M | re.I):
        for paragraph in re.split(r"\n\s*\n", text):
            fields, current = {}, None
            for line in paragraph.splitlines():
                if line.startswith("#") or not line.strip():
                    continue
                if line[0] in " \t" and current:
                    fields[current] += " " + line.strip()
                    continue
                key, separator, value = line.partition(":")
                if not separator:
                    raise RootError("%s: %s is not a deb822 field" % (name, quoted(line)))
                current = key.strip().lower()
                fields[current] = value.strip()
            if not fields or fields.get("enabled", "yes").lower() == "no":
                continue
            if "deb" not in fields.get("types", "").split():
                continue
            options = {}
            for key, value in fields.items():
                if key not in ("types", "uris", "suites", "components", "enabled"):
                    options[key.title()] = value
            for uri in fields.get("uris", "").split():
                sources.append(Source(uri, fields.get("suites", "").split(),
                                      fields.get("components", "").split(), options))
    else:
        for number, line in enumerate(text.splitlines(), 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            match = re.fullmatch(r"(deb|deb-src)\s+(\[([^\]]*)\]\s+)?(\S+)\s+(\S+)((\s+\S+)*)", line)
            if not match:
                raise RootError("%s: line %d is not an APT source: %s" % (name, number, escaped(line)))
            if match.group(1) != "deb":
                continue
            options = {}
            for option in (match.group(3) or "").split():
                key, _, value = option.partition("=")
                options[_OPTION_NAMES.get(key, key)] = value
            sources.append(Source(match.group(4), [match.group(5)], match.group(6).split(), options))
    for source in sources:
        if not re.fullmatch(r"(https?|file|copy|mirror\+https?|mirror\+file)://[\x21-\x7e]+", source.uri):
            raise RootError("%s names a source that is not a URI: %s" % (name, quoted(source.uri)))
        for suite in source.suites:
            if not re.fullmatch(r"[a-z0-9][a-z0-9.+_/-]*", suite):
                raise RootError("%s names a suite that is not one: %s" % (name, quoted(suite)))
        for component in source.components:
            if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", component):
                raise RootError("%s names a component that is not one: %s" % (name, quoted(component)))
        if not source.suites or not source.components:
            raise RootError("%s has a source without suite or component: %s" % (name, quoted(source.uri)))
    return sources


def _suite_family(suite):
    """("bookworm", "-security") for "bookworm-security"."""
    for ending in ("-security", "-updates", "-backports"):
        if suite.endswith(ending):
            return suite[:-len(ending)], ending
    return suite, ""


def host_sources(suite=SUITE, etc="/etc"):
    """This machine's Debian sources, for SUITE: its own entries for SUITE
    and SUITE-updates and SUITE-security when it runs that suite, else its
    Debian mirrors with the suite put in; on a machine that is not Debian,
    deb.debian.org. Components other than main and other suites (backports,
    third parties) are left out."""
    texts = []
    try:
        with open(os.path.join(etc, "os-release"), encoding="utf-8") as release:
            os_release = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    except OSError:
        os_release = {}
    if os_release.get("ID", "").strip('"') != "debian":
        return default_sources(suite)
    paths = [os.path.join(etc, "apt/sources.list")]
    folder = os.path.join(etc, "apt/sources.list.d")
    if os.path.isdir(folder):
        paths += sorted(os.path.join(folder, name) for name in os.listdir(folder)
                        if name.endswith(".list") or name.endswith(".sources"))
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as file:
                texts.append((path, file.read()))
        except OSError:
            continue
    mirror = security = None
    for path, text in texts:
        try:
            found = parse_sources(text, path)
        except RootError:
            continue
        for source in found:
            if "main" not in source.components:
                continue
            options = {key: value for key, value in source.options.items() if key == "Signed-By"}
            for listed in source.suites:
                family, ending = _suite_family(listed)
                if not re.fullmatch(r"[a-z]+", family):
                    continue  # a third party's suite ("cloud-sdk-bookworm")
                if ending == "-security":
                    security = security or (source.uri, options)
                elif ending in ("", "-updates") and "/debian" in source.uri:
                    mirror = mirror or (source.uri, options)
    if mirror is None:
        return default_sources(suite)
    found = [Source(mirror[0], [suite, suite + "-updates"], COMPONENTS, mirror[1])]
    if security:
        found.append(Source(security[0], [suite + "-security"], COMPONENTS, security[1]))
    return found


def default_sources(suite=SUITE):
    return [Source(DEFAULT_MIRROR, [suite, suite + "-updates"]),
            Source(DEFAULT_SECURITY, [suite + "-security"])]


def snapshot_sources(indexes):
    """The sources a record's indexes came from, at snapshot.debian.org:
    each suite from its archive at the snapshot whose index has the
    recorded date."""
    sources = []
    for suite, date in indexes:
        archive = "debian-security" if suite.endswith("-security") else "debian"
        stamp = snapshot_stamp(archive, suite, date)
        sources.append(Source("%s/%s/%s" % (SNAPSHOT, archive, stamp), [suite], COMPONENTS,
                              {"Check-Valid-Until": "no"}))
    return sources


def snapshot_stamp(archive, suite, date, fetch=None, steps=96, step=datetime.timedelta(minutes=30)):
    """The snapshot time at which ARCHIVE's SUITE has the index dated DATE.
    The snapshot service gives the archive as its last run before a time
    left it, and a run takes in an index some time after the index's date:
    so times from DATE on are asked, half an hour apart, up to two days,
    until one gives that index."""
    fetch = fetch or fetch_url
    wanted = _iso(date)
    moment = wanted
    for _ in range(steps):
        stamp = moment.strftime("%Y%m%dT%H%M%SZ")
        try:
            found = release_date(fetch("%s/%s/%s/dists/%s/InRelease" % (SNAPSHOT, archive, stamp, suite)))
        except (RootError, ValueError):
            found = None
        if found == wanted:
            return stamp
        if found is not None and found > wanted:
            break
        moment += step
    raise RootError("snapshot.debian.org has no run of %s %s whose index is dated %s: give a source "
                    "that has the recorded versions with --sources" % (archive, suite, date))


def _iso(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)


def fetch_url(url, limit=64 * 1024 * 1024):
    """The bytes at URL (http, https or file), at most LIMIT."""
    try:
        with urllib.request.urlopen(url, timeout=FETCH_TIMEOUT) as answer:
            data = answer.read(limit + 1)
    except (urllib.error.URLError, OSError, ValueError) as error:
        reason = getattr(error, "reason", error)
        raise RootError("cannot reach the package source %s: %s" % (escaped(url), escaped(str(reason)))) from None
    if len(data) > limit:
        raise RootError("%s is larger than %d MiB" % (escaped(url), limit // (1024 * 1024)))
    return data


def release_date(data):
    """The Date of a Release or InRelease file, as an aware datetime."""
    text = data.decode("utf-8", "replace")
    match = re.search(r"^Date:\s*(.+)$", text, re.M)
    if not match:
        raise ValueError("no Date field")
    return email.utils.parsedate_to_datetime(match.group(1).strip()).astimezone(datetime.timezone.utc)


def _http_uri(source):
    uri = source.uri
    if uri.startswith("mirror+"):
        return None
    if uri.startswith("copy://"):
        uri = "file://" + uri[len("copy://"):]
    return uri


def index_stamps(sources):
    """(suite, InRelease hash) of each suite of SOURCES, as the archive
    serves them now; None when a source cannot be asked this way (a
    mirror+ list). RootError, saying where, when the source cannot be
    reached."""
    stamps = []
    for source in sources:
        uri = _http_uri(source)
        if uri is None:
            return None
        for suite in source.suites:
            try:
                data = fetch_url("%s/dists/%s/InRelease" % (uri, suite), 16 * 1024 * 1024)
            except RootError as failure:
                # An archive may serve Release and its signature alone.
                try:
                    data = fetch_url("%s/dists/%s/Release" % (uri, suite), 16 * 1024 * 1024)
                except RootError:
                    raise failure from None
            stamps.append((suite, hashlib.sha256(data).hexdigest()))
    return stamps


def available(sources, architecture):
    """{(name, version, architecture)} of what SOURCES' Packages indexes
    list, for ARCHITECTURE and "all"."""
    found = set()
    for source in sources:
        uri = _http_uri(source)
        if uri is None:
            return None
        for suite in source.suites:
            for component in source.components:
                base = "%s/dists/%s/%s/binary-%s/Packages" % (uri, suite, component, architecture)
                data = None
                for ending, unpack in ((".xz", lzma.decompress), (".gz", gzip.decompress), ("", bytes)):
                    try:
                        data = unpack(fetch_url(base + ending))
                        break
                    except (RootError, lzma.LZMAError, OSError, EOFError):
                        continue
                if data is None:
                    raise RootError("the package source %s has no index of %s %s for %s"
                                    % (escaped(uri), suite, component, architecture))
                for paragraph in data.decode("utf-8", "replace").split("\n\n"):
                    fields = dict(re.findall(r"^(Package|Version|Architecture): (.+)$", paragraph, re.M))
                    if "Package" in fields:
                        found.add((fields["Package"], fields.get("Version", ""), fields.get("Architecture", "")))
    return found


def sources_text(sources):
    return "\n".join(source.deb822() for source in sources)


def describe(sources):
    return "; ".join("%s %s" % (source.uri, " ".join(source.suites)) for source in sources)


# --- The cache -----------------------------------------------------------

def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "launcher-release", "roots")


def packages_key(suite, packages):
    lines = [suite] + ["%s %s %s" % (p.name, p.version, p.architecture)
                       for p in sorted(packages, key=lambda p: (p.name, p.architecture))]
    return hashlib.sha256(("\n".join(lines) + "\n").encode()).hexdigest()


class Cache:
    """The roots of this user; one process at a time changes it."""

    def __init__(self, folder=None):
        self.folder = folder or cache_folder()

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        self._lock = open(os.path.join(self.folder, ".lock"), "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        return self

    def __exit__(self, *_):
        self._lock.close()

    def tree(self, key):
        return os.path.join(self.folder, key, "tree")

    def lookup(self, key):
        """(tree, packages, indexes) of the cached root KEY, read again
        from the tree; None when there is none."""
        tree = self.tree(key)
        if not os.path.isfile(os.path.join(self.folder, key, "complete")):
            return None
        try:
            return tree, installed_packages(tree), read_indexes(tree)
        except RootError:
            return None

    def alias(self, name):
        path = os.path.join(self.folder, "by-sources", name)
        try:
            with open(path, encoding="ascii") as file:
                return file.read().strip()
        except OSError:
            return None

    def set_alias(self, name, key):
        os.makedirs(os.path.join(self.folder, "by-sources"), exist_ok=True)
        with open(os.path.join(self.folder, "by-sources", name), "w", encoding="ascii") as file:
            file.write(key + "\n")

    def remove(self, key):
        _remove_tree(os.path.join(self.folder, key))


def _remove_tree(path):
    def writable(function, failed, _):
        os.chmod(os.path.dirname(failed), 0o755)
        function(failed)

    if os.path.lexists(path):
        shutil.rmtree(path, onerror=writable)


# --- Reading a root ------------------------------------------------------

def installed_packages(tree):
    """The packages installed in the root TREE, read from dpkg's status."""
    try:
        with open(os.path.join(tree, "var/lib/dpkg/status"), encoding="utf-8", errors="replace") as file:
            text = file.read()
    except OSError as error:
        raise RootError("the root %s has no dpkg status: %s" % (escaped(tree), error.strerror)) from None
    found = []
    for paragraph in text.split("\n\n"):
        fields = dict(re.findall(r"^(Package|Version|Architecture|Status): (.+)$", paragraph, re.M))
        if not fields.get("Package"):
            continue
        if fields.get("Status") != "install ok installed":
            raise RootError("the package %s is %s in the root, not installed"
                            % (fields["Package"], fields.get("Status", "of no status")))
        found.append(Package(fields["Package"], fields["Version"], fields["Architecture"]))
    return sorted(found, key=lambda p: (p.name, p.architecture))


def read_indexes(tree):
    """(suite, date) of each package index the root was made from."""
    lists = os.path.join(tree, "var/lib/apt/lists")
    indexes = {}
    try:
        names = sorted(os.listdir(lists))
    except OSError:
        raise RootError("the root %s keeps no package indexes" % escaped(tree)) from None
    for name in names:
        if not (name.endswith("_InRelease") or name.endswith("_Release")):
            continue
        with open(os.path.join(lists, name), "rb") as file:
            data = file.read()
        text = data.decode("utf-8", "replace")
        suite = re.search(r"^Suite:\s*(\S+)$", text, re.M)
        codename = re.search(r"^Codename:\s*(\S+)$", text, re.M)
        try:
            date = release_date(data).strftime("%Y-%m-%dT%H:%M:%SZ")
        except (ValueError, TypeError):
            continue
        # Named by codename ("bookworm-security"), which stays when the
        # suite's name ("oldstable") moves on.
        label = codename.group(1) if codename else (suite.group(1) if suite else None)
        if label:
            indexes[label] = date
    if not indexes:
        raise RootError("the root %s keeps no package index" % escaped(tree))
    return sorted(indexes.items())


# --- Making a root -------------------------------------------------------

def host_architecture():
    machine = platform.machine()
    return {"x86_64": "amd64", "aarch64": "arm64", "i686": "i386", "armv7l": "armhf"}.get(machine, machine)


def preflight(cache_dir):
    """Why this machine cannot make a root, before anything is started."""
    if not shutil.which("mmdebstrap"):
        raise RootError("mmdebstrap is not installed, and a release is built in a Debian root it "
                        "makes: install it (Debian and Ubuntu: apt-get install mmdebstrap; Fedora: "
                        "dnf install mmdebstrap; Arch: pacman -S mmdebstrap), or build with this "
                        "machine's own toolchain with --on-host")
    if os.geteuid() != 0:
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "true"], capture_output=True, check=False)
        if probe.returncode != 0:
            raise RootError("you are not root, and this machine does not let you make a user "
                            "namespace (%s), which mmdebstrap needs to make a root as a normal user: "
                            "run as root, allow user namespaces (sysctl kernel.unprivileged_userns_clone=1, "
                            "or kernel.apparmor_restrict_unprivileged_userns=0), or build with --on-host"
                            % tools.last_lines(probe.stderr.decode(errors="replace")))
    refused = sandbox.refusal()
    if refused:
        raise RootError(refused)
    os.makedirs(cache_dir, exist_ok=True)
    free = shutil.disk_usage(cache_dir).free
    if free < SPACE_NEEDED:
        raise RootError("the cache folder %s has %d MiB free, and making a root takes about %d MiB: "
                        "free some space, or point XDG_CACHE_HOME elsewhere"
                        % (escaped(cache_dir), free // (1024 * 1024), SPACE_NEEDED // (1024 * 1024)))


def make_root(cache, sources, includes, architecture, suite, log, say=print):
    """A new root from SOURCES with INCLUDES (apt's words: "pkg" or
    "pkg:arch=version"), put into CACHE; gives (key, tree, packages,
    indexes). Whatever a failed attempt left is removed."""
    preflight(cache.folder)
    work, held = _making_folder(cache.folder)
    try:
        sources_path = os.path.join(work, "sources")
        with open(sources_path, "w", encoding="utf-8") as file:
            file.write(sources_text(sources))
        tarball = os.path.join(work, "root.tar")
        mode = "root" if os.geteuid() == 0 else "unshare"
        argv = ["mmdebstrap", "--mode=" + mode, "--variant=" + VARIANT,
                "--architectures=" + architecture, "--skip=cleanup/apt/lists",
                # Recorded versions are installed as recorded, even where
                # the essential packages came newer from the index.
                "--aptopt=APT::Get::allow-downgrades \"true\"",
                # Old snapshots: their Release files are past their
                # Valid-Until, their keys perhaps expired.
                "--aptopt=Acquire::Check-Valid-Until \"false\""]
        if os.path.exists("/usr/libexec/mmdebstrap/gpgvnoexpkeysig") and shutil.which("gpgv"):
            argv.append("--aptopt=Apt::Key::gpgvcommand \"/usr/libexec/mmdebstrap/gpgvnoexpkeysig\"")
        argv += ["--include=" + ",".join(includes), suite, tarball, sources_path]
        say("Making a %s %s root with mmdebstrap (%s)..." % (DISTRIBUTION, suite, describe(sources)))
        run_mmdebstrap(argv, work, suite, log)
        tree = os.path.join(work, "tree")
        os.mkdir(tree)
        try:
            tools.run(["tar", "-x", "-f", tarball, "-C", tree, "--exclude=./dev/*"],
                      "unpacking the %s root" % suite, log=log)
        except tools.ToolFailed as failure:
            raise RootError(str(failure)) from None
        os.remove(tarball)
        _prepare(tree)
        packages = installed_packages(tree)
        indexes = read_indexes(tree)
        key = packages_key(suite, packages)
        final = os.path.join(cache.folder, key)
        if os.path.isfile(os.path.join(final, "complete")):
            found = cache.lookup(key)
            if found:
                return (key,) + found
        _remove_tree(final)
        os.makedirs(final)
        os.rename(tree, os.path.join(final, "tree"))
        with open(os.path.join(final, "complete"), "w", encoding="ascii") as file:
            json.dump({"suite": suite, "sources": describe(sources)}, file)
        return key, os.path.join(final, "tree"), packages, indexes
    except OSError as error:
        raise RootError("could not make the root in %s: %s" % (escaped(cache.folder), error)) from None
    finally:
        _remove_tree(work)
        os.close(held)


def _making_folder(folder):
    """A new folder to make a root in, under FOLDER, and the descriptor
    whose lock marks it in use; first, what makings killed outright left
    there (their lock died with them) is removed."""
    for name in os.listdir(folder):
        if not name.startswith(".making."):
            continue
        path = os.path.join(folder, name)
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue  # another making's, going on
        finally:
            os.close(descriptor)
        _remove_tree(path)
    work = tempfile.mkdtemp(prefix=".making.", dir=folder)
    held = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(held, fcntl.LOCK_EX)
    return work, held


def run_mmdebstrap(argv, work, suite, log):
    """mmdebstrap's ARGV, run so that a kill at any moment leaves no mount
    on the host (sandbox.maker_command) and its own half-made tree in WORK,
    which the next making sweeps."""
    environment = tools.clean_environment(path=os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"))
    for name in ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                 "TMPDIR"):
        if name in os.environ:
            environment[name] = os.environ[name]
    if os.geteuid() == 0:
        # As a normal user the tree belongs to subordinate ids, which
        # cannot enter the user's cache: it stays in TMPDIR.
        environment["TMPDIR"] = work
    try:
        tools.run(sandbox.maker_command(argv), "making the %s root" % suite, env=environment, log=log)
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


# --- The place a build runs in -------------------------------------------

class Root:
    """Runs a release's build inside a root, with no network."""

    def __init__(self, source, tree, packages, indexes, suite):
        self.source = source
        self.tree = tree
        self.packages = packages
        self.indexes = indexes
        self.suite = suite
        self.work = None
        self.description = "in a %s %s root, with no network" % (DISTRIBUTION, suite)

    def bind_work(self, work):
        """The folder of stage and archives the build writes to."""
        self.work = work

    def path(self, host_path):
        """HOST_PATH as seen inside the root: the checkout is SOURCE_INSIDE,
        the work folder WORK_INSIDE."""
        for host, inside in ((self.work, WORK_INSIDE), (self.source, SOURCE_INSIDE)):
            relative = os.path.relpath(host_path, host)
            if relative == ".":
                return inside
            if not relative.startswith(".."):
                return inside + "/" + relative
        raise RootError("%s is neither in the checkout nor in the work folder" % escaped(host_path))

    def run(self, argv, what, log, cwd=None):
        refused = sandbox.refusal()
        if refused:
            raise tools.ToolFailed(refused)
        command = sandbox.build_command(
            self.tree, [(self.source, SOURCE_INSIDE), (self.work, WORK_INSIDE)],
            tools.clean_environment(path=ROOT_PATH, home="/root"), self.path(cwd or self.source), argv)
        return tools.run(command, what, env=tools.clean_environment(), log=log)

    def pack(self, stage, output_name, version, epoch, out, log):
        self.run(["python3", "-I", "-B", SOURCE_INSIDE + "/release/main.py", "pack", "--stage", self.path(stage),
                  "--output-name", output_name, "--version", version, "--epoch", str(epoch),
                  "--out", self.path(out)], "packing the archives", log)

    def record(self, record):
        record.build = "root"
        record.distribution, record.suite = DISTRIBUTION, self.suite
        record.indexes = list(self.indexes)
        architectures = {p.architecture for p in self.packages} - {"all"}
        record.architecture = sorted(architectures)[0] if architectures else host_architecture()
        record.packages = list(self.packages)
        record.unpackaged = []


def mismatch(packages, wanted):
    """The differences between a root's PACKAGES and the WANTED ones, in words."""
    have = {(p.name, p.architecture): p.version for p in packages}
    want = {(p.name, p.architecture): p.version for p in wanted}
    lines = []
    for (name, arch), version in sorted(want.items()):
        if have.get((name, arch)) != version:
            lines.append("%s (%s): %s recorded, %s in the root" % (name, arch, version,
                                                                 have.get((name, arch), "none")))
    for (name, arch), version in sorted(have.items()):
        if (name, arch) not in want:
            lines.append("%s (%s): %s in the root, not recorded" % (name, arch, version))
    return lines


def release_root(cache, sources, suite=SUITE, log=None, say=print):
    """The root a new release is built in: the build's packages as SOURCES
    have them now. A root made earlier from the same indexes (their
    InRelease unchanged) is taken from the cache."""
    architecture = host_architecture()
    stamps = index_stamps(sources)
    alias = None
    if stamps is not None:
        alias = hashlib.sha256(json.dumps([suite, architecture, list(BUILD_PACKAGES),
                                           sources_text(sources), stamps]).encode()).hexdigest()
        key = cache.alias(alias)
        found = cache.lookup(key) if key else None
        if found:
            say("Using the %s root made earlier from the same package indexes (%s)"
                % (suite, escaped(found[0])))
            return found
    key, tree, packages, indexes = make_root(cache, sources, list(BUILD_PACKAGES), architecture,
                                             suite, log, say)
    if alias:
        cache.set_alias(alias, key)
    return tree, packages, indexes


def recorded_root(cache, record, sources, log=None, say=print):
    """The root RECORD names, from the cache or made again from SOURCES
    (by default snapshot.debian.org at the recorded dates), its packages
    checked against the record either way."""
    key = packages_key(record.suite, record.packages)
    found = cache.lookup(key)
    if found:
        differences = mismatch(found[1], record.packages)
        if not differences:
            say("Using the recorded root, found in the cache (%s)" % escaped(found[0]))
            return found[0], found[1], list(record.indexes)
        cache.remove(key)
    if sources is None:
        say("Finding the recorded package indexes at snapshot.debian.org...")
        sources = snapshot_sources(record.indexes)
    listed = available(sources, record.architecture)
    if listed is not None:
        missing = [p for p in record.packages if (p.name, p.version, p.architecture) not in listed]
        if missing:
            raise Missing("the package source does not have these recorded versions: %s (asked: %s)"
                          % (", ".join(str(p) for p in missing), describe(sources)))
    includes = ["%s:%s=%s" % (p.name, p.architecture, p.version) if p.architecture != "all"
                else "%s=%s" % (p.name, p.version) for p in record.packages]
    key, tree, packages, indexes = make_root(cache, sources, includes, record.architecture,
                                             record.suite, log, say)
    differences = mismatch(packages, record.packages)
    if differences:
        cache.remove(key)
        raise RootError("the root made from %s is not the recorded one: %s"
                        % (describe(sources), "; ".join(differences[:20])))
    # The packages are the record's, whichever index served them.
    return tree, packages, list(record.indexes)
