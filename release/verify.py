"""Checking a published release against the source it names
(scripts/verify-release.sh): rebuilt from its BUILDINFO and compared, byte
for byte, and its signer named.

Every byte of the release folder is hostile: its names, SHA256SUMS,
BUILDINFO, the archives and the signature. A check is three steps apart:

  reading (read_release), each step bounded before it reads:
     the folder, SHA256SUMS and the files it lists (plain files, each no
     larger than a release's files ever are, then hashed), BUILDINFO
     (read by its schema alone, every value within its range), the
     archives (untrusted/archive.py: entries and sizes bounded from their
     headers), the Windows program's one signature (untrusted/signature.py:
     whole, over this program, no nested signature, no attribute but its
     time stamp, which must verify), and SHA256SUMS.p7s when there is one
     (a detached signature of this very SHA256SUMS, by the program's
     signer);
  policy (Policy): what may be rebuilt and trusted, all decided before
     anything of the release's commit runs: --signer against the signer
     just read; the recorded commit, which must be in the history of the
     ref this check trusts (--ref, by default the checkout's HEAD) and
     descend from FLOOR, the first commit whose release tools this checker
     vouches for (older tools are not run at all); the icon BUILDINFO
     names, a file of that commit; a kept rebuild (--rebuilt) of this very
     record; and what would make a rebuild here untrustworthy (a modified
     tree, another host toolchain), which stops the check unless --anyway;
  rebuild (Check.rebuild): the recorded commit's own release tools, in a
     work tree of a work folder held while the check lives, in a clean
     environment, with the recorded settings and entry date, the release's
     signature put on the rebuilt program and packed by that commit's
     layout, all under the check's deadline;
then the comparison (compare): every file whole, each entry that differs
named, the programs first, down to the first differing byte and, in a
program, the section that holds it.

The verdict is one value (Verdict), shown as text and, with --json, as a
JSON document: "verified" (status 0), "not verified" (status 1: the
release is not what it says) or "cannot verify" (status 2: it could not be
checked here; wrong usage too). Refusals come before the rebuild, within
seconds.

What a check killed outright leaves (its work folder, the work tree's
registration in the checkout) the next check of the same user sweeps."""

import dataclasses
import hashlib
import itertools
import json
import os
import re
import shlex
import shutil
import stat
import sys
import tempfile
import time

from . import CHECKOUT, ENTRY, buildinfo, root, scratch, toolchain, tools, trust
from .buildinfo import TEXT_LIMIT  # SHA256SUMS's too
from .layout import RECORD, SUMS, SUMS_SIGNATURE
from .untrusted import archive, difference, pe, signature
from .untrusted.archive import FILE_LIMIT  # any listed file's: a release's are far smaller
from .untrusted.escape import escaped
from .verdict import (CANNOT_VERIFY, STATUSES, VERIFIED, Cannot, NotVerified, Refusal, Shown, Verdict, Words,
                      json_place, mismatch, name, plain, signer_words, verified_details, verified_words, words,
                      write_json)

# The first commit whose release tools this checker vouches for: a release
# whose recorded commit does not descend from it is not rebuilt here.
FLOOR = "f1b27bb9ffe47c97782caadfb694118608d7af70"

LISTED_LIMIT = 16  # names SHA256SUMS may list
REBUILD_MARGIN = 10  # seconds of the check's deadline the rebuild leaves it
FOLDER_LIMIT = 1000  # entries of the release folder looked at
WORK_PREFIX = "launcher-verify."  # the check's work folder, in TMPDIR
# Seconds the cleanup may take past the deadline: the work tree's
# registration is removed by git.
CLEANUP_SECONDS = 20



# --- Reading: the release folder, bounded before each read ----------------------


def plain_text(data, file_name):
    """DATA as text, refused unless it is UTF-8 without control bytes (tab
    aside), so that none of its lines can act on the terminal."""
    for number, line in enumerate(data.split(b"\n"), 1):
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError as error:
            raise Cannot("%s is not plain text: line %d is not UTF-8 (byte 0x%02x at column %d): %s",
                         file_name, number, line[error.start], error.start + 1,
                         Shown(escaped(line.decode("utf-8", "surrogateescape"))[:200],
                               line.decode("utf-8", "backslashreplace")[:200]))
        for column, char in enumerate(text, 1):
            if (ord(char) < 0x20 and char != "\t") or ord(char) == 0x7F:
                raise Cannot("%s is not plain text: line %d holds a control byte (0x%02x at column %d): %s",
                             file_name, number, ord(char), column, Shown(escaped(text)[:200], text[:200]))
    return data.decode("utf-8")


def check_plain_file(path, limit, file_name):
    """Refuses PATH unless it is a plain file (not a link) of at most LIMIT
    bytes, from its metadata alone: a sparse file of any size is refused
    before a byte of it is read."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        raise Cannot("it holds no %s", name(file_name)) from None
    if stat.S_ISLNK(status.st_mode):
        raise Cannot("%s is a link: a release holds files alone", name(file_name))
    if not stat.S_ISREG(status.st_mode):
        raise Cannot("%s is not a plain file", name(file_name))
    if status.st_size > limit:
        raise Cannot("%s is %d bytes, larger than the %d MiB a release's file may be",
                     name(file_name), status.st_size, limit // (1024 * 1024))


def blocks(path, limit, file_name):
    """The bytes of the plain file PATH, a block at a time, never more than
    LIMIT in all, whatever happens to the file meanwhile."""
    check_plain_file(path, limit, file_name)
    read = 0
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            read += len(block)
            if read > limit:
                raise Cannot("%s grew past %d MiB while it was read", name(file_name), limit // (1024 * 1024))
            yield block


def read_bounded(path, limit, file_name):
    """The bytes of the plain file PATH, at most LIMIT."""
    return b"".join(blocks(path, limit, file_name))


def sha256_bounded(path, limit, file_name):
    digest = hashlib.sha256()
    for block in blocks(path, limit, file_name):
        digest.update(block)
    return digest.hexdigest()


class Release:
    """What reading found in a release folder, as far as it got."""

    def __init__(self, folder):
        self.folder = folder
        self.listed = []  # names, in SHA256SUMS's order
        self.sums = {}  # name -> SHA-256
        self.unlisted = []
        self.record = None
        self.record_text = ""
        self.zip = self.tar = None
        self.program_entry = None
        self.signature = None  # signature.Signature of the Windows program
        self.pkcs7 = None
        self.sums_text = b""  # SHA256SUMS as read
        self.sums_signature = None  # signature.Signature of SHA256SUMS.p7s, when there is one

    def path(self, file_name):
        return os.path.join(self.folder, file_name)


def sums_lines(text):
    """(SHA-256, name) of each line of the SHA256SUMS TEXT, as
    sha256sum writes them; Cannot at the first that is not."""
    for number, line in enumerate(text.splitlines(), 1):
        digest, separator, listed = line[:64], line[64:66], line[66:]
        if (len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest)
                or separator not in ("  ", " *") or not listed or "/" in listed or listed in (".", "..")
                or "\0" in listed):
            raise Cannot("line %d of SHA256SUMS is not a SHA-256 and a file name: %s",
                         number, Shown(escaped(line)[:200], line[:200]))
        yield digest, listed


def read_release(release):
    """Reading: RELEASE (a Release of its folder) filled from the folder,
    checked and bounded, or Cannot or NotVerified."""
    folder = release.folder
    if not os.path.isdir(folder):
        raise Cannot("no such directory")
    data = read_bounded(release.path(SUMS), TEXT_LIMIT, SUMS)
    text = plain_text(data, SUMS)
    release.sums_text = data
    for digest, listed in sums_lines(text):
        if listed in release.sums:
            raise Cannot("SHA256SUMS lists %s twice", name(listed))
        if len(release.listed) == LISTED_LIMIT:
            raise Cannot("SHA256SUMS lists more than %d files; a release holds three" % LISTED_LIMIT)
        release.sums[listed] = digest
        release.listed.append(listed)
    if RECORD not in release.sums:
        raise Cannot("its SHA256SUMS does not list BUILDINFO, the record of how the release was built")

    missing, mismatched = [], []
    for listed in release.listed:
        path = release.path(listed)
        if os.path.islink(path):
            raise Cannot("%s is a link: a release holds files alone", name(listed))
        if not os.path.lexists(path):
            missing.append(Words("%s", name(listed)))
            continue
        if sha256_bounded(path, FILE_LIMIT, listed) != release.sums[listed]:
            mismatched.append(Words("%s", name(listed)))
    if missing:
        raise Cannot("files listed in SHA256SUMS are missing:", details=missing)
    if mismatched:
        raise NotVerified("files do not match SHA256SUMS (damaged or changed):", details=mismatched)

    with os.scandir(folder) as entries:
        for count, entry in enumerate(entries):
            if count >= FOLDER_LIMIT:
                raise Cannot("the folder holds more than %d entries; a release holds five" % FOLDER_LIMIT)
            if entry.name not in (SUMS, SUMS_SIGNATURE) and entry.name not in release.sums:
                release.unlisted.append(entry.name)
    release.unlisted.sort()

    data = read_bounded(release.path(RECORD), TEXT_LIMIT, RECORD)
    release.record_text = plain_text(data, RECORD)
    try:
        release.record = buildinfo.read(release.record_text)
    except buildinfo.RecordError as error:
        # The record's own lines hold no control byte (plain_text): its
        # words are shown as they are.
        raise Cannot("BUILDINFO is not a record of a release: %s", plain(str(error))) from None

    for listed in release.listed:
        if not (listed.endswith(".zip") or listed.endswith(".tar.gz")):
            continue
        try:
            archive.check(release.path(listed))
        except archive.Refused as refusal:
            raise Cannot("%s is not an archive as release.sh writes it: %s", name(listed), refusal.reason) from None
        except archive.Damaged as damage:
            raise Cannot("%s is damaged, although it matches SHA256SUMS: %s", name(listed), damage.reason) from None
        if listed.endswith(".zip"):
            if release.zip is not None:
                raise Cannot("SHA256SUMS lists two ZIPs; a release holds one")
            release.zip = listed
        else:
            release.tar = listed
    read_signature(release)
    read_sums_signature(release)
    return release


def read_signature(release):
    """The Windows program's signature: exactly one, whole, over this very
    program, with no nested signature and no attribute but its time stamp."""
    if release.zip is None:
        return
    programs = [entry.name for entry in archive.entries(release.path(release.zip))
                if entry.kind == "file" and entry.name.endswith(".exe")]
    if len(programs) != 1:
        return  # the comparison names what is there
    release.program_entry = programs[0]
    program = archive.read(release.path(release.zip), programs[0], FILE_LIMIT)
    try:
        found = signature.read(program)
    except signature.Unsigned:
        found = None
    except signature.SignatureError as error:
        raise NotVerified("the signature of its Windows program %s is not one this check accepts: %s",
                          name(programs[0]), str(error)) from None
    except pe.PEError as error:
        raise NotVerified("its Windows program %s is not a program: %s", name(programs[0]), str(error)) from None
    if found is not None:
        release.signature = found
        release.pkcs7 = signature.pkcs7_of(program)
    if release.record.signed and found is None:
        raise NotVerified("BUILDINFO says the Windows program is signed, but %s carries no signature",
                          name(programs[0]))
    if not release.record.signed and found is not None:
        raise NotVerified("BUILDINFO says the Windows program is unsigned, but %s carries a signature",
                          name(programs[0]))


def read_sums_signature(release):
    """SHA256SUMS.p7s, when the folder holds it: a detached signature of
    this very SHA256SUMS by the Windows program's own signer."""
    path = release.path(SUMS_SIGNATURE)
    if not os.path.lexists(path):
        return
    data = read_bounded(path, TEXT_LIMIT, SUMS_SIGNATURE)
    try:
        found = signature.read_detached(data, release.sums_text, SUMS)
    except signature.SignatureError as error:
        raise NotVerified("%s is not a signature of its SHA256SUMS that this check accepts: %s",
                          SUMS_SIGNATURE, str(error)) from None
    if release.signature is None:
        raise NotVerified("%s signs SHA256SUMS by %s, but the Windows program is unsigned: a signed "
                          "release's program and sums have one signer", SUMS_SIGNATURE, signer_words(found))
    if found.signer_sha256 != release.signature.signer_sha256:
        raise NotVerified("%s signs SHA256SUMS by %s, not by the Windows program's signer (%s)",
                          SUMS_SIGNATURE, signer_words(found), signer_words(release.signature))
    release.sums_signature = found


def git(*arguments, check=True):
    try:
        completed = tools.call(["git", "-C", CHECKOUT] + list(arguments), "git %s" % arguments[0])
    except tools.ToolFailed as failure:
        raise Cannot(str(failure)) from None
    if check and completed.returncode != 0:
        raise Cannot("git %s failed: %s" % (arguments[0], tools.last_lines(
            completed.stderr.decode("utf-8", "surrogateescape"))))
    return completed


# --- Policy: what may be rebuilt and trusted ------------------------------------

# A ref a fetch command can be given for as it is: a branch's or a tag's
# name, no option, no revision syntax.
_FETCHABLE = re.compile(r"(?!-)(?!.*\.\.)(?!.*//)(?!.*@\{)[A-Za-z0-9._/+@-]+(?<![./])")


def remotes():
    """The names of this checkout's remotes."""
    try:
        listed = git("remote", check=False)
    except Cannot:
        return []
    return listed.stdout.decode("utf-8", "surrogateescape").split() if listed.returncode == 0 else []


def fetch_lines(ref):
    """The commands that would bring REF here, for a branch and for a tag,
    as lines below a verdict; none when REF is not a name a fetch takes."""
    if not _FETCHABLE.fullmatch(ref) or ref.endswith(".lock"):
        return []
    known = remotes()
    remote = "origin" if "origin" in known or not known else known[0]
    branch = tag = ref
    if ref.startswith("refs/tags/"):
        branch, tag = None, ref[len("refs/tags/"):]
    elif ref.startswith("refs/heads/"):
        branch, tag = ref[len("refs/heads/"):], None
    elif ref.startswith("refs/remotes/") and ref.count("/") >= 3:
        remote, branch = ref[len("refs/remotes/"):].split("/", 1)
        tag = None
    elif "/" in ref and ref.split("/", 1)[0] in known:
        remote, branch = ref.split("/", 1)
        tag = branch
    lines = []
    if branch:
        lines.append("if it is a branch: git fetch %s %s, then --ref %s/%s" % (remote, branch, remote, branch))
    if tag:
        lines.append("if it is a tag: git fetch %s tag %s, then --ref %s" % (remote, tag, tag))
    if not known:
        lines.append("(this checkout has no remote: add the deployer's repository first, "
                     "git remote add origin URL)")
    return lines


def trusted_commit(record, ref):
    """The recorded commit must be in the history of REF."""
    if record.commit == "none":
        raise Cannot("BUILDINFO names no commit: the release was not built from a git checkout, "
                     "so it cannot be rebuilt from one")
    found = git("rev-parse", "--git-dir", check=False)
    if found.returncode != 0:
        raise Cannot("rebuilding needs the git repository this script belongs to, and git cannot "
                     "read one at %s: %s", plain(CHECKOUT),
                     tools.last_lines(found.stderr.decode("utf-8", "surrogateescape")))
    resolved = git("rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}", check=False)
    if resolved.returncode != 0:
        hints = fetch_lines(ref)
        raise Cannot("the ref %s, which this check trusts, names no commit here%s", name(ref),
                     "; fetch it first:" if hints else "", details=hints)
    if git("cat-file", "-e", record.commit + "^{commit}", check=False).returncode != 0:
        raise Cannot("the commit %s named in BUILDINFO is not in the repository at %s: fetch the ref the "
                     "deployer published it on, and name that ref with --ref:", record.commit, plain(CHECKOUT),
                     details=["if it is a branch: git fetch origin BRANCH, then --ref origin/BRANCH",
                              "if it is a tag: git fetch origin tag TAG, then --ref TAG"])
    inside = git("merge-base", "--is-ancestor", record.commit, resolved.stdout.decode().strip(), check=False)
    if inside.returncode != 0:
        raise Cannot("the commit %s named in BUILDINFO is not in the history of %s, the ref this "
                     "check trusts: its scripts would run as you. Check with --ref naming a ref you "
                     "trust that holds it", record.commit, name(ref))


def above_floor(record):
    """The recorded commit must descend from FLOOR (or be it): the tools
    of an older commit are not run, with the faults they had."""
    found = git("merge-base", "--is-ancestor", FLOOR, record.commit, check=False)
    if found.returncode == 1:
        raise Cannot("made by release tools older than %s, which this checker does not run" % FLOOR[:12],
                     details=["(commit %s does not descend from commit %s, the first whose release tools "
                              "it vouches for)" % (record.commit[:12], FLOOR)])
    if found.returncode != 0:
        raise Cannot("this checkout does not hold commit %s, the first whose release tools this checker "
                     "runs, so it cannot tell whether commit %s's are older: fetch the whole history "
                     "(git fetch --unshallow)" % (FLOOR[:12], record.commit[:12]))


def recorded_icon(record):
    """The icon BUILDINFO names must be a file of the recorded commit (not a
    link, not a folder): the only icon a rebuild from the commit has."""
    icon = record.settings.get("LAUNCHER_ICON")
    if not icon:
        return
    listed = git("ls-tree", "-z", record.commit, "--", icon, check=False)
    fields = listed.stdout.decode("utf-8", "surrogateescape").rstrip("\0").split("\t", 1)
    mode = fields[0].split(" ")[0] if fields[0] else ""
    if (listed.returncode != 0 or len(fields) != 2 or fields[1] != icon or "\0" in fields[1]
            or mode not in ("100644", "100755")):
        raise Cannot("BUILDINFO names an icon that is not a file of commit %s (%s): only a file of "
                     "the commit can be rebuilt from it", record.commit[:12], name(icon))


def host_gate(record):
    """Why a rebuild on this machine could not be trusted to give the
    release's bytes: each recorded package whose version differs here."""
    found = []
    here = toolchain.architecture()
    if record.architecture != here:
        found.append("architecture: %s in BUILDINFO, %s here" % (record.architecture, here))
    installed = {(p.name, p.architecture): p.version for p in
                 toolchain.installed(sorted({p.name for p in record.packages}))}
    for package in record.packages:
        version = installed.get((package.name, package.architecture))
        if version != package.version:
            found.append("%s: %s in BUILDINFO, %s here" % (package.name, package.version,
                                                           version or "not installed"))
    found += [Words("%s: from no Debian package when the release was built, so it cannot be compared",
                    plain(path)) for path in record.unpackaged]
    return found


def rebuild_lines(record):
    """The lines of RECORD that a rebuild of its release writes alike:
    all but the signing, which goes on a rebuilt program afterwards, and
    the tree, which a rebuild's work tree always has clean."""
    copy = record.unsigned()
    copy.tree = "clean"
    return buildinfo.write(copy).splitlines()


def kept_rebuild(path, release):
    """--rebuilt PATH: a rebuild kept with --keep, accepted only when its
    own BUILDINFO records this release's commit, entry date, settings and
    root: its programs are packed again as they are, so a rebuild of
    another record (another address, say) would pass for this one."""
    kept = os.path.abspath(path)
    if not os.path.isdir(kept) or not os.path.isfile(os.path.join(kept, "resolved.json")):
        raise Cannot("--rebuilt %s holds no rebuild kept by --keep", plain(kept))
    try:
        data = read_bounded(os.path.join(kept, "dist", RECORD), TEXT_LIMIT, "dist/" + RECORD)
        record = buildinfo.read(plain_text(data, "dist/" + RECORD))
    except Cannot as refusal:
        raise Cannot("--rebuilt %s holds no record of its rebuild: %s", plain(kept), refusal.words) from None
    except buildinfo.RecordError as error:
        raise Cannot("--rebuilt %s: its dist/BUILDINFO is not a record of a rebuild: %s",
                     plain(kept), plain(str(error))) from None
    for ours, theirs in itertools.zip_longest(rebuild_lines(release.record), rebuild_lines(record),
                                              fillvalue="(no more lines)"):
        if ours != theirs:
            raise Cannot("--rebuilt %s is the rebuild of another record than this release's:", plain(kept),
                         details=[Words("the release's BUILDINFO: %s", plain(ours)),
                                  Words("the rebuild's BUILDINFO: %s", plain(theirs)),
                                  "Run again without --rebuilt to rebuild this release."])
    return kept


def keep_place(path):
    """--keep PATH, checked before anything is built: a new folder (made
    now) or an empty one, not a link. Gives (the folder, whether it was
    made here)."""
    target = os.path.abspath(path)
    try:
        status = os.lstat(target)
    except FileNotFoundError:
        status = None
    except OSError as error:
        raise Cannot("--keep %s cannot be looked at: %s", plain(target), error.strerror) from None
    if status is not None:
        if stat.S_ISLNK(status.st_mode):
            raise Cannot("--keep %s is a link: give a new or empty folder", plain(target))
        if not stat.S_ISDIR(status.st_mode):
            raise Cannot("--keep %s exists and is not a folder: give a new or empty folder", plain(target))
        try:
            held = os.listdir(target)
        except OSError as error:
            raise Cannot("--keep %s cannot be read: %s", plain(target), error.strerror) from None
        if held:
            raise Cannot("--keep %s is not empty: give a new or empty folder", plain(target))
        return target, False
    try:
        os.makedirs(target)
    except OSError as error:
        raise Cannot("--keep %s cannot be made: %s", plain(target), error.strerror) from None
    return target, True


@dataclasses.dataclass
class Policy:
    """What a check may rebuild and trust, decided before anything of the
    recorded commit runs: KEPT, the rebuild --rebuilt names (checked to be
    of this record), or None; HOLD, what would make a rebuild here
    untrustworthy, gone past with --anyway."""

    kept: object = None
    hold: list = dataclasses.field(default_factory=list)


def decide(release, options, say):
    """The policy for RELEASE, or Cannot or NotVerified."""
    record = release.record
    policy = Policy()
    if options.signer:
        if release.signature is None:
            raise NotVerified("it is unsigned, and --signer asks for a signature by SHA-256 %s" % options.signer)
        if release.signature.signer_sha256 != options.signer:
            raise NotVerified("signed by %s, not by the signer given with --signer (SHA-256 %s)",
                              signer_words(release.signature), options.signer)
    trusted_commit(record, options.ref)
    above_floor(record)
    recorded_icon(record)
    if options.rebuilt:
        policy.kept = kept_rebuild(options.rebuilt, release)
    if record.tree != "clean":
        policy.hold.append("BUILDINFO says the release was built from a checkout with uncommitted "
                           "changes (source-tree: %s): commit %s alone is not its source"
                           % (record.tree, record.commit[:12]))
    advice = "Run again with --anyway to rebuild and compare all the same."
    if not record.in_root:
        differences = host_gate(record)
        if differences:
            policy.hold.append("this machine's toolchain is not the one that built the release:")
            policy.hold += [Words("    %s", line) for line in differences]
            advice = ("Install the recorded versions (see \"A release built on the host\" in "
                      "docs/release-reference.md), or run again with --anyway to rebuild and compare all the same.")
    if policy.hold:
        if not options.anyway:
            raise Cannot("a rebuild here could not be trusted to give the release's bytes:",
                         details=policy.hold + [advice])
        say("Going on anyway (--anyway), although:")
        for line in policy.hold:
            say("    " + words(line).text())
    if record.in_root and not options.rebuilt:
        try:
            root.preflight(root.cache_folder(), checking=True)
        except root.RootError as error:
            raise Cannot("the release was built in a Debian root, and rebuilding it needs one: %s"
                         % error) from None
    return policy


# --- The comparison ---------------------------------------------------------------


@dataclasses.dataclass
class Compared:
    """A file of the release, or of the rebuild alone, compared: its SHA-256
    on each side (None where it is missing), and each difference, (the
    archive's entry or None, Words), the programs first."""

    name: str
    sha256: object
    rebuilt_sha256: object
    differences: list = dataclasses.field(default_factory=list)
    programs: list = dataclasses.field(default_factory=list)  # entries that are programs and differ

    @property
    def same(self):
        return self.sha256 is not None and self.sha256 == self.rebuilt_sha256

    def lines(self):
        """The comparison's lines for this file, in the verdict's words."""
        if self.same:
            return []
        if self.rebuilt_sha256 is None:
            return [Words("%s: the rebuild wrote no such file", name(self.name))]
        if self.sha256 is None:
            return [Words("%s: written by the rebuild, but not in the release", name(self.name))]
        return [Words("%s differs from the rebuild:", plain(self.name))] + [
            Words("    %s", said) for _, said in self.differences]


def is_archive(file_name):
    return file_name.endswith(".zip") or file_name.endswith(".tar.gz")


def program_entries(path):
    """The entries of the archive at PATH that are programs: files that
    may be run."""
    return {entry.name for entry in archive.entries(path) if entry.kind == "file" and entry.mode & 0o111}


def archive_differences(release, theirs, ours):
    """(entry, Words) of each entry of the two archives that differs, the
    programs first, and the programs among them."""
    listing = archive.listing_differences(theirs, ours)
    listed = {entry for entry, _ in listing}
    note = (" (compared with the release's signature on the rebuilt program)"
            if release.signature is not None else "")
    found = [(entry, Words(said, name(entry))) for entry, said in listing]
    found += [(entry, Words("%s %s%s", name(entry), where, note if entry == release.program_entry else ""))
              for entry, where in archive.compare_contents(theirs, ours) if entry not in listed]
    programs = program_entries(theirs) | program_entries(ours)
    found.sort(key=lambda item: item[0] not in programs)  # stable: the programs first, else in order
    if not found:
        found.append((None, Words("the same files, but the archive differs otherwise (order, dates, "
                                  "modes, owners, compression or bytes outside the entries)")))
    return found, [entry for entry, _ in found if entry in programs]


def compare(release, rebuilt_dir):
    """Every file of the release and of the rebuild in REBUILT_DIR, compared
    whole: a Compared each, the archives first."""
    with open(os.path.join(rebuilt_dir, SUMS), encoding="utf-8") as sums:
        rebuilt_sums = {listed: digest for digest, listed in sums_lines(sums.read(TEXT_LIMIT))}
    files = []
    for file_name in sorted(release.listed, key=lambda listed: not is_archive(listed)):
        found = Compared(file_name, release.sums[file_name], rebuilt_sums.get(file_name))
        files.append(found)
        if found.rebuilt_sha256 is None or found.same:
            continue
        ours, theirs = os.path.join(rebuilt_dir, file_name), release.path(file_name)
        if file_name == RECORD:
            with open(ours, encoding="utf-8") as file:
                rebuilt_lines = file.read().splitlines()
            release_lines = release.record_text.splitlines()
            found.differences += [(None, Words("in the release:  %s", plain(line)))
                                  for line in release_lines if line not in rebuilt_lines][:20]
            found.differences += [(None, Words("in the rebuild:  %s", plain(line)))
                                  for line in rebuilt_lines if line not in release_lines][:20]
        elif is_archive(file_name):
            found.differences, found.programs = archive_differences(release, theirs, ours)
        else:
            with open(ours, "rb") as file:
                offset = difference.first_difference(read_bounded(theirs, FILE_LIMIT, file_name), file.read())
            found.differences.append((None, Words("its bytes differ from byte %d on" % offset)))
    for file_name, digest in rebuilt_sums.items():
        if file_name not in release.sums:
            files.append(Compared(file_name, None, digest))
    return files


def resolved_settings(rebuilt):
    """The settings as CMake resolved them for the rebuilt programs."""
    try:
        with open(os.path.join(rebuilt, "resolved.json"), encoding="utf-8") as file:
            found = json.loads(file.read(TEXT_LIMIT))
    except (OSError, ValueError):
        return {}
    return found if isinstance(found, dict) else {}


# --- A check ----------------------------------------------------------------------


class Check:
    """One run of the checker: reading, policy, rebuild, comparison, and the
    verdict; its work folder held while it lives and removed at its end."""

    def __init__(self, options, out, err):
        self.options = options
        # With --json - the JSON document alone goes to standard output.
        self.out, self.err = (err, err) if options.json == "-" else (out, err)
        self.document_out = out
        self.release = None
        self.held = None  # the work folder, held
        self.work = None  # its path
        self.worktree = None
        self.keep_target = None  # --keep's folder, once checked
        self.keep_made = False  # made by this check, so removed if nothing is kept
        self.policy = None
        self.files = None
        self.resolved = {}
        self.kept = None
        self.json_path = None

    def say(self, line=""):
        self.out(line)

    def run(self):
        """The check, its verdict shown and written: its status."""
        folder = os.path.abspath(self.options.folder)
        try:
            try:
                verdict = self.check(folder)
            except Refusal as refusal:
                verdict = Verdict(refusal.kind, folder, refusal.words, refusal.details, release=self.release,
                                  named=self.named(), files=self.files, resolved=self.resolved, kept=self.kept)
            return self.give(verdict)
        finally:
            self.cleanup()

    def named(self):
        """Whether the release's signer is the one --signer named (None
        without --signer, or before the signature was read)."""
        if not self.options.signer or self.release is None or self.release.signature is None:
            return None
        return self.release.signature.signer_sha256 == self.options.signer

    def give(self, verdict):
        """VERDICT shown (a cannot-verify on standard error) and, with
        --json, written: its status."""
        show = self.err if verdict.kind == CANNOT_VERIFY else self.out
        for line in verdict.text():
            show(line)
        if self.options.json == "-":
            # ASCII alone (JSON's own escapes), so that no line of it acts
            # on a terminal, and the printer leaves it as it is.
            for line in json.dumps(verdict.document(), indent=2).split("\n"):
                self.document_out(line)
        elif self.json_path:
            try:
                write_json(self.json_path, verdict.document())
            except OSError as error:
                self.err("cannot verify %s: the verdict could not be written to --json %s: %s"
                         % (escaped(verdict.folder), escaped(self.json_path), error.strerror))
                return STATUSES[CANNOT_VERIFY]
        return verdict.status

    def check(self, folder):
        """Reading, policy, rebuild and comparison: the Verdict of a release
        that was compared, or a Refusal."""
        options = self.options
        self.sweep()
        if options.json and options.json != "-":
            self.json_path = json_place(options.json)
        if options.keep:
            self.keep_target, self.keep_made = keep_place(options.keep)
        self.release = release = Release(folder)
        read_release(release)
        record = release.record
        self.policy = decide(release, options, self.say)
        try:
            self.held = scratch.folder(tempfile.gettempdir(), WORK_PREFIX)
        except OSError as error:
            raise Cannot("no work folder can be made in %s (TMPDIR): %s", plain(tempfile.gettempdir()),
                         error.strerror) from None
        self.work = self.held.path
        rebuilt = self.rebuild(release)
        self.resolved = resolved_settings(rebuilt)
        self.files = compare(release, os.path.join(rebuilt, "dist"))
        self.kept = self.keep(rebuilt)
        differing = [compared for compared in self.files if not compared.same]
        if differing:
            raise mismatch(record, differing, self.resolved, self.policy.hold,
                           self.look_closer(release, differing))
        chain = None
        if release.signature is not None:
            path, roots = trust.system_roots()
            chain = (path, signature.chain_finding(release.signature, roots)[1])
        return Verdict(VERIFIED, folder, verified_words(release, self.files, self.resolved),
                       verified_details(release, self.kept), release=release, named=self.named(),
                       files=self.files, resolved=self.resolved, kept=self.kept, chain=chain)

    def sweep(self):
        """What checks of this user that were killed outright left: their
        work folders that no living check holds, then the registrations of
        their work trees in this checkout (those alone: git names them
        prunable once their folder is gone)."""
        scratch.sweep(tempfile.gettempdir(), WORK_PREFIX)
        try:
            listed = git("worktree", "list", "--porcelain", "-z", check=False)
            if listed.returncode != 0:
                return
            for block in listed.stdout.decode("utf-8", "surrogateescape").split("\0\0"):
                fields = [field.partition(" ") for field in block.split("\0")]
                path = next((value for key, _, value in fields if key == "worktree"), None)
                if (path and any(key == "prunable" for key, _, _ in fields) and os.path.basename(path) == "source"
                        and os.path.basename(os.path.dirname(path)).startswith(WORK_PREFIX)):
                    git("worktree", "remove", "--force", path, check=False)
        except Cannot:
            pass  # a check that cannot run git says so when it needs it

    def cleanup(self):
        """The work folder and the work tree's registration removed, and a
        --keep folder made for nothing; each step taken even when a signal
        stops another, and the signal then given on."""
        stopped = None
        for step in (self.remove_work, self.unregister, self.drop_keep):
            try:
                step()
            except KeyboardInterrupt as stop:
                stopped = stopped or stop
        if stopped is not None:
            raise stopped

    def remove_work(self):
        if self.held is not None:
            held, self.held = self.held, None
            held.remove()

    def unregister(self):
        if self.worktree is None:
            return
        # Past the deadline, git gets a few seconds of its own for this.
        if tools.time_left() < CLEANUP_SECONDS:
            tools.set_deadline(CLEANUP_SECONDS)
        try:
            git("worktree", "remove", "--force", self.worktree, check=False)
        except Cannot:
            pass  # the next check's sweep removes it
        self.worktree = None

    def drop_keep(self):
        if self.keep_made:
            try:
                os.rmdir(self.keep_target)  # only while nothing was kept in it
            except OSError:
                pass

    def rebuild(self, release):
        """The recorded commit's release tools rebuild it, in a work tree of
        the work folder; gives the folder holding dist/ and stage/."""
        record = release.record
        work = self.work
        record_path = os.path.join(work, RECORD)
        with open(record_path, "w", encoding="utf-8") as file:
            file.write(release.record_text)
        arguments = ["--record", record_path]
        if release.pkcs7 is not None:
            signature_path = os.path.join(work, "signature.p7")
            with open(signature_path, "wb") as file:
                file.write(release.pkcs7)
            arguments += ["--signature", signature_path]
        if self.options.sources:
            arguments += ["--sources", os.path.abspath(self.options.sources)]
        rebuilt = os.path.join(work, "rebuilt")
        kept = self.policy.kept
        if kept:
            arguments += ["--from", kept]
            self.say("Packing the rebuild kept in %s as commit %s packs it%s..."
                     % (escaped(kept), record.commit[:12],
                        ", the release's signature on its program" if release.pkcs7 else ""))
        else:
            self.say("Rebuilding commit %s in a temporary work tree, unsigned, with the recorded "
                     "settings..." % record.commit[:12])
        self.worktree = os.path.join(work, "source")
        added = git("worktree", "add", "--detach", self.worktree, record.commit, check=False)
        if added.returncode != 0:
            self.worktree = None
            raise Cannot("could not check out commit %s in a temporary work tree:" % record.commit,
                         details=[tools.last_lines(added.stderr.decode("utf-8", "surrogateescape"))])
        environment = tools.with_proxies(tools.clean_environment(**{
            variable: os.environ[variable] for variable in ("TMPDIR", "XDG_CACHE_HOME") if variable in os.environ}))
        log = os.path.join(work, "rebuild.log")
        main = os.path.join(self.worktree, ENTRY)
        # Its own deadline comes first, so that it can say which of its
        # steps ran out of time; the check's own is the guard's.
        given = max(1, int(tools.time_left()) - REBUILD_MARGIN)
        arguments += ["--deadline", str(given)]
        its_deadline = time.monotonic() + given
        tools_of = "the rebuild by commit %s's release tools" % record.commit[:12]
        # Its progress shown as it comes (making a root takes a while),
        # escaped like all else, and kept for the message if it fails. It
        # dies with the check, however the check is killed.
        with open(log, "wb") as sink:
            try:
                child = tools.start([sys.executable, "-I", "-B", main, "rebuild"] + arguments + ["--out", rebuilt],
                                    "rebuilding the release", env=environment, cwd=self.worktree)
                for line in child.lines():
                    sink.write(line)
                    self.say("    " + escaped(line.decode("utf-8", "surrogateescape").rstrip("\n")))
                child.wait()
            except tools.TimedOut as failure:
                if failure.whole:
                    raise Cannot("%s did not end within %d s, the check's deadline (--deadline SECONDS gives "
                                 "another)" % (tools_of, tools.deadline_seconds())) from None
                raise Cannot("the rebuild did not finish: %s" % failure) from None
            except tools.ToolFailed as failure:
                raise Cannot("the rebuild did not finish: %s" % failure) from None
        if child.returncode != 0:
            with open(log, "rb") as file:
                said = file.read().decode("utf-8", "surrogateescape")
            if child.returncode == root.REBUILD_STATUS_NOT_REQUESTED:
                # The record names a root the commit's tools do not make.
                raise NotVerified("its BUILDINFO names a root that commit %s does not make: %s"
                                  % (record.commit[:12], tools.last_lines(said, 1)))
            if child.returncode == root.REBUILD_STATUS_NO_ROOT:
                # The root cannot be made: the rebuild's own last words say
                # what is missing, and from where.
                raise Cannot("the recorded root cannot be made here: %s" % tools.last_lines(said, 1))
            if time.monotonic() >= its_deadline - 1:
                # It stopped at its own deadline, which it names.
                raise Cannot("%s did not end within %d s, its part of the check's deadline of %d s (--deadline "
                             "SECONDS gives another); their last lines:"
                             % (tools_of, given, tools.deadline_seconds()), details=[tools.last_lines(said, 5)])
            raise Cannot("the rebuild failed: the release tools of commit %s stopped; their last lines:"
                         % record.commit[:12], details=[tools.last_lines(said, 20)])
        return rebuilt

    def keep(self, rebuilt):
        """--keep DIR: the rebuild (archives, programs) copied into the
        folder checked before the rebuild, checked again: it may have
        changed meanwhile."""
        if not self.keep_target:
            return None
        target, _ = keep_place(self.keep_target)
        try:
            shutil.copytree(rebuilt, target, symlinks=True, dirs_exist_ok=True)
        except (OSError, shutil.Error) as error:
            raise Cannot("the rebuild could not be kept in --keep %s: %s", plain(target), plain(str(error))) from None
        self.keep_made = False
        return target

    def look_closer(self, release, differing):
        if not self.kept:
            return ["(run again with --keep DIR to keep the rebuild, and look closer)"]
        lines = [Words("(the rebuild is kept in %s)", plain(self.kept))]
        if shutil.which("diffoscope"):
            for compared in differing:
                ours = os.path.join(self.kept, "dist", compared.name)
                if compared.sha256 is not None and compared.rebuilt_sha256 is not None and os.path.isfile(ours):
                    lines.append(Words("(compare them: diffoscope %s %s)",
                                       plain(shlex.quote(release.path(compared.name))), plain(shlex.quote(ours))))
        return lines
