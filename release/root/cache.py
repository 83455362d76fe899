"""The roots already made, cached per user under
$XDG_CACHE_HOME/launcher-release/roots, each named by the hash of the
packages it holds; and what a root holds, read again from its tree.

A cached root is used only once its installed packages are read again and
found to be those wanted, is held by a lock while in use, and is never
removed because a record differs."""

import fcntl
import hashlib
import json
import os
import re
import tempfile

from . import RootError
from .. import scratch
from ..buildinfo import Package
from ..untrusted.escape import escaped
from .archive import release_fields


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "launcher-release", "roots")


def packages_key(suite, packages):
    lines = [suite] + ["%s %s %s" % (p.name, p.version, p.architecture)
                       for p in sorted(packages, key=lambda p: (p.name, p.architecture))]
    return hashlib.sha256(("\n".join(lines) + "\n").encode()).hexdigest()


def request(variant, includes):
    """What a root was asked for: the variant and the packages named."""
    return {"variant": variant, "include": sorted(includes)}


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
        if packages_key(str(_complete(os.path.join(self.folder, key, "complete")).get("suite", "")),
                        found[1]) != key:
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
            scratch.remove_tree(made)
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
            scratch.remove_tree(old)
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
    """(suite, date) of each package index the root was made from, read
    from the InRelease files apt checked when it made the root."""
    from .snapshot import index_date

    lists = os.path.join(tree, "var/lib/apt/lists")
    indexes = {}
    try:
        names = sorted(os.listdir(lists))
    except OSError:
        raise RootError("the root %s keeps no package indexes" % escaped(tree)) from None
    for name in names:
        if not (name.endswith("_InRelease") or name.endswith("_Release")):
            continue
        fields = release_fields(os.path.join(lists, name))
        date = index_date(fields.get("Date", ""))
        # Named by codename ("bookworm-security"), which stays when the
        # suite's name ("oldstable") moves on.
        label = fields.get("Codename") or fields.get("Suite")
        if label and date:
            indexes[label] = date
    if not indexes:
        raise RootError("the root %s keeps no package index" % escaped(tree))
    return sorted(indexes.items())
