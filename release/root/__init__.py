"""The Debian root a release is built in, made again from its record to
check it.

A release is built in a minimal Debian root that mmdebstrap makes from the
project's suite and the build's packages, not with whatever this machine
has installed: BUILDINFO then records the root (the suite, each package
index's date, every package with its version and architecture), and
anyone on any Linux with mmdebstrap can make the same root again and get
the same bytes. The build runs inside the root with no network (see
sandbox.py); signing happens on the host, where tokens are.

Nothing a package source serves is read before Debian's keys vouch for it:
the indexes are fetched and checked by apt itself, with a state of its own
(archive.py), before any of their dates, versions or dependencies is
looked at. A check's root is made from what these tools ask for (their
suite, their packages), the record's versions serving as pins alone:
nothing a record alone names is installed.

    sources.py   the package sources: a sources file, this machine's
    archive.py   a source read through apt: verified, resolved
    snapshot.py  the snapshot service's run that had a recorded index
    cache.py     the roots already made, per user, and their locks
    maker.py     making a root with mmdebstrap, and reading one back
    place.py     where a build runs: inside a root, with no network
    policy.py    which root a release is built in, and a check rebuilds in
"""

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
# The status of a checker's rebuild whose root cannot be made: the checker
# then gives the rebuild's own last words as the reason.
REBUILD_STATUS_NO_ROOT = 3
# ... and whose record names a root its commit's tools do not ask for.
REBUILD_STATUS_NOT_REQUESTED = 4


class RootError(Exception):
    """A root cannot be made or used: the message says what failed and on what."""


class Missing(RootError):
    """Recorded package versions a source does not have."""


class NotRequested(RootError):
    """A record names a root (a suite, a package) that its commit's release
    tools do not ask for: the record is not the commit's."""


# The parts, once the names they share are set.
from .archive import keyring  # noqa: E402
from .cache import Cache, cache_folder  # noqa: E402
from .maker import host_architecture, preflight  # noqa: E402
from .place import Root  # noqa: E402
from .policy import recorded_root, release_root  # noqa: E402
from .sources import Source, host_sources, sources_file, sources_text  # noqa: E402

__all__ = ["DISTRIBUTION", "SUITE", "BUILD_PACKAGES", "VARIANT", "COMPONENTS", "SUITE_ENDINGS",
           "REBUILD_STATUS_NO_ROOT", "REBUILD_STATUS_NOT_REQUESTED", "RootError", "Missing",
           "NotRequested", "keyring", "Cache", "cache_folder", "host_architecture", "preflight", "Root",
           "recorded_root", "release_root", "Source", "host_sources", "sources_file", "sources_text"]
