"""A package source read through apt, with a state of its own: nothing of
what the source serves is looked at before apt has checked it.

apt fetches each suite's InRelease and checks its signature against
Debian's archive keyring alone (the host's own, debian-archive-keyring),
then each index against the hash that InRelease signs: a forged,
unsigned or wrongly signed source fails there, named. Only then are the
indexes' dates read, the versions they carry asked for and the request
resolved, by apt too: what a root made from the source would hold, with
the record's versions pinned (apt-get -s, the way mmdebstrap's essential
variant installs). Nothing of this machine's own apt (its configuration,
keys, lists, pins) takes part, and apt may fetch by http and https alone
(and by file or copy when a source is one), so a redirect leaves neither.
A release honours the InRelease's validity dates, so that nobody on the
path can replay an old index to a releaser; a check of an old release
cannot, and says so."""

import hashlib
import os
import pwd
import re
import shutil
import tempfile

from . import SUITE, RootError
from .sources import describe, sources_text
from .. import scratch, tools
from ..buildinfo import PACKAGE_NAME, VERSION, Package
from ..untrusted.escape import decoded, escaped, quoted

KEYRING_PACKAGE = "debian-archive-keyring"
# Where the keyring lies: Debian 12 and the distributions that package it
# for mmdebstrap; Debian 13 keeps the first as a link to the second.
KEYRINGS = ("/usr/share/keyrings/debian-archive-keyring.gpg",
            "/usr/share/keyrings/debian-archive-keyring.pgp")
METHODS = "/usr/lib/apt/methods"
# apt's own methods a source always needs: the fetching, the check of a
# signature (gpgv through apt 2, sqv from apt 3 on), the unpacking.
FETCHING = ("http", "https")
CHECKING = ("gpgv", "sqv", "store")
# mmdebstrap's gpgv that takes a key expired since it signed: an old
# snapshot's InRelease was signed while its key was current. (Where apt
# checks signatures with sqv, as from Debian 13 on, and gpgv is not there,
# apt's own check stands.)
EXPIRED_KEYS_GPGV = "/usr/libexec/mmdebstrap/gpgvnoexpkeysig"


def expired_keys_gpgv():
    """EXPIRED_KEYS_GPGV where it can serve, else None."""
    return EXPIRED_KEYS_GPGV if os.path.isfile(EXPIRED_KEYS_GPGV) and shutil.which("gpgv") else None
# Characters apt's configuration carries in a quoted value as they are.
_PLAIN_PATH = re.compile(r"/[A-Za-z0-9_./+-]*")
_INSTALLED = re.compile(r"^Inst (\S+) (?:\[\S+\] )?\((\S+) .*\[(\S+)\]\)", re.M)
_PINNED = re.compile(r"^\s+(\S+) -> (\S+) with priority", re.M)


class SourceFailed(RootError):
    """A source cannot be used: apt could not fetch it (NETWORK: it could
    not be reached at all), or what it served is not what Debian signed."""

    def __init__(self, message, network):
        super().__init__(message)
        self.network = network


def keyring():
    """The path of this machine's Debian archive keyring."""
    for path in KEYRINGS:
        if os.path.isfile(path):
            return path
    raise RootError("this machine has no Debian archive keyring (%s), and nothing of a package "
                    "source is used until Debian's keys vouch for it: install the package %s "
                    "(Debian, Ubuntu and Arch: %s; Fedora: debian-keyring)"
                    % (KEYRINGS[0], KEYRING_PACKAGE, KEYRING_PACKAGE))


def _plain(path, what):
    if not _PLAIN_PATH.fullmatch(path):
        raise RootError("%s %s holds characters apt's configuration cannot carry: give a path of "
                        "letters, digits and ._+-/ alone" % (what, quoted(path)))
    return path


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


def methods_for(sources):
    """The apt methods SOURCES need, and no other."""
    wanted = set(FETCHING) | set(CHECKING)
    for source in sources:
        scheme = source.scheme
        wanted.add(scheme)
        if scheme.startswith("mirror+"):
            wanted |= {"mirror", scheme[len("mirror+"):]}
    return sorted(wanted)


def link_methods(sources, folder):
    """FOLDER, made here, holding apt's methods that SOURCES need and no
    other: apt fetches nothing by any other (a redirect to ftp:// has no
    method to follow)."""
    os.makedirs(folder, exist_ok=True)
    for name in methods_for(sources):
        if os.path.exists(os.path.join(METHODS, name)):
            os.symlink(os.path.join(METHODS, name), os.path.join(folder, name))


class Archive:
    """SOURCES as apt sees them, in a folder of this run's own, for ARCHITECTURE;
    the indexes' validity dates checked when CHECK_VALIDITY."""

    def __init__(self, sources, architecture, check_validity, keyring_path=None):
        self.sources = list(sources)
        self.architecture = architecture
        self.check_validity = check_validity
        self.keyring = _plain(keyring_path or keyring(), "the keyring")
        parent = tempfile.gettempdir()
        scratch.sweep(parent, "launcher-apt.")
        # apt fetches as its own user, _apt, when it runs as root: the
        # folder is open to it, its lists and archives are its own.
        self.held = scratch.folder(parent, "launcher-apt.", mode=0o755)
        try:
            self._lay_out()
        except BaseException:
            self.held.remove()
            raise

    def _lay_out(self):
        self.folder = _plain(self.held.path, "the temporary folder (TMPDIR)")
        for part in ("etc/sources.list.d", "etc/preferences.d", "etc/apt.conf.d", "etc/trusted.gpg.d",
                     "lists/partial", "archives/partial"):
            os.makedirs(self.path(part))
        self._write("etc/sources.list.d/launcher.sources", sources_text(self.sources, self.keyring))
        self._write("status", "")
        link_methods(self.sources, self.path("methods"))
        if os.geteuid() == 0:
            try:
                apt_user = pwd.getpwnam("_apt").pw_uid
            except KeyError:
                apt_user = None
            if apt_user is not None:
                for part in ("lists", "lists/partial", "archives", "archives/partial"):
                    os.chown(self.path(part), apt_user, -1)
        self._write("apt.conf", self.configuration())

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def _write(self, relative, text):
        with open(self.path(relative), "w", encoding="utf-8") as file:
            file.write(text)

    def configuration(self, status=None):
        """apt's whole configuration: every folder its own, nothing of this
        machine's apt read."""
        lines = {
            "Dir": self.folder + "/",
            "Dir::State": self.path("state") + "/",
            "Dir::State::Lists": self.path("lists") + "/",
            "Dir::State::status": status or self.path("status"),
            "Dir::Cache": self.path("cache") + "/",
            "Dir::Cache::Archives": self.path("archives") + "/",
            "Dir::Cache::pkgcache": "",
            "Dir::Cache::srcpkgcache": "",
            "Dir::Etc": self.path("etc") + "/",
            "Dir::Etc::SourceList": self.path("etc", "sources.list"),
            "Dir::Etc::SourceParts": self.path("etc", "sources.list.d") + "/",
            "Dir::Etc::Parts": self.path("etc", "apt.conf.d") + "/",
            "Dir::Etc::Main": self.path("etc", "apt.conf"),
            "Dir::Etc::Preferences": self.path("etc", "preferences"),
            "Dir::Etc::PreferencesParts": self.path("etc", "preferences.d") + "/",
            "Dir::Etc::Trusted": self.path("etc", "trusted.gpg"),
            "Dir::Etc::TrustedParts": self.path("etc", "trusted.gpg.d") + "/",
            "Dir::Etc::netrc": self.path("etc", "auth.conf"),
            "Dir::Etc::netrcparts": self.path("etc", "auth.conf.d") + "/",
            "Dir::Bin::Methods": self.path("methods") + "/",
            "Dir::Log": self.path("log") + "/",
            "APT::Architecture": self.architecture,
            "APT::Architectures": self.architecture,
            "Acquire::Languages": "none",
            "Acquire::PDiffs": "false",
            "Acquire::Retries": "0",
            "Acquire::http::Timeout": "60",
            "Acquire::https::Timeout": "60",
            "Acquire::AllowInsecureRepositories": "false",
            "Acquire::AllowDowngradeToInsecureRepositories": "false",
            "Acquire::Check-Valid-Until": "true" if self.check_validity else "false",
            "APT::Install-Recommends": "false",
            # As mmdebstrap's essential variant: apt is not taken for essential.
            "pkgCacheGen::ForceEssential": ",",
            "Debug::NoLocking": "true",
        }
        if not self.check_validity and expired_keys_gpgv():
            lines["APT::Key::gpgvcommand"] = expired_keys_gpgv()
        return "".join('%s "%s";\n' % (name, value) for name, value in lines.items())

    def close(self):
        self.held.remove()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _apt(self, argv, what, config=None, timeout=None):
        environment = tools.with_proxies(tools.clean_environment(APT_CONFIG=config or self.path("apt.conf")))
        try:
            return tools.call(argv, what, env=environment, cwd=self.folder, timeout=timeout)
        except tools.TimedOut:
            raise
        except tools.ToolFailed as failure:
            raise RootError(str(failure)) from None

    def update(self, indexes=True, timeout=None):
        """Fetches and checks each suite's InRelease and, with INDEXES, the
        package indexes it signs, within TIMEOUT when given. SourceFailed,
        naming the source and what failed, when apt refuses any of it."""
        argv = ["apt-get", "update", "--error-on=any", "-q"]
        if not indexes:
            argv += ["-o", "Acquire::IndexTargets::deb::Packages::DefaultEnabled=false"]
        said = self._apt(argv, "fetching the package indexes of %s" % describe(self.sources), timeout=timeout)
        if said.returncode != 0:
            raise self._refusal(decoded(said.stdout) + "\n" + decoded(said.stderr))

    def _refusal(self, output):
        """SourceFailed in words: what apt's output says went wrong."""
        problems = [line.strip() for line in output.splitlines()
                    if line.startswith(("E:", "W:", "Err:", "  ")) and line.strip()]
        text = "\n".join(problems)
        where = describe(self.sources)
        if re.search(r"executable not found", text):
            cause = "this machine cannot check its signature: apt finds neither gpgv nor sqv (install gpgv)"
        elif re.search(r"NO_PUBKEY|EXPKEYSIG|REVKEYSIG|public key is not available|Missing key", text):
            cause = ("its InRelease is not signed by a key of Debian's archive keyring (%s)"
                     % escaped(self.keyring))
        elif re.search(r"BADSIG|signature.*(could not|couldn't) be verified|invalid signature|Bad signature", text):
            cause = "the signature of its InRelease (or Release) file does not verify"
        elif re.search(r"is not signed|NOSPLIT|Clearsigned file isn't valid", text):
            cause = "its InRelease is not signed"
        elif re.search(r"Hash Sum mismatch|unexpected size|Hashes of expected file", text):
            cause = "an index it serves does not match the hash its signed InRelease gives for it"
        elif re.search(r"is expired|is not valid yet", text):
            cause = ("its InRelease is past its validity date (Valid-Until): a release takes only current "
                     "indexes, so that no old one can be passed off as the archive's")
        else:
            cause = None
        network = cause is None and bool(re.search(
            r"Could not resolve|Temporary failure resolving|Could not connect|Connection (timed out|refused|"
            r"failed)|Unable to connect|No route to host|Network is unreachable", text))
        # apt's own errors say what failed and where; the lines around them
        # (hashes expected, dates) only add to them.
        errors = [line[len("E: "):].strip() for line in output.splitlines()
                  if line.startswith("E: ") and "Some index files failed" not in line]
        said = "; ".join(escaped(error) for error in errors[:2]) or tools.last_lines(text, 4) or "apt said nothing more"
        if cause is None:
            cause = "apt could not fetch it: " + said
        else:
            cause += " (apt: %s)" % said
        return SourceFailed("the package source %s cannot be used: %s" % (escaped(where), cause), network)

    def _releases(self):
        """(suite, path) of each InRelease apt has checked."""
        found = []
        for name in sorted(os.listdir(self.path("lists"))):
            if name.endswith("_InRelease"):
                path = self.path("lists", name)
                fields = release_fields(path)
                label = fields.get("Codename") or fields.get("Suite")
                if label:
                    found.append((label, path))
        return found

    def stamps(self):
        """(suite, SHA-256 of its InRelease) of each suite, as apt took them."""
        stamps = []
        for label, path in self._releases():
            with open(path, "rb") as file:
                stamps.append((label, hashlib.sha256(file.read()).hexdigest()))
        return stamps

    def dates(self):
        """suite -> the Date of its InRelease (RFC 2822 text), as apt took it."""
        return {label: release_fields(path).get("Date", "") for label, path in self._releases()}

    def pin(self, packages):
        """Pins each of PACKAGES' versions; gives the PACKAGES whose version
        the source does not have (apt lists a pin only when a version it
        names is there)."""
        self._write("etc/preferences.d/recorded", pins_text(packages))
        said = self._apt(["apt-cache", "policy"], "asking apt which recorded versions the source has")
        if said.returncode != 0:
            raise RootError("apt cannot read the package indexes of %s: %s"
                            % (escaped(describe(self.sources)), tools.last_lines(decoded(said.stderr))))
        output = decoded(said.stdout)
        pinned = dict(_PINNED.findall(output[output.find("Pinned packages:"):]))
        return [package for package in packages if pinned.get(package.name) != package.version]

    def resolve(self, includes, suite=SUITE):
        """The packages a root of the essential packages of SUITE and
        INCLUDES would hold, in two steps as mmdebstrap's essential variant
        installs them: the essential ones first, then INCLUDES on top."""
        essential = self._simulate(["?narrow(?or(?archive(^%s$),?codename(^%s$)),?architecture(%s),?essential)"
                                    % (suite, suite, self.architecture)], "the essential packages")
        status = self.path("status-essential")
        with open(status, "w", encoding="utf-8") as file:
            file.write(self._status_of(essential))
        config = self.path("apt-essential.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write(self.configuration(status))
        rest = self._simulate(list(includes), "the build's packages", config)
        return sorted(essential + rest, key=lambda p: (p.name, p.architecture))

    def _simulate(self, names, what, config=None):
        said = self._apt(["apt-get", "-s", "-q", "install"] + names,
                         "asking apt what installing %s brings" % what, config)
        output = decoded(said.stdout)
        if said.returncode != 0 or "\nE: " in "\n" + decoded(said.stderr):
            raise RootError("apt cannot install %s from %s: %s" % (
                what, escaped(describe(self.sources)),
                tools.last_lines(decoded(said.stderr) + "\n" + output, 6)))
        return [Package(name, version, architecture) for name, version, architecture in _INSTALLED.findall(output)]

    def _status_of(self, packages):
        """dpkg's status with PACKAGES installed: their own stanzas, from the
        source's indexes, marked installed. (All stanzas are asked for and
        these picked out: no name from a source becomes a word of a command.)"""
        said = self._apt(["apt-cache", "dumpavail"], "reading the packages' stanzas")
        if said.returncode != 0:
            raise RootError("apt cannot read the package indexes of %s: %s"
                            % (escaped(describe(self.sources)), tools.last_lines(decoded(said.stderr))))
        wanted = {(p.name, p.version) for p in packages}
        stanzas = []
        for stanza in decoded(said.stdout).split("\n\n"):
            fields = dict(re.findall(r"^(Package|Version): (.+)$", stanza, re.M))
            key = (fields.get("Package"), fields.get("Version"))
            if key in wanted:
                wanted.discard(key)
                stanzas.append(stanza.strip("\n") + "\nStatus: install ok installed\n")
        return "\n".join(stanzas)


def release_fields(path):
    """The fields of the signed part of an InRelease (or a Release) file,
    one apt took: its first line each."""
    with open(path, "rb") as file:
        text = file.read(16 * 1024 * 1024).decode("utf-8", "replace")
    if text.startswith("-----BEGIN PGP SIGNED MESSAGE-----"):
        text = text.split("\n\n", 1)[-1].split("\n-----BEGIN PGP SIGNATURE-----", 1)[0]
    fields = {}
    for line in text.splitlines():
        if line and line[0] not in " \t" and ":" in line:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return fields

