"""The folders and files a run of the tools works in, and what runs killed
outright left of them.

Each is held by a lock (flock) for as long as the process that made it
lives: the kernel lets go of it when that process ends, however it ends.
So a run sweeps what the same user's earlier runs left, taking nothing
that a living process holds: whatever it can lock is left over. A new one
is made and locked under a name no sweep looks at, then renamed into
place, so that no sweep can take it in between."""

import contextlib
import fcntl
import os
import shutil
import stat
import tempfile
import time

_MAKING = ".new."
# A maker holds what it makes within moments: one still unheld under its
# making name this long after was left by a run killed in between.
_MAKING_PATIENCE = 60


class Held:
    """A folder or file made here and locked until close() or this process
    ends."""

    def __init__(self, path, descriptor):
        self.path = path
        self.descriptor = descriptor

    def close(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None

    def remove(self, remove=None):
        """Removes it (REMOVE, by default remove_tree), then lets go of it:
        held until it is gone, so that no sweep takes it meanwhile."""
        try:
            (remove or remove_tree)(self.path)
        finally:
            self.close()


def _lock(path, directory):
    flags = os.O_RDONLY | os.O_NOFOLLOW | (os.O_DIRECTORY if directory else 0)
    descriptor = os.open(path, flags)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(descriptor)
        raise
    return descriptor


def folder(parent, prefix, mode=0o700):
    """A new folder PARENT/PREFIX..., held."""
    made = tempfile.mkdtemp(prefix=_MAKING + prefix, dir=parent)
    descriptor = _lock(made, True)
    final = os.path.join(parent, os.path.basename(made)[len(_MAKING):])
    try:
        os.chmod(made, mode)
        os.rename(made, final)
    except OSError:
        os.close(descriptor)
        os.rmdir(made)
        raise
    return Held(final, descriptor)


@contextlib.contextmanager
def working(prefix, parent=None, mode=0o700):
    """A folder PREFIX... of its own to work in, in PARENT (TMPDIR by
    default), held while the block runs and removed at its end; first,
    what killed runs left there is swept."""
    parent = parent or tempfile.gettempdir()
    sweep(parent, prefix)
    held = folder(parent, prefix, mode)
    try:
        yield held.path
    finally:
        held.remove()


def file(parent, prefix):
    """A new empty file PARENT/PREFIX..., held, and open for writing:
    (Held, file object)."""
    descriptor, made = tempfile.mkstemp(prefix=_MAKING + prefix, dir=parent)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        final = os.path.join(parent, os.path.basename(made)[len(_MAKING):])
        os.rename(made, final)
    except OSError:
        os.close(descriptor)
        os.unlink(made)
        raise
    return Held(final, os.dup(descriptor)), os.fdopen(descriptor, "wb")


def remove_tree(path):
    """PATH and all below it, folders without write permission included."""

    def writable(function, failed, _):
        try:
            os.chmod(os.path.dirname(failed), 0o755)
            function(failed)
        except FileNotFoundError:
            pass  # gone meanwhile

    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, onerror=writable)
    elif os.path.lexists(path):
        os.unlink(path)


def sweep(parent, prefix, remove=remove_tree):
    """Removes (REMOVE) each entry PARENT/PREFIX... of this user's that no
    living process holds; gives the paths removed."""
    try:
        names = os.listdir(parent)
    except OSError:
        return []
    removed = []
    for name in names:
        making = name.startswith(_MAKING + prefix)
        if not (name.startswith(prefix) or making):
            continue
        path = os.path.join(parent, name)
        try:
            status = os.lstat(path)
            if status.st_uid != os.geteuid() or stat.S_ISLNK(status.st_mode):
                continue
            if making and time.time() - status.st_mtime < _MAKING_PATIENCE:
                continue
            descriptor = _lock(path, stat.S_ISDIR(status.st_mode))
        except OSError:
            continue  # held by a living process, or gone meanwhile
        try:
            remove(path)
            removed.append(path)
        except OSError:
            pass
        finally:
            os.close(descriptor)
    return removed
