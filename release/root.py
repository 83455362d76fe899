"""The Debian root a release is built in, made again from its record to
check it.

A release is built in a minimal Debian root that mmdebstrap makes from the
project's suite and the build's packages, not with whatever this machine
has installed: BUILDINFO then records the root (the suite, each package
index's date, every package with its version and architecture), and
anyone on any Linux with mmdebstrap can make the same root again and get
the same bytes. The build runs inside the root with no network (see
sandbox.py); signing happens on the host, where tokens are.

A check's root is made from what these tools ask for (their suite, their
packages), the record's versions serving as pins alone: nothing a record
alone names is installed. Roots are cached per user, under
$XDG_CACHE_HOME/launcher-release/roots, each named by the hash of the
packages it holds; a cached root is used only once its installed packages
are read again and found to be the record's, is held by a lock while in
use, and is never removed because a record differs.
"""

import ast
import datetime
import email.utils
import fcntl
import hashlib
import http.client
import json
import lzma
import os
import platform
import re
import shlex
import shutil
import socket
import tempfile
import threading
import time
import typing
import urllib.error
import urllib.parse
import urllib.request
import zlib

from . import ENTRY, sandbox, tools
from .buildinfo import PACKAGE_NAME, VERSION, Package
from .untrusted.escape import escaped, quoted

# The project's choice of distribution and suite: the one place it is set.
DISTRIBUTION = "debian"
SUITE = "bookworm"
# What the build needs in the root, besides the essential packages: CMake
# and Ninja, the native and Windows compilers, and the Python that packs.
BUILD_PACKAGES = ("cmake", "ninja-build", "g++", "g++-mingw-w64-x86-64-posix",
                  "binutils-mingw-w64-x86-64", "python3")
VARIANT = "essential"
COMPONENTS = ("main",)
# The suites of SUITE a root's packages may come from.
SUITE_ENDINGS = ("", "-updates", "-security")
# Debian's snapshot service: a service, not a mirror.
SNAPSHOT_HOST = "snapshot.debian.org"
SNAPSHOT = "http://%s/archive" % SNAPSHOT_HOST
# A root takes about 1 GiB unpacked and as much again while it is made.
SPACE_NEEDED = 3 * 1024 * 1024 * 1024
# Each fetch: at most this long from its first byte asked to its last
# received, whatever the source sends (a byte now and then included); a
# package index at most this large, compressed and unpacked.
FETCH_TIMEOUT = 60
FETCH_DEADLINE = 300
# A Release file is small: its fetch gets less; and the search for a
# snapshot, many of them, gets this much in all.
RELEASE_DEADLINE = 60
RELEASE_LIMIT = 16 * 1024 * 1024
SNAPSHOT_SEARCH_DEADLINE = 300
FETCH_LIMIT = 64 * 1024 * 1024
INDEX_UNPACKED_LIMIT = 256 * 1024 * 1024
# Where the build finds the checkout and its work folder inside the root.
SOURCE_INSIDE = "/src"
WORK_INSIDE = "/work"
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The status of a checker's rebuild whose root cannot be made: the checker
# then gives the rebuild's own last words as the reason.
REBUILD_STATUS_NO_ROOT = 3
# ... and whose record names a root its commit's tools do not ask for.
REBUILD_STATUS_NOT_REQUESTED = 4


class RootError(Exception):
    """A root cannot be made or used: the message says what failed and on what."""


class Missing(RootError):
    """Recorded package versions the sources do not have."""


class NotRequested(RootError):
    """A record names a root (a suite, a package) that its commit's release
    tools do not ask for: the record is not the commit's."""


class FetchError(RootError):
    """A fetch failed: NETWORK when the source could not be reached at all
    (name not resolved, refused, timed out), not when it answered."""

    def __init__(self, message, network):
        super().__init__(message)
        self.network = network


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


def sources_file(path):
    """The sources an APT sources file at PATH (--sources) names."""
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        raise RootError("--sources %s cannot be read: %s" % (escaped(path), error.strerror)) from None
    sources = parse_sources(text, path)
    if not sources:
        raise RootError("--sources %s names no \"deb\" source" % escaped(path))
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
    Debian mirrors with the suite put in. Components other than main and
    other suites (backports, third parties) are left out. None on a machine
    that is not Debian or names no Debian mirror: mmdebstrap then takes its
    own default."""
    texts = []
    try:
        with open(os.path.join(etc, "os-release"), encoding="utf-8") as release:
            os_release = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    except OSError:
        os_release = {}
    if os_release.get("ID", "").strip('"') != "debian":
        return None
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
        return None
    found = [Source(mirror[0], [suite, suite + "-updates"], COMPONENTS, mirror[1])]
    if security:
        found.append(Source(security[0], [suite + "-security"], COMPONENTS, security[1]))
    return found


def snapshot_sources(indexes, fetch=None):
    """The sources a record's indexes came from, at snapshot.debian.org:
    each suite from its archive at the snapshot whose index has the
    recorded date."""
    sources = []
    for suite, date in indexes:
        archive = "debian-security" if suite.endswith("-security") else "debian"
        stamp = snapshot_stamp(archive, suite, date, fetch)
        sources.append(Source("%s/%s/%s" % (SNAPSHOT, archive, stamp), [suite], COMPONENTS,
                              {"Check-Valid-Until": "no"}))
    return sources


def snapshot_stamp(archive, suite, date, fetch=None, steps=96, step=datetime.timedelta(minutes=30)):
    """The snapshot time at which ARCHIVE's SUITE has the index dated DATE.
    The snapshot service gives the archive as its last run before a time
    left it, and a run takes in an index some time after the index's date:
    so times from DATE on are asked, half an hour apart, up to two days,
    until one gives that index. A service that cannot be reached stops
    the search at once, saying why."""
    fetch = fetch or fetch_url
    wanted = _iso(date)
    moment = wanted
    ends = time.monotonic() + SNAPSHOT_SEARCH_DEADLINE
    for _ in range(steps):
        left = ends - time.monotonic()
        if left <= 0:
            raise RootError("the search for the run of %s %s whose index is dated %s at %s did not finish "
                            "within %d s" % (archive, suite, date, SNAPSHOT_HOST, SNAPSHOT_SEARCH_DEADLINE))
        stamp = moment.strftime("%Y%m%dT%H%M%SZ")
        try:
            found = release_date(fetch("%s/%s/%s/dists/%s/InRelease" % (SNAPSHOT, archive, stamp, suite),
                                       RELEASE_LIMIT, min(RELEASE_DEADLINE, left)))
        except FetchError as failure:
            if failure.network:
                raise
            found = None
        except (RootError, ValueError):
            found = None
        if found == wanted:
            return stamp
        if found is not None and found > wanted:
            break
        moment += step
    raise RootError("%s has no run of %s %s whose index is dated %s: give a source "
                    "that has the recorded versions with --sources" % (SNAPSHOT_HOST, archive, suite, date))


def _iso(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)


class _Watch:
    """Shuts the connections of one fetch when its deadline passes: a
    source that sends a byte now and then cannot hold a read open past it."""

    def __init__(self, seconds):
        self.deadline = time.monotonic() + seconds
        self.expired = False
        self.sockets = []
        self._guard = threading.Lock()
        self._timer = threading.Timer(seconds, self.expire)
        self._timer.daemon = True
        self._timer.start()

    def remaining(self):
        return max(0.001, self.deadline - time.monotonic())

    def add(self, sock):
        with self._guard:
            self.sockets.append(sock)
            if self.expired:
                self._shut(sock)

    def expire(self):
        with self._guard:
            self.expired = True
            for sock in self.sockets:
                self._shut(sock)

    @staticmethod
    def _shut(sock):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def stop(self):
        self._timer.cancel()


def _opener(watch):
    """urllib's opener (proxies and redirects as usual), each connection
    made known to WATCH and each socket operation bounded by the time left."""

    def watched(base):
        class Connection(base):
            def connect(self):
                self.timeout = min(FETCH_TIMEOUT, watch.remaining())
                super().connect()
                watch.add(self.sock)
        return Connection

    class Http(urllib.request.HTTPHandler):
        def http_open(self, request):
            return self.do_open(watched(http.client.HTTPConnection), request)

    class Https(urllib.request.HTTPSHandler):
        def https_open(self, request):
            return self.do_open(watched(http.client.HTTPSConnection), request, context=self._context)

    return urllib.request.build_opener(Http, Https)


def _cause(error, url, waited=FETCH_TIMEOUT):
    """What stopped a fetch of URL, in words: the network's own cause and
    the address, or the source's answer."""
    host = urllib.parse.urlsplit(url).hostname or url
    if isinstance(error, urllib.error.HTTPError):
        return "%s answered %d %s" % (escaped(host), error.code, escaped(str(error.reason))), False
    reason = getattr(error, "reason", error)
    if isinstance(reason, socket.gaierror):
        return "the name %s is not resolved (%s)" % (escaped(host), escaped(reason.strerror or str(reason))), True
    if isinstance(reason, ConnectionRefusedError):
        return "%s refused the connection" % escaped(host), True
    if isinstance(reason, (socket.timeout, TimeoutError)):
        return "%s did not answer within %d s (timed out)" % (escaped(host), waited), True
    if isinstance(reason, OSError) and reason.strerror:
        return "%s: %s" % (escaped(host), escaped(reason.strerror)), True
    return "%s: %s" % (escaped(host), escaped(str(reason))), True


def fetch_url(url, limit=FETCH_LIMIT, deadline=None):
    """The bytes at URL (http, https or file), at most LIMIT, all of them
    within DEADLINE seconds (FETCH_DEADLINE by default). FetchError, saying
    which bound was passed or what stopped it, otherwise."""
    deadline = FETCH_DEADLINE if deadline is None else deadline
    watch = _Watch(deadline)
    chunks, size = [], 0
    try:
        with _opener(watch).open(url, timeout=min(FETCH_TIMEOUT, deadline)) as answer:
            while True:
                chunk = answer.read(min(256 * 1024, limit + 1 - size))
                if watch.expired:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
                size += len(chunk)
                if size > limit:
                    raise FetchError("%s is larger than %d MiB" % (escaped(url), limit // (1024 * 1024)), False)
    except FetchError:
        raise
    except (urllib.error.URLError, http.client.HTTPException, OSError, ValueError) as error:
        if isinstance(error, urllib.error.HTTPError):
            error.close()
        if not watch.expired:
            cause, network = _cause(error, url, min(FETCH_TIMEOUT, deadline))
            raise FetchError("cannot fetch %s from the package source: %s" % (escaped(url), cause), network) from None
    finally:
        watch.stop()
    if watch.expired:
        raise FetchError("cannot fetch %s from the package source: it did not finish within %d s (%d KiB "
                         "received)" % (escaped(url), deadline, size // 1024), True)
    return b"".join(chunks)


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
    mirror+ list, or mmdebstrap's own default). RootError, saying where,
    when the source cannot be reached."""
    if sources is None:
        return None
    stamps = []
    for source in sources:
        uri = _http_uri(source)
        if uri is None:
            return None
        for suite in source.suites:
            try:
                data = fetch_url("%s/dists/%s/InRelease" % (uri, suite), RELEASE_LIMIT, RELEASE_DEADLINE)
            except FetchError as failure:
                # An archive may serve Release and its signature alone.
                if failure.network:
                    raise
                try:
                    data = fetch_url("%s/dists/%s/Release" % (uri, suite), RELEASE_LIMIT, RELEASE_DEADLINE)
                except RootError:
                    raise failure from None
            stamps.append((suite, hashlib.sha256(data).hexdigest()))
    return stamps


def unpacked(data, ending, limit=INDEX_UNPACKED_LIMIT, what="the index"):
    """DATA unpacked (".xz", ".gz" or ""), in blocks of whole lines, never
    more than LIMIT bytes of them: RootError past it."""
    if ending == ".xz":
        unpacker = lzma.LZMADecompressor()
    elif ending == ".gz":
        unpacker = zlib.decompressobj(16 + zlib.MAX_WBITS)
    else:
        unpacker = None
    size, rest, pending = 0, b"", data
    step = 1024 * 1024
    while True:
        if unpacker is None:
            block, pending = pending[:step], pending[step:]
        else:
            try:
                if ending == ".xz":
                    block = b"" if unpacker.eof else unpacker.decompress(pending, max_length=step)
                    pending = b""
                else:
                    block = unpacker.decompress(pending, step)
                    pending = unpacker.unconsumed_tail
            except (lzma.LZMAError, zlib.error) as error:
                raise RootError("%s cannot be unpacked: %s" % (what, error)) from None
        if not block:
            break
        size += len(block)
        if size > limit:
            raise RootError("%s unpacks to more than %d MiB: refused" % (what, limit // (1024 * 1024)))
        whole, _, rest = (rest + block).rpartition(b"\n")
        if whole:
            yield whole + b"\n"
    if rest:
        yield rest


_FIELD = re.compile(rb"^(Package|Version|Architecture|Depends|Pre-Depends|Provides|Essential):(.*)$", re.M)


class Index:
    """What package indexes list: each package's versions, and what each
    version needs (Depends, Pre-Depends) and provides."""

    def __init__(self):
        self.versions = set()
        self.needs = {}
        self.providers = {}
        self.essential = set()

    def add(self, fields):
        name = fields.get("Package")
        if not name:
            return
        self.versions.add((name, fields.get("Version", ""), fields.get("Architecture", "")))
        needs = self.needs.setdefault(name, set())
        for field in ("Depends", "Pre-Depends"):
            needs.update(_names(fields.get(field, "")))
        for provided in _names(fields.get("Provides", "")):
            self.providers.setdefault(provided, set()).add(name)
        if fields.get("Essential", "").lower() == "yes":
            self.essential.add(name)

    def read(self, blocks):
        """Reads BLOCKS of whole lines; each Package field starts a package
        (as it does in Debian's indexes). The fields are found by one
        expression, so that a block of blank lines costs nothing."""
        fields = {}
        for block in blocks:
            for match in _FIELD.finditer(block):
                key = match.group(1).decode("ascii")
                if key == "Package":
                    self.add(fields)
                    fields = {}
                fields[key] = match.group(2).strip().decode("utf-8", "replace")
        self.add(fields)

    def reach(self, names):
        """Every package that asking for NAMES with the essential ones could
        bring: each dependency's every alternative and every provider of a
        virtual one. More than apt would choose, never less."""
        found, todo = set(), list(self.essential) + list(names)
        while todo:
            name = todo.pop()
            if name in found:
                continue
            found.add(name)
            todo += self.needs.get(name, ())
            todo += self.providers.get(name, ())
        return found


def _names(field):
    for part in field.split(","):
        for alternative in part.split("|"):
            name = alternative.strip().split(" ", 1)[0].split("(", 1)[0].split(":", 1)[0]
            if name:
                yield name


def read_index(sources, architecture, fetch=None):
    """The Index of SOURCES' Packages indexes for ARCHITECTURE and "all";
    None when they cannot be read this way (a mirror+ list, mmdebstrap's
    own default)."""
    fetch = fetch or fetch_url
    if sources is None:
        return None
    index = Index()
    for source in sources:
        uri = _http_uri(source)
        if uri is None:
            return None
        for suite in source.suites:
            for component in source.components:
                base = "%s/dists/%s/%s/binary-%s/Packages" % (uri, suite, component, architecture)
                failure = None
                for ending in (".xz", ".gz", ""):
                    try:
                        data = fetch(base + ending)
                    except FetchError as error:
                        if error.network:
                            raise
                        failure = failure or error
                        continue
                    index.read(unpacked(data, ending, what=escaped(base + ending)))
                    break
                else:
                    raise RootError("the package source %s has no index of %s %s for %s (%s)"
                                    % (escaped(uri), suite, component, architecture, failure))
    return index


def sources_text(sources):
    return "\n".join(source.deb822() for source in sources)


def describe(sources):
    if sources is None:
        return "mmdebstrap's default mirror"
    return "; ".join("%s %s" % (source.uri, " ".join(source.suites)) for source in sources)


# --- The cache -----------------------------------------------------------

def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "launcher-release", "roots")


def packages_key(suite, packages):
    lines = [suite] + ["%s %s %s" % (p.name, p.version, p.architecture)
                       for p in sorted(packages, key=lambda p: (p.name, p.architecture))]
    return hashlib.sha256(("\n".join(lines) + "\n").encode()).hexdigest()


# The roots this process uses, each held by a shared lock until it ends.
_IN_USE = {}


class Cache:
    """The roots of this user, each named by the packages it holds. One
    process at a time looks up or makes a root (the cache's lock); a root
    in use by a process is held by a shared lock of its own, so that no
    other process replaces it meanwhile. A root is never changed in place:
    a new one is made under a temporary name and renamed to its own."""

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

    def _root_lock(self, key):
        return open(os.path.join(self.folder, key + ".lock"), "a")

    def use(self, key):
        """Holds the root KEY (shared) until this process ends."""
        held = os.path.join(self.folder, key)
        if held not in _IN_USE:
            lock = self._root_lock(key)
            fcntl.flock(lock, fcntl.LOCK_SH)
            _IN_USE[held] = lock

    def lookup(self, key):
        """(tree, packages, indexes) of the cached root KEY, read again
        from the tree and held for this process; None when there is none."""
        tree = self.tree(key)
        if not os.path.isfile(os.path.join(self.folder, key, "complete")):
            return None
        self.use(key)
        try:
            found = tree, installed_packages(tree), read_indexes(tree)
        except RootError:
            return None
        if packages_key(json_suite(os.path.join(self.folder, key, "complete")), found[1]) != key:
            return None
        return found

    def put(self, key, made):
        """The root made in the folder MADE (its tree and "complete"), put
        in as KEY: renamed there at once, or left out when KEY holds a good
        root already. A root another process uses is never replaced."""
        final = os.path.join(self.folder, key)
        if self.lookup(key):
            # The same packages: what was asked this time made them too.
            wanted = _complete(os.path.join(made, "complete")).get("request")
            if wanted is not None and self.requested(key) != wanted:
                marker = os.path.join(final, "complete")
                with open(marker + ".new", "w", encoding="ascii") as file:
                    json.dump(dict(_complete(marker), request=wanted), file)
                os.rename(marker + ".new", marker)
            _remove_tree(made)
            return
        if os.path.lexists(final):
            lock = _IN_USE.pop(final, None) or self._root_lock(key)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                raise RootError("the cached root %s is damaged and in use by another check: "
                                "try again when it ends" % escaped(final)) from None
            old = tempfile.mkdtemp(prefix=".old.", dir=self.folder)
            os.rename(final, os.path.join(old, "root"))
            os.rename(made, final)
            fcntl.flock(lock, fcntl.LOCK_SH)
            _IN_USE[final] = lock
            _remove_tree(old)
        else:
            os.rename(made, final)
            self.use(key)

    def requested(self, key):
        """What the cached root KEY was asked for (request()), or None."""
        return _complete(os.path.join(self.folder, key, "complete")).get("request")

    def alias(self, name):
        path = os.path.join(self.folder, "by-sources", name)
        try:
            with open(path, encoding="ascii") as file:
                return file.read().strip()
        except OSError:
            return None

    def set_alias(self, name, key):
        os.makedirs(os.path.join(self.folder, "by-sources"), exist_ok=True)
        path = os.path.join(self.folder, "by-sources", name)
        with open(path + ".new", "w", encoding="ascii") as file:
            file.write(key + "\n")
        os.rename(path + ".new", path)


def _complete(path):
    try:
        with open(path, encoding="utf-8") as file:
            found = json.load(file)
    except (OSError, ValueError):
        return {}
    return found if isinstance(found, dict) else {}


def json_suite(path):
    """The suite a cached root's "complete" names."""
    return str(_complete(path).get("suite", ""))


def request(includes):
    """What a root was asked for: the variant and the packages named."""
    return {"variant": VARIANT, "include": sorted(includes)}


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
        try:
            probe = tools.call(["unshare", "--user", "--map-root-user", "true"], "trying a user namespace")
        except tools.ToolFailed as failure:
            raise RootError(str(failure)) from None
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


def pins_text(packages):
    """APT preferences that make each of PACKAGES' recorded version the one
    chosen, should the request bring the package: a pin installs nothing."""
    paragraphs = []
    seen = set()
    for package in packages:
        if not (PACKAGE_NAME.fullmatch(package.name) and VERSION.fullmatch(package.version)):
            raise RootError("the recorded package %s cannot be pinned" % quoted(str(package)))
        if package.name in seen:
            continue
        seen.add(package.name)
        paragraphs.append("Package: %s\nPin: version %s\nPin-Priority: 1001\n"
                          % (package.name, package.version))
    return "\n".join(paragraphs)


PINS_INSIDE = "/etc/apt/preferences.d/launcher-recorded"


def mmdebstrap_argv(mode, architecture, suite, includes, tarball, sources_path, pins_path=None):
    """The words of mmdebstrap making SUITE's root: the variant and
    INCLUDES (the release tools' own names), APT's pins from PINS_PATH, the
    sources of SOURCES_PATH (None: mmdebstrap's default)."""
    argv = ["mmdebstrap", "--mode=" + mode, "--variant=" + VARIANT,
            "--architectures=" + architecture, "--skip=cleanup/apt/lists",
            # Recorded versions are installed as recorded, even where the
            # essential packages came newer from the index.
            "--aptopt=APT::Get::allow-downgrades \"true\"",
            # Old snapshots: their Release files are past their
            # Valid-Until, their keys perhaps expired.
            "--aptopt=Acquire::Check-Valid-Until \"false\""]
    if os.path.exists("/usr/libexec/mmdebstrap/gpgvnoexpkeysig") and shutil.which("gpgv"):
        argv.append("--aptopt=Apt::Key::gpgvcommand \"/usr/libexec/mmdebstrap/gpgvnoexpkeysig\"")
    if pins_path:
        # Before anything is fetched, so that apt outside the root and
        # inside it both choose the pinned versions. mmdebstrap's own
        # upload reads the file as the caller, whom unshare mode's root
        # is not.
        argv += ["--setup-hook=mkdir -p \"$1%s\"" % os.path.dirname(PINS_INSIDE),
                 "--setup-hook=upload %s %s" % (shlex.quote(pins_path), PINS_INSIDE)]
    argv += ["--include=" + ",".join(includes), suite, tarball]
    if sources_path:
        argv.append(sources_path)
    return argv


def make_root(cache, sources, includes, architecture, suite, log, say=print, pins=None):
    """A new root from SOURCES (None: mmdebstrap's default) with INCLUDES
    (the release tools' own package names), the versions of PINS (recorded
    packages) chosen where the request brings them, put into CACHE under
    the name of what it holds; gives (key, tree, packages, indexes).
    Whatever a failed attempt left is removed."""
    preflight(cache.folder)
    work, held = _making_folder(cache.folder)
    try:
        sources_path = None
        if sources is not None:
            sources_path = os.path.join(work, "sources")
            with open(sources_path, "w", encoding="utf-8") as file:
                file.write(sources_text(sources))
        pins_path = None
        if pins:
            pins_path = os.path.join(work, "pins")
            with open(pins_path, "w", encoding="utf-8") as file:
                file.write(pins_text(pins))
        tarball = os.path.join(work, "root.tar")
        mode = "root" if os.geteuid() == 0 else "unshare"
        argv = mmdebstrap_argv(mode, architecture, suite, includes, tarball, sources_path, pins_path)
        say("Making a %s %s root with mmdebstrap (%s)..." % (DISTRIBUTION, suite, describe(sources)))
        run_mmdebstrap(argv, work, suite, log)
        made = os.path.join(work, "root")
        tree = os.path.join(made, "tree")
        os.makedirs(tree)
        try:
            tools.run(["tar", "-x", "-f", tarball, "-C", tree, "--exclude=./dev/*"],
                      "unpacking the %s root" % suite, log=log)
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
            json.dump({"suite": suite, "sources": describe(sources), "request": request(includes)}, file)
        cache.put(key, made)
        found = cache.lookup(key)
        if not found:
            raise RootError("the root just made cannot be read again in %s" % escaped(cache.tree(key)))
        return (key,) + found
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
        self.run(["python3", "-I", "-B", SOURCE_INSIDE + "/" + ENTRY, "pack", "--stage", self.path(stage),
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
    (None: mmdebstrap's default) have them now. A root made earlier from
    the same indexes (their InRelease unchanged) is taken from the cache."""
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


class Request(typing.NamedTuple):
    """What a commit's release tools ask mmdebstrap for."""

    distribution: str
    suite: str
    packages: tuple


OWN_REQUEST = Request(DISTRIBUTION, SUITE, BUILD_PACKAGES)
# Commits whose release tools make a check's root from their own request
# (and refuse a record naming more) have this in their release/root.py.
REQUEST_MARKER = "REBUILD_STATUS_NOT_REQUESTED"


def request_in(text):
    """The Request written in TEXT, another commit's release/root.py, read
    as literals, never run; and whether those tools refuse, themselves, a
    record naming what their request does not bring. RootError when the
    text does not say it plainly."""
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError) as error:
        raise RootError("the commit's release/root.py cannot be read: %s" % error) from None
    values = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            values[node.targets[0].id] = node.value
    found = []
    for name in ("DISTRIBUTION", "SUITE", "BUILD_PACKAGES"):
        try:
            value = ast.literal_eval(values[name])
        except (KeyError, ValueError, TypeError, SyntaxError):
            raise RootError("the commit's release/root.py does not set %s plainly" % name) from None
        found.append(value)
    distribution, suite, packages = found
    if not (isinstance(distribution, str) and isinstance(suite, str) and isinstance(packages, (tuple, list))
            and all(isinstance(name, str) and PACKAGE_NAME.fullmatch(name) for name in packages)):
        raise RootError("the commit's release/root.py sets its request in a form this check does not read")
    return Request(distribution, suite, tuple(packages)), REQUEST_MARKER in values


def requested(record, wanted=OWN_REQUEST):
    """Why RECORD's root is not one its commit's tools (asking for WANTED)
    make here, before anything is fetched: NotRequested when it names
    another distribution or suite (in its indexes too), RootError when this
    machine cannot make a root of its architecture."""
    if (record.distribution, record.suite) != (wanted.distribution, wanted.suite):
        raise NotRequested("BUILDINFO names the suite %s %s, and the commit's release tools build in "
                           "%s %s" % (record.distribution, record.suite, wanted.distribution, wanted.suite))
    for suite, _ in record.indexes:
        if suite not in [wanted.suite + ending for ending in SUITE_ENDINGS]:
            raise NotRequested("BUILDINFO names a package index of the suite %s, and the commit's release "
                               "tools take %s" % (suite, ", ".join(wanted.suite + e for e in SUITE_ENDINGS)))
    if record.architecture != host_architecture():
        raise RootError("the release was built in a root for %s, and this machine makes roots for %s"
                        % (record.architecture, host_architecture()))


def not_brought(packages, brought):
    """The first of PACKAGES whose name is not in BROUGHT, or None."""
    for package in sorted(packages, key=lambda p: (p.name, p.architecture)):
        if package.name not in brought:
            return package
    return None


def checked_source(record, sources, wanted=OWN_REQUEST, etc="/etc", fetch=None, say=print,
                   must_read=False):
    """The sources RECORD's root is to be made from: SOURCES (--sources)
    alone when given, else this machine's own Debian sources when their
    indexes still carry every recorded version, else snapshot.debian.org
    at the recorded dates. NotRequested, before anything is installed, when
    the record names a package that asking for WANTED cannot bring. With
    MUST_READ, a source whose indexes cannot be read here is not taken."""
    if sources is not None:
        candidates = [("--sources", sources)]
    else:
        candidates = [("this machine's sources", host_sources(wanted.suite, etc)), (SNAPSHOT_HOST, None)]
    tried, chosen = [], None
    for label, candidate in candidates:
        if label == SNAPSHOT_HOST:
            say("Finding the recorded package indexes at %s..." % SNAPSHOT_HOST)
        try:
            if label == SNAPSHOT_HOST:
                candidate = snapshot_sources(record.indexes, fetch)
            elif candidate is None:
                continue
            index = read_index(candidate, record.architecture, fetch)
        except RootError as failure:
            tried.append((label, failure))
            continue
        if index is None and must_read:
            tried.append((label, RootError("its package indexes cannot be read by this check (%s)"
                                           % describe(candidate))))
            continue
        if index is not None:
            missing = [p for p in record.packages if (p.name, p.version, p.architecture) not in index.versions]
            if missing:
                tried.append((label, Missing("the package source does not have these recorded versions: %s "
                                             "(asked: %s)" % (", ".join(str(p) for p in missing[:20]) + (
                                                 " and %d more" % (len(missing) - 20) if len(missing) > 20
                                                 else ""), describe(candidate)))))
                continue
            outside = not_brought(record.packages, index.reach(wanted.packages))
            if outside:
                raise NotRequested("BUILDINFO names the package %s, which the commit's release tools do "
                                   "not ask for (%s and the essential packages)"
                                   % (outside, ", ".join(wanted.packages)))
        chosen = candidate
        break
    if chosen is None:
        if len(tried) == 1:
            raise tried[0][1]
        raise RootError("no package source has the recorded versions: "
                        + "; ".join("%s: %s" % (label, failure) for label, failure in tried))
    return chosen


def recorded_root(cache, record, sources, log=None, say=print, etc="/etc", fetch=None):
    """The root RECORD names, made from what its commit's release tools
    ask for (SUITE, BUILD_PACKAGES), the record's versions serving as pins
    alone; taken from the cache when a root there holds exactly the
    recorded packages. Its sources: SOURCES (--sources) alone when given,
    else this machine's own Debian sources when their indexes still carry
    every recorded version, else snapshot.debian.org at the recorded dates.
    A record that names what the request cannot bring is refused
    (NotRequested) before anything is installed."""
    requested(record)
    key = packages_key(record.suite, record.packages)
    found = cache.lookup(key)
    # Only a root made from the commit's own request: one made for another
    # request may hold packages this one would never bring.
    if found and cache.requested(key) == request(BUILD_PACKAGES) and not mismatch(found[1], record.packages):
        say("Using the recorded root, found in the cache (%s)" % escaped(found[0]))
        return found[0], found[1], list(record.indexes)
    chosen = checked_source(record, sources, etc=etc, fetch=fetch, say=say)
    key, tree, packages, indexes = make_root(cache, chosen, list(BUILD_PACKAGES), record.architecture,
                                             SUITE, log, say, pins=record.packages)
    outside = not_brought(record.packages, {p.name for p in packages})
    if outside:
        raise NotRequested("BUILDINFO names the package %s, which the commit's release tools' root "
                           "does not hold" % outside)
    differences = mismatch(packages, record.packages)
    if differences:
        raise RootError("the root made from %s is not the recorded one: %s"
                        % (describe(chosen), "; ".join(differences[:20])))
    # The packages are the record's, whichever index served them.
    return tree, packages, list(record.indexes)
