"""What a check says: its words, the terminal's text and the JSON's from
one value (a name from a release is escaped on a terminal and kept as it
is in JSON); the refusals that end a check early; and the verdict, given
as text and, with --json, as a JSON document (its schema in
docs/release-reference.md): "verified" (status 0), "not verified" (status 1: the
release is not what it says) or "cannot verify" (status 2: it could not
be checked here; wrong usage too)."""

import dataclasses
import json
import os
import sys
import tempfile

from . import root, settings
from .layout import SUMS_SIGNATURE
from .untrusted.escape import escaped, quoted

VERIFIED, NOT_VERIFIED, CANNOT_VERIFY = "verified", "not verified", "cannot verify"
STATUSES = {VERIFIED: 0, NOT_VERIFIED: 1, CANNOT_VERIFY: 2}
JSON_FORMAT = 1
UNLISTED_SHOWN = 10


class Shown:
    """A value from outside in a message: TEXT as a terminal shows it
    (escaped), RAW as it is, for the JSON verdict."""

    def __init__(self, text, raw):
        self.text, self.raw = text, raw


def name(value):
    """A name from a release or a command line, in quotes: escaped and
    shortened on a terminal, as it is in JSON."""
    return Shown(quoted(value), '"%s"' % value)


def whole_name(value):
    """A name in quotes never shortened: an address the programs open."""
    return Shown(quoted(value, limit=sys.maxsize), '"%s"' % value)


def plain(value, ascii_only=False):
    """Text from outside, not quoted: a line of BUILDINFO, a subject."""
    return Shown(escaped(value, ascii_only=ascii_only), value)


class Words:
    """A message: TEMPLATE's %s filled with VALUES, each a Shown, a Words,
    or this package's own text (a number, a word, or a reader's message,
    which escaped its own names). text() is what a terminal shows, raw()
    what the JSON verdict holds."""

    def __init__(self, template, *values):
        self.template, self.values = template, values

    def _filled(self, form):
        if not self.values:
            return self.template
        return self.template % tuple(form(value) for value in self.values)

    def text(self):
        return self._filled(lambda v: v.text if isinstance(v, Shown) else v.text() if isinstance(v, Words) else v)

    def raw(self):
        return self._filled(lambda v: v.raw if isinstance(v, Shown) else v.raw() if isinstance(v, Words) else v)

    def __str__(self):
        return self.text()


def words(line):
    return line if isinstance(line, Words) else Words(str(line))


class Refusal(Exception):
    """A check that ends before a verdict of its own: its KIND, its words
    and the lines below them."""

    kind = None

    def __init__(self, template, *values, details=()):
        self.words = template if isinstance(template, Words) else Words(template, *values)
        super().__init__(self.words.text())
        self.details = [words(line) for line in details]


class Cannot(Refusal):
    """The release cannot be checked here: "cannot verify DIR: ..."."""

    kind = CANNOT_VERIFY


class NotVerified(Refusal):
    """The release is not what it says: "not verified: DIR: ..."."""

    kind = NOT_VERIFIED


def published_fingerprint(sha256):
    """A SHA-256 fingerprint as it is published: upper case, in pairs
    joined by colons, as openssl x509 -fingerprint prints it."""
    return ":".join(sha256[i:i + 2] for i in range(0, len(sha256), 2)).upper()


def signer_words(found, named=False):
    """The signer as a verdict names it: fingerprint first, then the subject
    with every character outside printable ASCII escaped, so that no
    look-alike letter or hidden mark passes for another name. NAMED: it is
    the one --signer named, which is said first, in the fingerprint's
    published form too."""
    if named:
        return Words("the signer you named, SHA-256 %s (%s), %s", found.signer_sha256,
                     published_fingerprint(found.signer_sha256), plain(found.subject_text, ascii_only=True))
    return Words("SHA-256 %s, %s", found.signer_sha256, plain(found.subject_text, ascii_only=True))


def recorded_address(record, resolved):
    """(the address the recorded settings give the programs, whether it is
    the project's default): the record's, else what CMake resolved; None
    when neither says."""
    if settings.ADDRESS in record.settings:
        return record.settings[settings.ADDRESS], False
    address = resolved.get(settings.ADDRESS)
    return (None if address is None else str(address)), True


def address_words(record, resolved):
    """The address the recorded settings give, in the verdict's words:
    quoted, escaped and never shortened: the player must see all of where
    the program sends them."""
    address, default = recorded_address(record, resolved)
    if address is None:
        return Words("the project's default address")
    return Words("%s%s", whole_name(address), " (the project's default)" if default else "")


def settings_words(record):
    """The settings given other than the address, in the verdict's words."""
    given = [Words("%s %s", setting, whole_name(value)) for setting, value in record.settings.items()
             if setting != settings.ADDRESS]
    if not given:
        return Words("(no other setting given: the rest are the project's defaults)")
    return Words("(other settings given: %s; the rest are the project's defaults)" % ", ".join(["%s"] * len(given)),
                 *given)


def listing(names):
    """"a, b and c"."""
    return names[0] if len(names) == 1 else "%s and %s" % (", ".join(names[:-1]), names[-1])


def listing_words(values):
    """VALUES (Shown) as "a, b and c"."""
    return Words(listing(["%s"] * len(values)), *values)


def mismatch(record, differing, resolved, hold, closer):
    """The NotVerified of a release whose files DIFFERING (Compared) are not
    what the rebuild gave: the programs first, with the address the
    recorded settings give them; HOLD what --anyway went past; CLOSER how
    to look closer."""
    lines = []
    programs = [entry for compared in differing for entry in compared.programs]
    if programs:
        lines.append(Words("its programs are not what the recorded settings build: %s %s; built with the "
                           "recorded settings, they open %s", listing_words([name(p) for p in programs]),
                           "differs" if len(programs) == 1 else "differ", address_words(record, resolved)))
    for compared in differing:
        lines += compared.lines()
    if hold:
        lines.append(Words("(the rebuild went on with --anyway, although: %s)", words(hold[0]).text().rstrip(":")))
    return NotVerified("it is not what commit %s builds with the recorded settings:" % record.commit[:12],
                       details=lines + closer)


def verified_words(release, files, resolved):
    """The reason of a verified verdict: the files, the commit, the
    address the programs open."""
    checked = [plain(compared.name) for compared in files if compared.same]
    return Words("%s are what commit %s builds with the recorded settings, and its programs open %s",
                 listing_words(checked), release.record.commit[:12], address_words(release.record, resolved))


def archive_keyring():
    """The keyring this machine's roots trust, or None where it has none."""
    try:
        return root.keyring()
    except root.RootError:
        return None


def verified_details(release, kept):
    """The lines below a verified verdict: the other settings, how the
    signed program was compared, what was not checked, where the rebuild
    is kept."""
    details = [settings_words(release.record)]
    if release.record.in_root and archive_keyring():
        details.append(Words("(the recorded root made from package sources checked against Debian's archive "
                             "keyring, %s)", plain(archive_keyring())))
    if release.signature is not None:
        details.append(Words("(the Windows program in %s: the release's signature put on the rebuilt "
                             "program, and the whole ZIP compared)", plain(release.zip)))
    if release.unlisted:
        more = len(release.unlisted) - UNLISTED_SHOWN
        shown = release.unlisted[:UNLISTED_SHOWN]
        details.append(Words("(not in SHA256SUMS, so not checked: %s%s)" % (", ".join(["%s"] * len(shown)),
                                                                        " and %d more" % more if more > 0 else ""),
                             *[name(listed) for listed in shown]))
    if kept:
        details.append(Words("(the rebuild is kept in %s)", plain(kept)))
    return details


@dataclasses.dataclass
class Verdict:
    """What a check found, as one value: its KIND (VERIFIED, NOT_VERIFIED,
    CANNOT_VERIFY), the REASON on its line and the DETAILS below it; what
    was read of the release; the files compared (None before the
    comparison). text() and document() show it."""

    kind: str
    folder: str
    reason: Words
    details: list = dataclasses.field(default_factory=list)
    release: object = None
    named: object = None  # the signer is the one --signer named: True or False; None without --signer
    files: object = None
    resolved: dict = dataclasses.field(default_factory=dict)
    kept: object = None
    chain: object = None  # what the signature's certificates show, for a verified release

    @property
    def status(self):
        return STATUSES[self.kind]

    @property
    def record(self):
        return self.release.record if self.release is not None else None

    @property
    def signature(self):
        return self.release.signature if self.release is not None else None

    def text(self):
        """The verdict's lines as a terminal shows them."""
        if self.kind == CANNOT_VERIFY:
            head = "cannot verify %s: " % escaped(self.folder)
        else:
            head = "%s: %s: " % (self.kind, escaped(self.folder))
        lines = [head + self.reason.text()] + ["    " + line.text() for line in self.details]
        if self.kind == VERIFIED:
            lines += [line.text() for line in self.signer_lines()]
        return lines

    def signer_lines(self):
        """Who vouches for the bytes: the "signed by" block."""
        found = self.signature
        if found is None:
            return [Words("signed by: nobody: the release is unsigned (its Windows program carries no signature)")]
        stamp = found.timestamp.strftime("%Y-%m-%d %H:%M:%S UTC") if found.timestamp else "none"
        sums = ("SHA256SUMS signed by the same certificate" if self.release.sums_signature is not None
                else "none: SHA256SUMS is not signed")
        path, chain = self.chain or (None, "")
        return [Words("signed by: %s", signer_words(found, named=bool(self.named))),
                Words("    %s%s", plain(chain, ascii_only=True), "" if path else " (this machine keeps no roots)"),
                Words("    time stamp: " + stamp),
                Words("    %s: %s" % (SUMS_SIGNATURE, sums))]

    def document(self):
        """The verdict as the JSON document --json writes (its schema in
        docs/release-reference.md, "The JSON verdict")."""
        record, found = self.record, self.signature
        address, default = recorded_address(record, self.resolved) if record is not None else (None, None)
        signer = None
        if found is not None:
            signer = {"sha256": found.signer_sha256, "fingerprint": published_fingerprint(found.signer_sha256),
                      "subject": found.subject_text, "named": self.named,
                      "chain": self.chain[1] if self.chain else None,
                      "sums_signed": self.release.sums_signature is not None}
        files = None
        if self.files is not None:
            files = [{"name": compared.name, "sha256": compared.sha256, "rebuilt_sha256": compared.rebuilt_sha256,
                      "same": compared.same,
                      "differences": [{"entry": entry, "difference": said.raw()}
                                      for entry, said in compared.differences]}
                     for compared in self.files]
        return {
            "format": JSON_FORMAT,
            "verdict": self.kind,
            "status": self.status,
            "folder": self.folder,
            "reason": self.reason.raw(),
            "details": [line.raw() for line in self.details],
            "commit": record.commit if record is not None else None,
            "source_tree": record.tree if record is not None else None,
            "entry_date": record.entry_date if record is not None else None,
            "build": (None if record is None else "root %s %s" % (record.distribution, record.suite)
                      if record.in_root else "host"),
            "address": address,
            "address_is_default": default,
            "settings": ({setting: value for setting, value in record.settings.items() if setting != settings.ADDRESS}
                         if record is not None else None),
            "keyring": archive_keyring() if record is not None and record.in_root else None,
            "signed": record.signed if record is not None else None,
            "signer": signer,
            "time_stamp": (found.timestamp.strftime("%Y-%m-%dT%H:%M:%SZ")
                           if found is not None and found.timestamp else None),
            "files": files,
            "not_checked": list(self.release.unlisted) if self.release is not None else [],
            "kept": self.kept,
        }


def json_place(path):
    """--json FILE, checked before anything is read: a file (or none yet)
    in a folder that exists."""
    target = os.path.abspath(path)
    if os.path.isdir(target):
        raise Cannot("--json %s is a folder: give the file to write the verdict to", plain(target))
    if not os.path.isdir(os.path.dirname(target)):
        raise Cannot("--json %s: its folder does not exist", plain(target))
    return target


def write_json(path, document):
    """DOCUMENT written to PATH whole, or not at all: a reader never sees a
    half-written verdict."""
    text = json.dumps(document, indent=2) + "\n"
    descriptor, made = tempfile.mkstemp(prefix=".verdict.", dir=os.path.dirname(path))
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as file:
            file.write(text)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(made, 0o666 & ~mask)
        os.replace(made, path)
    except BaseException:
        try:
            os.unlink(made)
        except OSError:
            pass
        raise
