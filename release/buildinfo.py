"""BUILDINFO: the record of how a release was built, written and read here
alone, so that what release.sh writes is exactly what a checker accepts.

One "key: value" line each, in this order; any other line, key, form or
order is refused:

    format: 2
    source-commit: <40 or 64 hex digits, or none>
    source-tree: clean | modified
    entry-date: <seconds> (<YYYY-MM-DD HH:MM:SS> UTC)
    setting: <NAME>=<value>             each build setting given, once
    signed: yes | no
    signing-setting: <NAME>             each signing setting given, by name
    build: root <distribution> <suite> | host
    index: <suite> <YYYY-MM-DDTHH:MM:SSZ>   each package index of the root
    architecture: <Debian architecture>
    package: <name> <version> <architecture>
    unpackaged: <path>                  a host build's file no package owns

Every value that becomes a date, a number, a file name or a path is
refused when it is out of the range it can take, never let through to a
traceback: the entry date after the last a ZIP can hold, an index's date
that is no day of the calendar, a version's part past what the programs'
version resource holds, a package's epoch past dpkg's, a file name or a
path longer than the system takes.
"""

import datetime
import re
from dataclasses import dataclass, field

from . import settings as settings_table

FORMAT = "2"
TEXT_LIMIT = 1024 * 1024
LINE_LIMIT = 20000

_COMMIT = re.compile(r"[0-9a-f]{40}|[0-9a-f]{64}")
# A Debian package name and version, as a record may hold them.
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]+")
VERSION = re.compile(r"([0-9]+:)?[0-9][A-Za-z0-9.+~-]*")
_ARCHITECTURE = re.compile(r"[a-z0-9][a-z0-9-]*")
_NAME = re.compile(r"[a-z][a-z0-9-]*")
_INDEX_DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
_UNPACKAGED = re.compile(r"/[\x21-\x7e]+( [\x21-\x7e]+)*")

# The last entry date a release can have: the last a ZIP's entries hold
# (2107-12-31 23:59:58 UTC, in steps of two seconds).
LAST_ENTRY_DATE = 4354819198
# Index dates: from Debian's first release to the last a snapshot search
# (which looks up to two days after a date) can reach in four digits.
FIRST_INDEX_DATE = datetime.datetime(1993, 8, 16, tzinfo=datetime.timezone.utc)
LAST_INDEX_DATE = datetime.datetime(9999, 12, 29, 23, 59, 59, tzinfo=datetime.timezone.utc)
VERSION_PART_LIMIT = 65535  # a part of the version resource's numbers
EPOCH_LIMIT = 2147483647  # the largest epoch dpkg takes
PATH_LIMIT = 4095  # bytes of a path, its end aside (PATH_MAX)
NAME_LIMIT = 255  # bytes of a file name (NAME_MAX)
# An output name's bytes: its archives' names add at most 44 (a version of
# four parts of five digits, and "-linux-x86_64.tar.gz").
OUTPUT_NAME_LIMIT = 200

# The keys in the order they come; those that may repeat.
_ORDER = ("format", "source-commit", "source-tree", "entry-date", "setting", "signed",
          "signing-setting", "build", "index", "architecture", "package", "unpackaged")
_REPEATED = {"setting", "signing-setting", "index", "package", "unpackaged"}
_OPTIONAL = _REPEATED


class RecordError(Exception):
    """BUILDINFO is not a record this package reads: the message says why."""


@dataclass(frozen=True)
class Package:
    name: str
    version: str
    architecture: str

    def __str__(self):
        return "%s %s (%s)" % (self.name, self.version, self.architecture)


@dataclass
class Record:
    commit: str = "none"
    tree: str = "modified"
    entry_date: int = 0
    settings: dict = field(default_factory=dict)  # build setting -> value
    signed: bool = False
    signing_settings: list = field(default_factory=list)  # names
    # "host", or the root's distribution and suite
    build: str = "host"
    distribution: str = ""
    suite: str = ""
    indexes: list = field(default_factory=list)  # (suite, date)
    architecture: str = ""
    packages: list = field(default_factory=list)  # Package
    unpackaged: list = field(default_factory=list)  # paths

    @property
    def in_root(self):
        return self.build == "root"

    def unsigned(self):
        """This record as the rebuild writes it: without what signing adds."""
        copy = Record(**{name: getattr(self, name) for name in self.__dataclass_fields__})
        copy.signed, copy.signing_settings = False, []
        return copy


def date_words(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M:%S UTC")


def index_date(text):
    """The index date TEXT (YYYY-MM-DDTHH:MM:SSZ) as an aware datetime, or
    RecordError when it is no moment of the calendar in the range a record
    may give."""
    if not _INDEX_DATE.fullmatch(text):
        raise RecordError("not \"<suite> <YYYY-MM-DDTHH:MM:SSZ>\"")
    try:
        moment = datetime.datetime(*(int(part) for part in re.split("[-T:Z]", text)[:6]),
                                   tzinfo=datetime.timezone.utc)
    except ValueError as error:
        raise RecordError("%s is no date of the calendar (%s)" % (text, error)) from None
    if not FIRST_INDEX_DATE <= moment <= LAST_INDEX_DATE:
        raise RecordError("%s is outside the dates a package index can have (%s to %s)"
                          % (text, FIRST_INDEX_DATE.strftime("%Y-%m-%d"), LAST_INDEX_DATE.strftime("%Y-%m-%d")))
    return moment


def choices(record):
    """The lines of RECORD that say what the release was made of and with:
    the source, the entries' date, the settings, the signing and where it
    was built. Two releases with the same are one made again, which gives
    the same files (the signature aside); the rest of a record is what
    that root or machine held."""
    lines = ["source-commit: " + record.commit,
             "source-tree: " + record.tree,
             "entry-date: %d (%s)" % (record.entry_date, date_words(record.entry_date))]
    lines += ["setting: %s=%s" % (entry.name, value)
              for entry, value in settings_table.ordered(record.settings)]
    lines.append("signed: " + ("yes" if record.signed else "no"))
    lines += ["signing-setting: " + entry.name for entry in settings_table.SIGNING_SETTINGS
              if entry.name in record.signing_settings]
    if record.in_root:
        lines.append("build: root %s %s" % (record.distribution, record.suite))
    else:
        lines.append("build: host")
    return lines


def write(record):
    """The text of RECORD, which read() gives back."""
    lines = ["format: " + FORMAT] + choices(record)
    if record.in_root:
        lines += ["index: %s %s" % index for index in record.indexes]
    lines.append("architecture: " + record.architecture)
    lines += ["package: %s %s %s" % (p.name, p.version, p.architecture)
              for p in sorted(record.packages, key=lambda p: (p.name, p.architecture))]
    lines += ["unpackaged: " + path for path in sorted(record.unpackaged)]
    text = "\n".join(lines) + "\n"
    read(text)  # what is written must read back: a fault here is this package's own
    return text


def read(text):
    """The Record TEXT holds, or RecordError naming the first line that is
    not as write() writes it. TEXT is hostile: each value is checked
    against its form before it is used."""
    if len(text) > TEXT_LIMIT:
        raise RecordError("it is larger than %d KiB" % (TEXT_LIMIT // 1024))
    if not text.endswith("\n"):
        raise RecordError("its last line does not end with a line break")
    lines = text[:-1].split("\n")
    if len(lines) > LINE_LIMIT:
        raise RecordError("it has more than %d lines" % LINE_LIMIT)
    if not lines[0].startswith("format: "):
        raise RecordError(
            "its first line is not \"format: %s\": it was written by an earlier release.sh "
            "(before the release tools were one package), whose own verify-release.sh, in a "
            "checkout of the commit it names, checks it" % FORMAT)
    record = Record()
    seen = set()
    position = 0
    for number, line in enumerate(lines, 1):
        key, separator, value = line.partition(": ")
        if not separator or not _NAME.fullmatch(key):
            raise RecordError("line %d is not \"key: value\"" % number)
        if key not in _ORDER:
            raise RecordError("line %d has a key that a record does not hold: %s" % (number, key))
        place = _ORDER.index(key)
        if place < position or (key in seen and key not in _REPEATED):
            raise RecordError("line %d (%s) is out of its place or repeated" % (number, key))
        for missing in _ORDER[position:place]:
            if missing not in seen and missing not in _OPTIONAL:
                raise RecordError("it has no %s line before line %d" % (missing, number))
        position = place
        seen.add(key)
        try:
            _read_value(record, key, value)
        except RecordError as error:
            raise RecordError("line %d (%s): %s" % (number, key, error)) from None
    for key in _ORDER:
        if key not in seen and key not in _OPTIONAL:
            raise RecordError("it has no %s line" % key)
    if record.signing_settings and not record.signed:
        raise RecordError("it names signing settings but says the program is unsigned")
    if record.in_root and (record.unpackaged or not record.indexes):
        raise RecordError("a build in a root records its package indexes, and no unpackaged file")
    if not record.in_root and record.indexes:
        raise RecordError("a build on the host records no package index")
    if not record.packages:
        raise RecordError("it records no package")
    return record


def _read_value(record, key, value):
    if key == "format":
        if value != FORMAT:
            raise RecordError("format %s is not the format %s this package reads" % (value, FORMAT))
    elif key == "source-commit":
        if value != "none" and not _COMMIT.fullmatch(value):
            raise RecordError("not a commit: 40 or 64 hex digits, or none")
        record.commit = value
    elif key == "source-tree":
        if value not in ("clean", "modified"):
            raise RecordError("neither clean nor modified")
        record.tree = value
    elif key == "entry-date":
        match = re.fullmatch(r"([0-9]{1,12}) \((.*)\)", value)
        if not match:
            raise RecordError("not \"<seconds> (<the same date in words>)\"")
        if int(match.group(1)) > LAST_ENTRY_DATE:
            raise RecordError("%s seconds is after %s, the last date a ZIP's entries can hold"
                              % (match.group(1), date_words(LAST_ENTRY_DATE)))
        if date_words(int(match.group(1))) != match.group(2):
            raise RecordError("not \"<seconds> (<the same date in words>)\"")
        record.entry_date = int(match.group(1))
    elif key == "setting":
        name, _, setting_value = value.partition("=")
        try:
            entry = settings_table.setting(name)
        except settings_table.SettingError:
            raise RecordError("%s is not a setting of the project's" % name) from None
        if entry.signing:
            raise RecordError("%s is a signing setting, recorded by name alone" % name)
        if name in record.settings:
            raise RecordError("%s is given twice" % name)
        if list(record.settings) and settings_table.SETTINGS.index(entry) < settings_table.SETTINGS.index(
                settings_table.BY_NAME[list(record.settings)[-1]]):
            raise RecordError("%s is out of the settings' order" % name)
        try:
            entry.check(setting_value)
        except settings_table.SettingError as error:
            raise RecordError(str(error)) from None
        _check_range(name, setting_value)
        record.settings[name] = setting_value
    elif key == "signed":
        if value not in ("yes", "no"):
            raise RecordError("neither yes nor no")
        record.signed = value == "yes"
    elif key == "signing-setting":
        entry = settings_table.BY_NAME.get(value)
        if entry is None or not entry.signing:
            raise RecordError("not the name of a signing setting")
        if value in record.signing_settings:
            raise RecordError("%s is named twice" % value)
        if record.signing_settings and settings_table.SETTINGS.index(entry) < settings_table.SETTINGS.index(
                settings_table.BY_NAME[record.signing_settings[-1]]):
            raise RecordError("%s is out of the settings' order" % value)
        record.signing_settings.append(value)
    elif key == "build":
        words = value.split(" ")
        if words == ["host"]:
            record.build = "host"
        elif len(words) == 3 and words[0] == "root" and words[1] == "debian" and _NAME.fullmatch(words[2]):
            record.build, record.distribution, record.suite = words
        else:
            raise RecordError("neither \"root debian <suite>\" nor \"host\"")
    elif key == "index":
        words = value.split(" ")
        if len(words) != 2 or not _NAME.fullmatch(words[0]):
            raise RecordError("not \"<suite> <YYYY-MM-DDTHH:MM:SSZ>\"")
        index_date(words[1])
        if any(words[0] == suite for suite, _ in record.indexes):
            raise RecordError("the index %s is given twice" % words[0])
        record.indexes.append((words[0], words[1]))
    elif key == "architecture":
        if not _ARCHITECTURE.fullmatch(value):
            raise RecordError("not a Debian architecture")
        record.architecture = value
    elif key == "package":
        words = value.split(" ")
        if (len(words) != 3 or not PACKAGE_NAME.fullmatch(words[0])
                or not VERSION.fullmatch(words[1]) or not _ARCHITECTURE.fullmatch(words[2])):
            raise RecordError("not \"<package> <version> <architecture>\"")
        epoch, colon, _ = words[1].partition(":")
        if colon and _above(epoch, EPOCH_LIMIT):
            raise RecordError("the version %s has an epoch larger than the %d dpkg takes"
                              % (words[1][:40] + ("..." if len(words[1]) > 40 else ""), EPOCH_LIMIT))
        package = Package(*words)
        if record.packages and (package.name, package.architecture) <= (
                record.packages[-1].name, record.packages[-1].architecture):
            raise RecordError("%s is out of order or given twice" % package.name)
        record.packages.append(package)
    elif key == "unpackaged":
        if not _UNPACKAGED.fullmatch(value):
            raise RecordError("not an absolute path of printable ASCII")
        if len(value) > PATH_LIMIT:
            raise RecordError("a path of %d bytes, longer than the %d a path may have" % (len(value), PATH_LIMIT))
        record.unpackaged.append(value)


def _above(digits, limit):
    """Whether the number DIGITS is larger than LIMIT, however many digits
    it has (Python refuses to read more than a few thousand)."""
    digits = digits.lstrip("0")
    return len(digits) > len(str(limit)) or int(digits or "0") > limit


def _check_range(name, value):
    """The setting NAME's VALUE, of the right form, refused when what it
    becomes (a number, a file name, a path) is out of range."""
    if name == "LAUNCHER_VERSION":
        for part in value.split("."):
            if _above(part, VERSION_PART_LIMIT):
                raise RecordError("LAUNCHER_VERSION has a part larger than the %d a program's version "
                                  "resource holds (%s)" % (VERSION_PART_LIMIT, value[:40] + ("..." if len(value) > 40 else "")))
    elif name == "LAUNCHER_OUTPUT_NAME" and len(value.encode()) > OUTPUT_NAME_LIMIT:
        raise RecordError("LAUNCHER_OUTPUT_NAME is %d bytes, longer than the %d that keep the archives' "
                          "names within the %d bytes a file name may have"
                          % (len(value.encode()), OUTPUT_NAME_LIMIT, NAME_LIMIT))
    elif name == "LAUNCHER_ICON" and len(value.encode()) > PATH_LIMIT:
        raise RecordError("LAUNCHER_ICON is a path of %d bytes, longer than the %d a path may have"
                          % (len(value.encode()), PATH_LIMIT))

