"""Where a root's packages come from: an APT sources file (--sources), or
this machine's own Debian sources with the project's suite put in. Only
the address, the suites and the components of a source are taken: its
options (Trusted, Signed-By, Check-Valid-Until...) are this machine's or a
file's own choices, and a root's sources are trusted by Debian's keys
alone (archive.py)."""

import os
import re

from . import COMPONENTS, SUITE, RootError
from ..untrusted.escape import escaped, quoted

# What apt can fetch a source's indexes by; the scheme of each is the
# method it needs (archive.py).
URI = re.compile(r"(https?|file|copy|mirror\+https?|mirror\+file)://[\x21-\x7e]+")


class Source:
    """One source of packages: an archive URI and its suites."""

    def __init__(self, uri, suites, components=COMPONENTS):
        self.uri = uri.rstrip("/")
        self.suites = list(suites)
        self.components = list(components)

    def __repr__(self):
        return "Source(%r, %r, %r)" % (self.uri, self.suites, self.components)

    def __eq__(self, other):
        return isinstance(other, Source) and repr(self) == repr(other)

    @property
    def scheme(self):
        return self.uri.split("://", 1)[0]

    def deb822(self, keyring=None):
        """The source as APT reads it, trusting KEYRING alone when given."""
        lines = ["Types: deb", "URIs: " + self.uri, "Suites: " + " ".join(self.suites),
                 "Components: " + " ".join(self.components)]
        return "\n".join(lines + (["Signed-By: " + keyring] if keyring else [])) + "\n"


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
            for uri in fields.get("uris", "").split():
                sources.append(Source(uri, fields.get("suites", "").split(), fields.get("components", "").split()))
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
            sources.append(Source(match.group(4), [match.group(5)], match.group(6).split()))
    for source in sources:
        if not URI.fullmatch(source.uri):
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
    that is not Debian or names no Debian mirror."""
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
            for listed in source.suites:
                family, ending = _suite_family(listed)
                if not re.fullmatch(r"[a-z]+", family):
                    continue  # a third party's suite ("cloud-sdk-bookworm")
                if ending == "-security":
                    security = security or source.uri
                elif ending in ("", "-updates") and "/debian" in source.uri:
                    mirror = mirror or source.uri
    if mirror is None:
        return None
    found = [Source(mirror, [suite, suite + "-updates"])]
    if security:
        found.append(Source(security, [suite + "-security"]))
    return found


def sources_text(sources, keyring=None):
    """SOURCES as an APT sources file (deb822), trusting KEYRING alone when given."""
    return "\n".join(source.deb822(keyring) for source in sources)


def describe(sources):
    return "; ".join("%s %s" % (source.uri, " ".join(source.suites)) for source in sources)
