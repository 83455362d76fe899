"""Checking a published release against the source it names
(scripts/verify-release.sh): rebuilt from its BUILDINFO and compared, byte
for byte, and its signer named.

Every byte of the release folder is hostile: its names, SHA256SUMS,
BUILDINFO, the archives and the signature. So, in order, each step
bounded before it reads:
  1. the folder, SHA256SUMS and the files it lists (plain files, each no
     larger than a release's files ever are, then hashed), BUILDINFO
     (read by its schema alone), the archives (untrusted/archive.py:
     entries and sizes bounded from their headers), the Windows program's
     one signature (untrusted/signature.py: whole, over this program, no
     nested signature, no attribute but its time stamp, which must
     verify), and
     SHA256SUMS.p7s when there is one (a detached signature of this very
     SHA256SUMS, by the program's signer);
  2. --signer, against the signer just read;
  3. the recorded commit, which must be in the history of the ref this
     check trusts (--ref, by default the checkout's HEAD): nothing of a
     commit outside it runs; and the icon BUILDINFO names, which must be
     a file of that commit;
  4. the root's request: the recorded commit's release tools make the root
     from their own suite and packages and refuse a record naming more;
     for older tools, which install what a record lists, this check reads
     their request from their source (as literals, never run) and refuses
     such a record itself;
  5. the rebuild, by the recorded commit's own release tools, in a clean
     environment, with the recorded settings and entry date, the release's
     signature put on the rebuilt program and packed by that commit's
     layout;
  6. whole files compared; what differs named, down to the first
     differing byte and, in a program, the section that holds it.
Refusals come before the rebuild, within seconds."""

import hashlib
import itertools
import json
import os
import shlex
import shutil
import stat
import sys
import tempfile

from . import CHECKOUT, ENTRY, buildinfo, root, sandbox, settings, toolchain, tools, trust
from .buildinfo import TEXT_LIMIT  # SHA256SUMS's too
from .layout import RECORD, SUMS, SUMS_SIGNATURE
from .untrusted import archive, difference, pe, signature
from .untrusted.archive import FILE_LIMIT  # any listed file's: a release's are far smaller
from .untrusted.escape import escaped, quoted

LISTED_LIMIT = 16  # names SHA256SUMS may list
REBUILD_MARGIN = 10  # seconds of the check's deadline the rebuild leaves it
FOLDER_LIMIT = 1000  # entries of the release folder looked at
UNLISTED_SHOWN = 10


class Cannot(Exception):
    """The release cannot be checked here: "cannot verify DIR: ..."."""

    def __init__(self, message, details=()):
        super().__init__(message)
        self.details = list(details)


class NotVerified(Exception):
    """The release is not what it says: "not verified: ..."."""

    def __init__(self, message, details=()):
        super().__init__(message)
        self.details = list(details)


def plain_text(data, name):
    """DATA as text, refused unless it is UTF-8 without control bytes (tab
    aside), so that none of its lines can act on the terminal."""
    for number, line in enumerate(data.split(b"\n"), 1):
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError as error:
            raise Cannot("%s is not plain text: line %d is not UTF-8 (byte 0x%02x at column %d): %s"
                         % (name, number, line[error.start], error.start + 1,
                            escaped(line.decode("utf-8", "surrogateescape"))[:200]))
        for column, char in enumerate(text, 1):
            if (ord(char) < 0x20 and char != "\t") or ord(char) == 0x7F:
                raise Cannot("%s is not plain text: line %d holds a control byte (0x%02x at column "
                             "%d): %s" % (name, number, ord(char), column, escaped(text)[:200]))
    return data.decode("utf-8")


def check_plain_file(path, limit, name):
    """Refuses PATH unless it is a plain file (not a link) of at most LIMIT
    bytes, from its metadata alone: a sparse file of any size is refused
    before a byte of it is read."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        raise Cannot("it holds no %s" % quoted(name)) from None
    if stat.S_ISLNK(status.st_mode):
        raise Cannot("%s is a link: a release holds files alone" % quoted(name))
    if not stat.S_ISREG(status.st_mode):
        raise Cannot("%s is not a plain file" % quoted(name))
    if status.st_size > limit:
        raise Cannot("%s is %d bytes, larger than the %d MiB a release's file may be"
                     % (quoted(name), status.st_size, limit // (1024 * 1024)))


def blocks(path, limit, name):
    """The bytes of the plain file PATH, a block at a time, never more than
    LIMIT in all, whatever happens to the file meanwhile."""
    check_plain_file(path, limit, name)
    read = 0
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            read += len(block)
            if read > limit:
                raise Cannot("%s grew past %d MiB while it was read"
                             % (quoted(name), limit // (1024 * 1024)))
            yield block


def read_bounded(path, limit, name):
    """The bytes of the plain file PATH, at most LIMIT."""
    return b"".join(blocks(path, limit, name))


def sha256_bounded(path, limit, name):
    digest = hashlib.sha256()
    for block in blocks(path, limit, name):
        digest.update(block)
    return digest.hexdigest()


class Release:
    """What step 1 read of a release folder."""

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

    def path(self, name):
        return os.path.join(self.folder, name)


def sums_lines(text):
    """(SHA-256, name) of each line of the SHA256SUMS TEXT, as
    sha256sum writes them; Cannot at the first that is not."""
    for number, line in enumerate(text.splitlines(), 1):
        digest, separator, name = line[:64], line[64:66], line[66:]
        if (len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest)
                or separator not in ("  ", " *") or not name or "/" in name or name in (".", "..")
                or "\0" in name):
            raise Cannot("line %d of SHA256SUMS is not a SHA-256 and a file name: %s"
                         % (number, escaped(line)[:200]))
        yield digest, name


def read_release(folder):
    """Step 1: everything read from FOLDER, checked and bounded, or Cannot
    or NotVerified."""
    release = Release(folder)
    if not os.path.isdir(folder):
        raise Cannot("no such directory")
    data = read_bounded(release.path(SUMS), TEXT_LIMIT, SUMS)
    text = plain_text(data, SUMS)
    release.sums_text = data
    for digest, name in sums_lines(text):
        if name in release.sums:
            raise Cannot("SHA256SUMS lists %s twice" % quoted(name))
        if len(release.listed) == LISTED_LIMIT:
            raise Cannot("SHA256SUMS lists more than %d files; a release holds three" % LISTED_LIMIT)
        release.sums[name] = digest
        release.listed.append(name)
    if RECORD not in release.sums:
        raise Cannot("its SHA256SUMS does not list BUILDINFO, the record of how the release was built")

    missing, mismatched = [], []
    for name in release.listed:
        path = release.path(name)
        if os.path.islink(path):
            raise Cannot("%s is a link: a release holds files alone" % quoted(name))
        if not os.path.lexists(path):
            missing.append(quoted(name))
            continue
        if sha256_bounded(path, FILE_LIMIT, name) != release.sums[name]:
            mismatched.append(quoted(name))
    if missing:
        raise Cannot("files listed in SHA256SUMS are missing:", missing)
    if mismatched:
        raise NotVerified("files do not match SHA256SUMS (damaged or changed):", mismatched)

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
        raise Cannot("BUILDINFO is not a record of a release: %s" % error) from None

    for name in release.listed:
        if not (name.endswith(".zip") or name.endswith(".tar.gz")):
            continue
        try:
            archive.check(release.path(name))
        except archive.Refused as refusal:
            raise Cannot("%s is not an archive as release.sh writes it: %s"
                         % (quoted(name), refusal.reason)) from None
        except archive.Damaged as damage:
            raise Cannot("%s is damaged, although it matches SHA256SUMS: %s"
                         % (quoted(name), damage.reason)) from None
        if name.endswith(".zip"):
            if release.zip is not None:
                raise Cannot("SHA256SUMS lists two ZIPs; a release holds one")
            release.zip = name
        else:
            release.tar = name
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
        raise NotVerified("the signature of its Windows program %s is not one this check accepts: %s"
                          % (quoted(programs[0]), error)) from None
    except pe.PEError as error:
        raise NotVerified("its Windows program %s is not a program: %s" % (quoted(programs[0]), error)) from None
    if found is not None:
        release.signature = found
        release.pkcs7 = signature.pkcs7_of(program)
    if release.record.signed and found is None:
        raise NotVerified("BUILDINFO says the Windows program is signed, but %s carries no signature"
                          % quoted(programs[0]))
    if not release.record.signed and found is not None:
        raise NotVerified("BUILDINFO says the Windows program is unsigned, but %s carries a signature"
                          % quoted(programs[0]))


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
        raise NotVerified("%s is not a signature of its SHA256SUMS that this check accepts: %s"
                          % (SUMS_SIGNATURE, error)) from None
    if release.signature is None:
        raise NotVerified("%s signs SHA256SUMS by %s, but the Windows program is unsigned: a signed "
                          "release's program and sums have one signer" % (SUMS_SIGNATURE, signer_words(found)))
    if found.signer_sha256 != release.signature.signer_sha256:
        raise NotVerified("%s signs SHA256SUMS by %s, not by the Windows program's signer (%s)"
                          % (SUMS_SIGNATURE, signer_words(found), signer_words(release.signature)))
    release.sums_signature = found


def signer_words(found):
    """The signer as a verdict names it: fingerprint first, then the subject
    with every character outside printable ASCII escaped, so that no
    look-alike letter or hidden mark passes for another name."""
    return "SHA-256 %s, %s" % (found.signer_sha256, escaped(found.subject_text, ascii_only=True))


def git(*arguments, check=True):
    try:
        completed = tools.call(["git", "-C", CHECKOUT] + list(arguments), "git %s" % arguments[0])
    except tools.ToolFailed as failure:
        raise Cannot(str(failure)) from None
    if check and completed.returncode != 0:
        raise Cannot("git %s failed: %s" % (arguments[0], tools.last_lines(
            completed.stderr.decode("utf-8", "surrogateescape"))))
    return completed


def trusted_commit(record, ref):
    """Step 3: the recorded commit must be in the history of REF."""
    if record.commit == "none":
        raise Cannot("BUILDINFO names no commit: the release was not built from a git checkout, "
                     "so it cannot be rebuilt from one")
    found = git("rev-parse", "--git-dir", check=False)
    if found.returncode != 0:
        raise Cannot("rebuilding needs the git repository this script belongs to, and git cannot "
                     "read one at %s: %s" % (escaped(CHECKOUT), tools.last_lines(
                         found.stderr.decode("utf-8", "surrogateescape"))))
    resolved = git("rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}", check=False)
    if resolved.returncode != 0:
        raise Cannot("the ref %s, which this check trusts, names no commit here" % quoted(ref))
    if git("cat-file", "-e", record.commit + "^{commit}", check=False).returncode != 0:
        raise Cannot("the commit %s named in BUILDINFO is not in the repository at %s: fetch the ref "
                     "the deployer published it on (git fetch origin REF) and name that ref with --ref"
                     % (record.commit, escaped(CHECKOUT)))
    inside = git("merge-base", "--is-ancestor", record.commit, resolved.stdout.decode().strip(), check=False)
    if inside.returncode != 0:
        raise Cannot("the commit %s named in BUILDINFO is not in the history of %s, the ref this "
                     "check trusts: its scripts would run as you. Check with --ref naming a ref you "
                     "trust that holds it" % (record.commit, quoted(ref)))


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
                     "the commit can be rebuilt from it" % (record.commit[:12], quoted(icon)))


def older_tools_request(record):
    """The request of commit RECORD.commit's release tools, read from its
    release/root.py as literals, when those tools make a check's root from
    the packages a record lists rather than from their own request; None
    when they refuse such a record themselves. Such older tools are then
    let make a root only of what this check has found their request brings."""
    shown = git("show", "%s:release/root.py" % record.commit, check=False)
    if shown.returncode != 0:
        return None  # tools whose root is a package check a record themselves
    try:
        wanted, refuses_itself = root.request_in(shown.stdout.decode("utf-8", "surrogateescape"))
    except root.RootError as error:
        raise Cannot("the release tools of commit %s: %s" % (record.commit[:12], error)) from None
    return None if refuses_itself else wanted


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
    found += ["%s: from no Debian package when the release was built, so it cannot be compared"
              % escaped(path) for path in record.unpackaged]
    return found


def compare(release, rebuilt_dir, stage):
    """Step 5: the differences between the release and the rebuild, each a
    line, with details indented; and the files that agree."""
    with open(os.path.join(rebuilt_dir, SUMS), encoding="utf-8") as sums:
        rebuilt_sums = {name: digest for digest, name in sums_lines(sums.read(TEXT_LIMIT))}
    report, checked = [], []
    for name in release.listed:
        if name not in rebuilt_sums:
            report.append("%s: the rebuild wrote no such file" % quoted(name))
            continue
        if release.sums[name] == rebuilt_sums[name]:
            checked.append(name)
            continue
        ours, theirs = os.path.join(rebuilt_dir, name), release.path(name)
        report.append("%s differs from the rebuild:" % name)
        if name == RECORD:
            with open(ours, encoding="utf-8") as file:
                rebuilt_lines = file.read().splitlines()
            release_lines = release.record_text.splitlines()
            report += ["    in the release:  " + escaped(line) for line in release_lines if line not in rebuilt_lines][:20]
            report += ["    in the rebuild:  " + escaped(line) for line in rebuilt_lines if line not in release_lines][:20]
        elif name.endswith(".zip") or name.endswith(".tar.gz"):
            found = archive.compare_entries(theirs, ours)
            if not found:
                note = (" (compared with the release's signature on the rebuilt program)"
                        if release.signature is not None else "")
                for entry, where in archive.compare_contents(theirs, ours):
                    found.append("%s %s%s" % (quoted(entry), where,
                                              note if entry == release.program_entry else ""))
                if not found:
                    found.append("the same files, but the archive differs otherwise (order, dates, "
                                 "modes, owners, compression or bytes outside the entries)")
            report += ["    " + line for line in found]
        else:
            with open(ours, "rb") as file:
                offset = difference.first_difference(read_bounded(theirs, FILE_LIMIT, name), file.read())
            report.append("    its bytes differ from byte %d on" % offset)
    for name in rebuilt_sums:
        if name not in release.sums:
            report.append("%s: written by the rebuild, but not in the release" % quoted(name))
    return report, checked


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
        raise Cannot("--rebuilt %s holds no rebuild kept by --keep" % escaped(kept))
    try:
        data = read_bounded(os.path.join(kept, "dist", RECORD), TEXT_LIMIT, "dist/" + RECORD)
        record = buildinfo.read(plain_text(data, "dist/" + RECORD))
    except Cannot as refusal:
        raise Cannot("--rebuilt %s holds no record of its rebuild: %s"
                     % (escaped(kept), refusal)) from None
    except buildinfo.RecordError as error:
        raise Cannot("--rebuilt %s: its dist/BUILDINFO is not a record of a rebuild: %s"
                     % (escaped(kept), error)) from None
    for ours, theirs in itertools.zip_longest(rebuild_lines(release.record), rebuild_lines(record),
                                              fillvalue="(no more lines)"):
        if ours != theirs:
            raise Cannot("--rebuilt %s is the rebuild of another record than this release's:"
                         % escaped(kept), ["the release's BUILDINFO: " + escaped(ours),
                                           "the rebuild's BUILDINFO: " + escaped(theirs),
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
        raise Cannot("--keep %s cannot be looked at: %s" % (escaped(target), error.strerror)) from None
    if status is not None:
        if stat.S_ISLNK(status.st_mode):
            raise Cannot("--keep %s is a link: give a new or empty folder" % escaped(target))
        if not stat.S_ISDIR(status.st_mode):
            raise Cannot("--keep %s exists and is not a folder: give a new or empty folder"
                         % escaped(target))
        try:
            held = os.listdir(target)
        except OSError as error:
            raise Cannot("--keep %s cannot be read: %s" % (escaped(target), error.strerror)) from None
        if held:
            raise Cannot("--keep %s is not empty: give a new or empty folder" % escaped(target))
        return target, False
    try:
        os.makedirs(target)
    except OSError as error:
        raise Cannot("--keep %s cannot be made: %s" % (escaped(target), error.strerror)) from None
    return target, True


def resolved_settings(rebuilt):
    """The settings as CMake resolved them for the rebuilt programs."""
    try:
        with open(os.path.join(rebuilt, "resolved.json"), encoding="utf-8") as file:
            found = json.loads(file.read(TEXT_LIMIT))
    except (OSError, ValueError):
        return {}
    return found if isinstance(found, dict) else {}


def whole(text):
    """TEXT quoted and escaped as a name is, but never shortened: the
    player must see all of where the program sends them."""
    return quoted(text, limit=sys.maxsize)


def settings_lines(record, resolved):
    """What the verified programs do, in the verdict's words: the address
    they open, then the other settings the release was made with (those
    not given are the project's defaults)."""
    address = record.settings.get(settings.ADDRESS, resolved.get(settings.ADDRESS))
    if address is None:
        opens = "its programs open the project's default address"
    else:
        opens = "its programs open %s%s" % (whole(str(address)), "" if settings.ADDRESS in record.settings
                                            else " (the project's default)")
    given = ["%s %s" % (name, whole(value)) for name, value in record.settings.items()
             if name != settings.ADDRESS]
    others = ("    (other settings given: %s; the rest are the project's defaults)" % ", ".join(given)
              if given else "    (no other setting given: the rest are the project's defaults)")
    return opens, others


def listing(names):
    """"a, b and c"."""
    return names[0] if len(names) == 1 else "%s and %s" % (", ".join(names[:-1]), names[-1])


class Check:
    """One run of the checker; its work folder removed at the end."""

    def __init__(self, options, out, err):
        self.options, self.out, self.err = options, out, err
        self.work = None
        self.worktree = None
        self.keep_target = None  # --keep's folder, once checked
        self.keep_made = False  # made by this check, so removed if nothing is kept
        self.kept = None  # --rebuilt's folder, once checked
        self.older_sources = None  # what older release tools are given to make their root from

    def say(self, line=""):
        self.out(line)

    def run(self):
        options = self.options
        folder = os.path.abspath(options.folder)
        try:
            return self._run(folder)
        except Cannot as refusal:
            self.err("cannot verify %s: %s" % (escaped(folder), refusal))
            for line in refusal.details:
                self.err("    " + line)
            return 1
        except NotVerified as failure:
            self.out("not verified: %s: %s" % (escaped(folder), failure))
            for line in failure.details:
                self.out("    " + line)
            return 1
        finally:
            self.cleanup()

    def cleanup(self):
        if self.worktree:
            git("worktree", "remove", "--force", self.worktree, check=False)
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        if self.keep_made:
            try:
                os.rmdir(self.keep_target)  # only while nothing was kept in it
            except OSError:
                pass

    def _run(self, folder):
        options = self.options
        if options.keep:
            self.keep_target, self.keep_made = keep_place(options.keep)
        release = read_release(folder)
        record = release.record
        if options.signer:
            if release.signature is None:
                raise NotVerified("it is unsigned, and --signer asks for a signature by SHA-256 %s"
                                  % options.signer)
            if release.signature.signer_sha256 != options.signer:
                raise NotVerified("signed by %s, not by the signer given with --signer (SHA-256 %s)"
                                  % (signer_words(release.signature), options.signer))
        trusted_commit(record, options.ref)
        recorded_icon(record)
        if options.rebuilt:
            self.kept = kept_rebuild(options.rebuilt, release)
        hold = []
        if record.tree != "clean":
            hold.append("BUILDINFO says the release was built from a checkout with uncommitted "
                        "changes (source-tree: %s): commit %s alone is not its source"
                        % (record.tree, record.commit[:12]))
        advice = "Run again with --anyway to rebuild and compare all the same."
        if not record.in_root:
            differences = host_gate(record)
            if differences:
                hold.append("this machine's toolchain is not the one that built the release:")
                hold += ["    " + line for line in differences]
                advice = ("Install the recorded versions (see \"Checking a release\" in "
                          "docs/releasing.md), or run again with --anyway to rebuild and compare all the same.")
        if hold:
            if not options.anyway:
                raise Cannot("a rebuild here could not be trusted to give the release's bytes:",
                             hold + [advice])
            self.say("Going on anyway (--anyway), although:")
            for line in hold:
                self.say("    " + line)

        if record.in_root and not options.rebuilt:
            try:
                root.preflight(root.cache_folder())
            except root.RootError as error:
                raise Cannot("the release was built in a Debian root, and rebuilding it needs one: %s"
                             % error) from None
        if record.in_root:
            self.older_sources = self.older_tools_sources(record)
        self.work = tempfile.mkdtemp(prefix="launcher-verify.")
        rebuilt = self.rebuild(release)
        report, checked = compare(release, os.path.join(rebuilt, "dist"), os.path.join(rebuilt, "stage"))
        kept = self.keep(rebuilt)
        if report:
            lines = report[:]
            if hold:
                lines.append("(the rebuild went on with --anyway, although: %s)" % hold[0].rstrip(":"))
            lines += self.look_closer(release, kept, report)
            raise NotVerified("it is not what commit %s builds with the recorded settings:"
                              % record.commit[:12], lines)
        opens, others = settings_lines(record, resolved_settings(rebuilt))
        self.say("verified: %s: %s are what commit %s builds with the recorded settings, and %s"
                 % (escaped(folder), listing([quoted(name)[1:-1] for name in checked]), record.commit[:12],
                    opens))
        self.say(others)
        if release.signature is not None:
            self.say("    (the Windows program in %s: the release's signature put on the rebuilt "
                     "program, and the whole ZIP compared)" % release.zip)
        if release.unlisted:
            shown = ", ".join(quoted(name) for name in release.unlisted[:UNLISTED_SHOWN])
            more = len(release.unlisted) - UNLISTED_SHOWN
            self.say("    (not in SHA256SUMS, so not checked: %s%s)"
                     % (shown, " and %d more" % more if more > 0 else ""))
        if kept:
            self.say("    (the rebuild is kept in %s)" % escaped(kept))
        for line in self.signer_lines(release):
            self.say(line)
        return 0

    def signer_lines(self, release):
        found = release.signature
        if found is None:
            return ["signed by: nobody: the release is unsigned (its Windows program carries no signature)"]
        path, roots = trust.system_roots()
        _, chain = signature.chain_finding(found, roots)
        stamp = found.timestamp.strftime("%Y-%m-%d %H:%M:%S UTC") if found.timestamp else "none"
        sums = ("SHA256SUMS signed by the same certificate" if release.sums_signature is not None
                else "none: SHA256SUMS is not signed")
        return ["signed by: " + signer_words(found),
                "    " + escaped(chain, ascii_only=True) + ("" if path else " (this machine keeps no roots)"),
                "    time stamp: " + stamp,
                "    %s: %s" % (SUMS_SIGNATURE, sums)]

    def older_tools_sources(self, record):
        """For a commit whose release tools would install what its record
        lists: the record checked here against what their request can
        bring, before any of them runs, and the sources found to carry it,
        which they are then given. None for tools that check it themselves."""
        wanted = older_tools_request(record)
        if wanted is None:
            return None
        self.say("Commit %s's release tools install what a record lists: checking it against what "
                 "they ask for first..." % record.commit[:12])
        try:
            sources = root.sources_file(self.options.sources) if self.options.sources else None
            root.requested(record, wanted)
            return root.checked_source(record, sources, wanted, say=self.say, must_read=True)
        except root.NotRequested as error:
            raise NotVerified("its BUILDINFO names a root that commit %s does not make: %s"
                              % (record.commit[:12], error)) from None
        except root.RootError as error:
            raise Cannot("the recorded root cannot be made here: %s" % error) from None

    def rebuild(self, release):
        """Step 4: the recorded commit's release tools rebuild it; gives the
        folder holding dist/ and stage/."""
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
        if self.older_sources is not None:
            # Older tools get the sources checked above and a cache of
            # their own: they remove a cached root that is not their record's.
            sources_path = os.path.join(work, "sources")
            with open(sources_path, "w", encoding="utf-8") as file:
                file.write(root.sources_text(self.older_sources))
            arguments += ["--sources", sources_path]
        elif self.options.sources:
            arguments += ["--sources", os.path.abspath(self.options.sources)]
        rebuilt = os.path.join(work, "rebuilt")
        if self.kept:
            kept = self.kept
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
                         [tools.last_lines(added.stderr.decode("utf-8", "surrogateescape"))])
        environment = tools.clean_environment()
        for name in ("TMPDIR", "XDG_CACHE_HOME", "http_proxy", "https_proxy", "no_proxy",
                     "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if self.older_sources is not None:
            environment["XDG_CACHE_HOME"] = os.path.join(os.path.dirname(root.cache_folder()), "older-tools")
        log = os.path.join(work, "rebuild.log")
        main = os.path.join(self.worktree, ENTRY)
        # Its progress shown as it comes (making a root takes a while),
        # escaped like all else, and kept for the message if it fails. It
        # dies with the check, however the check is killed.
        with open(log, "wb") as sink:
            try:
                # Its own deadline comes first, so that it can say which of
                # its steps ran out of time.
                arguments += ["--deadline", str(max(1, int(tools.time_left()) - REBUILD_MARGIN))]
                child = tools.start([sys.executable, "-I", "-B", main, "rebuild"] + arguments + ["--out", rebuilt],
                                    "rebuilding the release", env=environment, cwd=self.worktree)
                for line in child.lines():
                    sink.write(line)
                    self.say("    " + escaped(line.decode("utf-8", "surrogateescape").rstrip("\n")))
                child.wait()
            except tools.ToolFailed as failure:
                raise Cannot("the rebuild did not finish: %s" % failure) from None
        completed = child
        if completed.returncode != 0:
            with open(log, "rb") as file:
                said = file.read().decode("utf-8", "surrogateescape")
            if completed.returncode == root.REBUILD_STATUS_NOT_REQUESTED:
                # The record names a root the commit's tools do not make.
                raise NotVerified("its BUILDINFO names a root that commit %s does not make: %s"
                                  % (record.commit[:12], tools.last_lines(said, 1)))
            if completed.returncode == root.REBUILD_STATUS_NO_ROOT:
                # The root cannot be made: the rebuild's own last words say
                # what is missing, and from where.
                raise Cannot("the recorded root cannot be made here: %s"
                             % tools.last_lines(said, 1))
            raise Cannot("the rebuild failed: the release tools of commit %s stopped; their last lines:"
                         % record.commit[:12], [tools.last_lines(said, 20)])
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
            raise Cannot("the rebuild could not be kept in --keep %s: %s"
                         % (escaped(target), escaped(str(error)))) from None
        self.keep_made = False
        return target

    def look_closer(self, release, kept, report):
        if not kept:
            return ["(run again with --keep DIR to keep the rebuild, and look closer)"]
        lines = ["(the rebuild is kept in %s)" % escaped(kept)]
        if shutil.which("diffoscope"):
            for name in release.listed:
                ours = os.path.join(kept, "dist", name)
                if os.path.isfile(ours) and any(line.startswith(name + " differs") for line in report):
                    lines.append("(compare them: diffoscope %s %s)" % (
                        escaped(shlex.quote(release.path(name))), escaped(shlex.quote(ours))))
        return lines
