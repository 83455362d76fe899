"""Which root a release is built in, and which a check rebuilds in.

A release's root: the build's packages as its sources have them now, their
indexes current (within their validity dates). A check's root: what these
tools ask for (their suite, their packages), the record's versions pinned,
from a source apt has checked that carries every recorded version and
whose packages, resolved by apt, make exactly the recorded root; a record
naming what the request does not bring is refused before anything is
installed. The cache's lock is held while a root is looked up or made, not
while sources are asked."""

import hashlib
import json

from . import BUILD_PACKAGES, DISTRIBUTION, SUITE, SUITE_ENDINGS, VARIANT, Missing, NotRequested, RootError
from ..untrusted.escape import escaped
from .archive import Archive, keyring
from .cache import packages_key, request
from .maker import host_architecture, make_root
from .snapshot import SNAPSHOT_HOST, snapshot_sources
from .sources import describe, host_sources, sources_text

MISSING_SHOWN = 20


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


def not_brought(packages, brought):
    """The first of PACKAGES whose name is not in BROUGHT, or None."""
    for package in sorted(packages, key=lambda p: (p.name, p.architecture)):
        if package.name not in brought:
            return package
    return None


def requested(record):
    """Why RECORD's root is not one these tools make here, before anything
    is fetched: NotRequested when it names another distribution or suite
    (in its indexes too), RootError when this machine cannot make a root of
    its architecture."""
    if (record.distribution, record.suite) != (DISTRIBUTION, SUITE):
        raise NotRequested("BUILDINFO names the suite %s %s, and the commit's release tools build in "
                           "%s %s" % (record.distribution, record.suite, DISTRIBUTION, SUITE))
    for suite, _ in record.indexes:
        if suite not in [SUITE + ending for ending in SUITE_ENDINGS]:
            raise NotRequested("BUILDINFO names a package index of the suite %s, and the commit's release "
                               "tools take %s" % (suite, ", ".join(SUITE + e for e in SUITE_ENDINGS)))
    if record.architecture != host_architecture():
        raise RootError("the release was built in a root for %s, and this machine makes roots for %s"
                        % (record.architecture, host_architecture()))


def release_root(cache, sources, log=None, say=print):
    """The root a new release is built in: the build's packages as SOURCES
    have them now. A root made earlier from the same indexes (their checked
    InRelease files unchanged) is taken from the cache."""
    if not sources:
        raise RootError("this machine names no Debian mirror among its APT sources, and a release's root "
                        "is made from one: give an APT sources file with --sources FILE (one line will "
                        "do: deb http://MIRROR/debian %s main)" % SUITE)
    architecture = host_architecture()
    say("Checking the package indexes of %s against Debian's archive keyring (%s)..."
        % (escaped(describe(sources)), escaped(keyring())))
    with Archive(sources, architecture, check_validity=True) as archive:
        archive.update(indexes=False)
        stamps = archive.stamps()
    alias = hashlib.sha256(json.dumps([SUITE, architecture, list(BUILD_PACKAGES),
                                       sources_text(sources, keyring()), stamps]).encode()).hexdigest()
    with cache:
        key = cache.alias(alias)
        found = cache.lookup(key) if key else None
        if found:
            say("Using the %s root made earlier from the same package indexes (%s)" % (SUITE, escaped(found[0])))
            return found
        key, tree, packages, indexes = make_root(cache, sources, list(BUILD_PACKAGES), architecture, SUITE,
                                                 log, check_validity=True, say=say)
        cache.set_alias(alias, key)
    return tree, packages, indexes


def choose_source(record, sources, etc="/etc", say=print):
    """The sources RECORD's root is to be made from: SOURCES (--sources)
    alone when given, else this machine's own Debian sources, else the
    snapshot service at the recorded dates; the first that apt finds sound
    and carrying every recorded version, and whose packages make exactly
    the recorded root. NotRequested, before anything is installed, when the
    record names a package that the request does not bring."""
    if sources is not None:
        candidates = [("--sources", sources)]
    else:
        candidates = [("this machine's sources", host_sources(SUITE, etc)), (SNAPSHOT_HOST, None)]
    say("Checking the package sources against Debian's archive keyring (%s); not their validity dates: "
        "the release's indexes may have expired since" % escaped(keyring()))
    tried = []
    for label, candidate in candidates:
        try:
            if label == SNAPSHOT_HOST:
                say("Finding the recorded package indexes at %s..." % SNAPSHOT_HOST)
                candidate = snapshot_sources(record.indexes, record.architecture)
            elif candidate is None:
                continue
            with Archive(candidate, record.architecture, check_validity=False) as archive:
                archive.update()
                missing = archive.pin(record.packages)
                if missing:
                    shown = ", ".join(str(p) for p in missing[:MISSING_SHOWN])
                    more = len(missing) - MISSING_SHOWN
                    raise Missing("the package source does not have these recorded versions: %s%s (asked: %s)"
                                  % (shown, " and %d more" % more if more > 0 else "",
                                     escaped(describe(candidate))))
                resolved = archive.resolve(BUILD_PACKAGES)
        except NotRequested:
            raise
        except RootError as failure:
            tried.append((label, failure))
            continue
        outside = not_brought(record.packages, {p.name for p in resolved})
        if outside:
            raise NotRequested("BUILDINFO names the package %s, which the commit's release tools do not "
                               "ask for (%s and the essential packages)" % (outside, ", ".join(BUILD_PACKAGES)))
        differences = mismatch(resolved, record.packages)
        if differences:
            tried.append((label, RootError("the root made from %s would not be the recorded one: %s"
                                           % (escaped(describe(candidate)), "; ".join(differences[:20])))))
            continue
        return candidate
    if not tried:
        raise RootError("this machine names no Debian mirror, and no source was given with --sources")
    if len(tried) == 1:
        raise tried[0][1]
    raise RootError("no package source has the recorded versions: "
                    + "; ".join("%s: %s" % (label, failure) for label, failure in tried))


def recorded_root(cache, record, sources, log=None, say=print, etc="/etc"):
    """The root RECORD names, made from what these tools ask for (SUITE,
    BUILD_PACKAGES), the record's versions serving as pins alone; taken
    from the cache when a root there holds exactly the recorded packages.
    Its sources: see choose_source."""
    requested(record)
    key = packages_key(record.suite, record.packages)
    with cache:
        found = cache.lookup(key)
        # Only a root made from these tools' own request: one made for
        # another may hold packages this one would never bring.
        if found and cache.requested(key) == request(VARIANT, BUILD_PACKAGES) and not mismatch(
                found[1], record.packages):
            say("Using the recorded root, found in the cache (%s)" % escaped(found[0]))
            return found[0], found[1], list(record.indexes)
    chosen = choose_source(record, sources, etc=etc, say=say)
    with cache:
        key, tree, packages, _ = make_root(cache, chosen, list(BUILD_PACKAGES), record.architecture, SUITE,
                                           log, check_validity=False, say=say, pins=record.packages)
    outside = not_brought(record.packages, {p.name for p in packages})
    if outside:
        raise NotRequested("BUILDINFO names the package %s, which the commit's release tools' root "
                           "does not hold" % outside)
    differences = mismatch(packages, record.packages)
    if differences:
        raise RootError("the root made from %s is not the recorded one: %s"
                        % (escaped(describe(chosen)), "; ".join(differences[:20])))
    # The packages are the record's, whichever index served them.
    return tree, packages, list(record.indexes)
