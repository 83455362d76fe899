"""Making a release: both programs built unsigned, the Windows one signed
here when the signing settings say so, the archives packed, BUILDINFO and
SHA256SUMS written. The same steps rebuild a release for a checker, from
its record, with its signature put on the rebuilt program instead of
signing (rebuild): so a checker compares whole files, packed by the
recorded commit's own layout."""

import hashlib
import json
import os
import shlex
import shutil
from dataclasses import dataclass
from typing import NamedTuple

from . import build as building
from . import buildinfo, layout, scratch, signing, tools
from . import settings as settings_table
from .untrusted import pe
from .untrusted.escape import decoded, escaped, quoted


class ReleaseError(Exception):
    """The release cannot be made: the message says why."""


class State(NamedTuple):
    """A checkout's state, read before anything is written: its COMMIT
    and TREE as BUILDINFO records them, and the CHANGES that make the tree
    "modified" (paths, changed ones first, then the untracked, as git
    names them)."""
    commit: str
    tree: str
    changes: tuple = ()


def source_state(source, own=()):
    """The State of the checkout SOURCE: ("none", "modified") outside a git
    checkout. OWN: the folders the release tools write to (the root cache,
    the release folder...), which are not part of the checkout's state even
    where they lie inside it (a HOME or XDG_CACHE_HOME in the checkout, as
    some CI runners set)."""
    reading = "reading the checkout's state"
    try:
        top = tools.call(["git", "-C", source, "rev-parse", "--show-toplevel"], reading)
        commit = tools.call(["git", "-C", source, "rev-parse", "--verify", "--quiet", "HEAD"], reading)
    except tools.TimedOut:
        raise
    except tools.ToolFailed:
        return State("none", "modified")  # no git here: no checkout it could read
    said = top.stderr.decode("utf-8", "surrogateescape")
    if top.returncode != 0 and "not a git repository" not in said:
        # A checkout git will not read (another user's, say) is not one
        # without a commit: say why, rather than record none.
        raise ReleaseError("git cannot read the checkout %s: %s" % (quoted(source), tools.last_lines(said)))
    if (top.returncode != 0 or commit.returncode != 0
            or not os.path.samefile(top.stdout.decode().strip(), source)):
        return State("none", "modified")
    # A tracked file counts wherever it is; the tools' folders are left out
    # of the search for new files alone.
    excluded = [":(exclude,literal)" + path for path in _inside(source, own)]
    changes = []
    for untracked, paths in (("no", []), ("normal", excluded)):
        status = tools.call(["git", "-C", source, "status", "--porcelain", "-z",
                             "--untracked-files=" + untracked, "--", "."] + paths, reading)
        if status.returncode != 0:
            raise ReleaseError("could not read the state of the checkout %s: %s"
                               % (quoted(source), tools.last_lines(status.stderr.decode(errors="replace"))))
        for path in _status_paths(status.stdout):
            if path not in changes:
                changes.append(path)
    return State(commit.stdout.decode().strip(), "modified" if changes else "clean", tuple(changes))


def _status_paths(porcelain):
    """The paths of git status --porcelain -z (bytes), as text: a renamed
    or copied file by its new name."""
    entries = porcelain.split(b"\0")
    paths = []
    index = 0
    while index < len(entries):
        entry = entries[index]
        index += 1
        if len(entry) < 4:
            continue
        paths.append(decoded(entry[3:]))
        if b"R" in entry[:2] or b"C" in entry[:2]:
            index += 1  # the name it had, which follows
    return paths


def _inside(source, paths):
    """Each of PATHS that lies inside the checkout SOURCE (the checkout
    itself aside), relative to its top, as given and with its links
    resolved."""
    tops = {os.path.abspath(source), os.path.realpath(source)}
    found = []
    for path in paths:
        for candidate in (os.path.abspath(path), os.path.realpath(path)):
            for top in tops:
                relative = os.path.relpath(candidate, top)
                if relative != "." and relative != ".." and not relative.startswith(".." + os.sep):
                    if relative not in found:
                        found.append(relative)
    return found


def remote_branches_holding(source, commit):
    """The remote-tracking branches of the checkout SOURCE whose history
    holds COMMIT: where a stranger could fetch it."""
    return _git_names(source, ["branch", "--remotes", "--format=%(refname:short)", "--contains", commit],
                      "finding the remote branches that hold the commit")


def tags_holding(source, commit):
    """The tags of the checkout SOURCE whose history holds COMMIT."""
    return _git_names(source, ["tag", "--format=%(refname:strip=2)", "--contains", commit],
                      "finding the tags that hold the commit")


def remote_names(source):
    return _git_names(source, ["remote"], "listing the checkout's remotes")


def _git_names(source, arguments, what):
    """The names git lists, one a line (a ref's or a remote's name holds
    no space); none when git cannot say."""
    said = tools.call(["git", "-C", source] + arguments, what)
    if said.returncode != 0:
        return []
    return decoded(said.stdout).split()


def entry_epoch(source, commit):
    """(seconds, where they came from) for the archives' entries."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is not None:
        if not given.isdigit():
            raise ReleaseError("SOURCE_DATE_EPOCH must be a number of seconds, got %s" % quoted(given))
        return layout.entry_date(int(given)), "SOURCE_DATE_EPOCH"
    if commit != "none":
        said = tools.call(["git", "-C", source, "log", "-1", "--format=%ct"],
                          "reading the last commit's date")
        if said.returncode == 0 and said.stdout.strip().isdigit():
            return layout.entry_date(int(said.stdout)), "the last commit"
    return layout.EARLIEST_DATE, "no commit and no SOURCE_DATE_EPOCH"


def tracked_icon(source, icon):
    """ICON (a path as given) relative to the checkout SOURCE, checked to be
    a plain file that its commit tracks: the only icon a checker's clone of
    the commit holds."""
    path = os.path.realpath(os.path.join(source, icon)) if not os.path.isabs(icon) else os.path.realpath(icon)
    top = os.path.realpath(source)
    relative = os.path.relpath(path, top)
    if relative.startswith(".." + os.sep) or relative == "..":
        raise ReleaseError(
            "the icon %s is outside the checkout, so a checker's clone of the commit could not "
            "rebuild with it: commit it to the repository and name it there" % quoted(icon))
    try:
        settings_table.setting("LAUNCHER_ICON").check(relative)
    except settings_table.SettingError as error:
        raise ReleaseError(str(error)) from None
    tracked = tools.call(["git", "-C", source, "ls-files", "--error-unmatch", "--stage", "--",
                          ":(literal)" + relative], "asking git whether the icon is tracked")
    mode = tracked.stdout.decode(errors="replace").split(" ", 1)[0]
    if tracked.returncode != 0 or not mode.startswith("100") or os.path.islink(os.path.join(top, relative)):
        raise ReleaseError(
            "the icon %s is not a file the commit tracks, so a checker's clone of the commit "
            "could not rebuild with it: commit it first" % quoted(relative))
    return relative


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_sums(directory, names):
    with open(os.path.join(directory, layout.SUMS), "w", encoding="utf-8") as sums:
        for name in names:
            sums.write("%s  %s\n" % (sha256(os.path.join(directory, name)), name))


def produce(place, values, stage, log, say=print, before_build=None):
    """Configures, builds and installs both programs unsigned into STAGE;
    gives the settings as CMake resolved them, and the warnings configure
    printed. BEFORE_BUILD(names), when given, runs once the release's file
    names are known and before the build."""
    resolved, warnings = building.configure(place, values, log)
    if before_build:
        before_build(layout.release_files(resolved["LAUNCHER_OUTPUT_NAME"], resolved["LAUNCHER_VERSION"]))
    say("Building the programs (%s)..." % place.description)
    building.build_and_install(place, resolved, stage, log)
    return resolved, warnings


def planned_record(state, entry_date, values, signed, signing_names):
    """What BUILDINFO records of the release made from a checkout in STATE
    with the build settings VALUES and the signing settings SIGNING_NAMES,
    before the place that builds it adds its own lines."""
    return buildinfo.Record(commit=state.commit, tree=state.tree, entry_date=entry_date,
                            settings=dict(values), signed=signed, signing_settings=list(signing_names))


@dataclass
class Finishing:
    """What a release is finished with once its programs are built
    unsigned in STAGE: the PLACE that packs them into OUT, logging to LOG;
    the RECORD BUILDINFO will hold (the place adds its lines); the settings
    as CMake RESOLVED them; and how the Windows program gets its signature:
    SIGNER signs it (with PASSWORD), or SIGNATURE (the DER of a release's)
    is put on it, or it stays unsigned."""
    place: object
    record: buildinfo.Record
    resolved: dict
    stage: str
    out: str
    log: str
    signer: signing.Signer = None
    password: str = None
    signature: bytes = None


def finish(job, say=print):
    """Signs the Windows program of JOB (a Finishing), or puts its signature
    on it; packs the stage and writes BUILDINFO and SHA256SUMS. Gives the
    release's file names. signing.SigningError when signing fails."""
    output_name, version = job.resolved["LAUNCHER_OUTPUT_NAME"], job.resolved["LAUNCHER_VERSION"]
    program = building.program_path(job.stage, output_name, version)
    entry = layout.program_entry(output_name, version)
    if job.signer is not None and job.signer.signs:
        say("Signing %s..." % entry)
        if not job.signer.description:
            job.signer.description = job.resolved.get("LAUNCHER_PRODUCT_NAME", "")
        finding = signing.sign(program, job.signer, job.password)
        say("Signed %s: %s" % (entry, finding))
    elif job.signature is not None:
        with open(program, "rb") as file:
            unsigned = file.read()
        try:
            signed_program = pe.attach_signature(unsigned, job.signature)
        except pe.PEError as error:
            raise ReleaseError("could not put the release's signature on the rebuilt program: %s"
                               % error) from None
        with open(program, "wb") as file:
            file.write(signed_program)
    job.place.pack(job.stage, output_name, version, job.record.entry_date, job.out, job.log)
    job.place.record(job.record)
    with open(os.path.join(job.out, layout.RECORD), "w", encoding="utf-8") as file:
        file.write(buildinfo.write(job.record))
    names = layout.release_files(output_name, version)
    write_sums(job.out, names)
    return names


def rebuild(place, record, out, state, signature=None, earlier=None, say=print):
    """A checker's rebuild of the release RECORD describes, by this
    commit's tools, from a checkout in STATE (read before anything was
    written): OUT/dist holds what release.sh would have
    written, the release's SIGNATURE on the rebuilt program; OUT/stage the
    programs as built (unsigned) and OUT/resolved.json their settings.
    EARLIER: a folder an earlier rebuild of the same record left, whose
    programs are packed again instead of building."""
    stage, dist = os.path.join(out, "stage"), os.path.join(out, "dist")
    os.makedirs(dist)
    place.bind_work(out)
    log = os.path.join(out, "rebuild.log")
    if earlier is None:
        os.makedirs(stage)
        resolved, _ = produce(place, record.settings, stage, log, say=say)
        with open(os.path.join(out, "resolved.json"), "w", encoding="utf-8") as file:
            json.dump(resolved, file)
    else:
        shutil.copytree(os.path.join(earlier, "stage"), stage, symlinks=True)
        shutil.copyfile(os.path.join(earlier, "resolved.json"), os.path.join(out, "resolved.json"))
        with open(os.path.join(out, "resolved.json"), encoding="utf-8") as file:
            resolved = json.load(file)
    # The programs stay as built; the signature goes on a copy.
    packing = os.path.join(out, "packing")
    shutil.copytree(stage, packing, symlinks=True)
    try:
        finish(Finishing(place, planned_record(state, record.entry_date, record.settings, record.signed,
                                               record.signing_settings),
                         resolved, packing, dist, log, signature=signature), say=say)
    finally:
        shutil.rmtree(packing, ignore_errors=True)


def put_signed(place, dist, program_file, say=print):
    """scripts/release.sh --signed PROGRAM: the Windows program of the
    release in DIST, signed elsewhere (a token that works on Windows
    alone), put back in its place: it must be the release's program with a
    signature added and nothing else, and that signature whole. The
    archives are packed again as the release packed them (in its root), the
    tar.gz coming out as it was, and BUILDINFO and SHA256SUMS say so."""
    from .untrusted import archive, signature

    try:
        with open(os.path.join(dist, layout.RECORD), "rb") as file:
            record = buildinfo.read(file.read(buildinfo.TEXT_LIMIT + 1).decode("utf-8"))
    except (OSError, UnicodeDecodeError, buildinfo.RecordError) as error:
        raise ReleaseError("%s holds no release's BUILDINFO: %s" % (escaped(dist), error)) from None
    names = sorted(os.listdir(dist))
    zips = [parts for parts in map(layout.zip_parts, names) if parts]
    if len(zips) != 1:
        raise ReleaseError("%s does not hold one release's ZIP" % escaped(dist))
    output_name, version = zips[0]
    files = layout.release_files(output_name, version)
    with open(program_file, "rb") as file:
        signed = file.read()
    entry = layout.program_entry(output_name, version)
    try:
        current = archive.read(os.path.join(dist, files[0]), entry, archive.FILE_LIMIT)
        base = pe.remove_signature(current) if pe.parse(current).certificate_table else current
        if pe.remove_signature(signed) != base:
            raise ReleaseError(
                "%s is not the release's program with a signature added: without its signature it "
                "differs from %s in %s" % (quoted(program_file), quoted(entry), files[0]))
        found = signature.read(signed)
        wrong = pe.checksum_error(signed)
        if wrong:
            raise ReleaseError("the signed program %s is refused: %s" % (quoted(program_file), wrong))
    except signature.SignatureError as error:
        raise ReleaseError("the signature of %s is not one a checker accepts: %s"
                           % (quoted(program_file), error)) from None
    except (pe.PEError, archive.ArchiveError) as error:
        raise ReleaseError(str(error)) from None
    with scratch.working("launcher-release.") as work:
        stage, out = os.path.join(work, "stage"), os.path.join(work, "out")
        os.makedirs(out)
        for name in files[:2]:
            for entry_name, data in archive.contents(os.path.join(dist, name)):
                path = os.path.join(stage, entry_name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as file:
                    file.write(signed if entry_name == entry else data)
            for listed in archive.entries(os.path.join(dist, name)):
                if listed.kind == "file":
                    os.chmod(os.path.join(stage, listed.name), listed.mode)
        place.bind_work(work)
        place.pack(stage, output_name, version, record.entry_date, out, os.path.join(work, "log"))
        if sha256(os.path.join(out, files[1])) != sha256(os.path.join(dist, files[1])):
            raise ReleaseError("packed again here, %s would not be the release's: this is not the "
                               "machine or root that made it" % files[1])
        record.signed = True
        with open(os.path.join(out, layout.RECORD), "w", encoding="utf-8") as file:
            file.write(buildinfo.write(record))
        write_sums(out, files)
        written = [files[0], layout.RECORD, layout.SUMS]
        for name in written:
            shutil.move(os.path.join(out, name), os.path.join(dist, name))
        _remove_unwritten_signature(dist, written)
    stamp = found.timestamp.strftime("%Y-%m-%d %H:%M:%S UTC") if found.timestamp else "none"
    say("Put %s into %s: signed by SHA-256 %s, %s; time stamp: %s"
        % (escaped(program_file), escaped(os.path.join(dist, files[0])), found.signer_sha256,
           escaped(found.subject_text, ascii_only=True), stamp))
    say("SHA256SUMS is left unsigned: its key is where the program was signed. Sign it there, as "
        "docs/signing.md shows, into %s beside it." % layout.SUMS_SIGNATURE)


def _remove_unwritten_signature(dist, written):
    """A signature of SHA256SUMS that an earlier release left in DIST would
    sign other sums than those just WRITTEN."""
    if layout.SUMS_SIGNATURE not in written:
        try:
            os.remove(os.path.join(dist, layout.SUMS_SIGNATURE))
        except FileNotFoundError:
            pass


def replacement_refusal(dist, planned):
    """Why the release that the folder DIST holds may not be replaced by the
    one the Record PLANNED describes without --force: what its BUILDINFO
    records otherwise. None when DIST holds no release, or one made of and
    with the same (made again, it gives the same files)."""
    if not os.path.isdir(dist):
        return None
    held = sorted(name for name in os.listdir(dist) if layout.could_be_release_file(name))
    if not held:
        return None
    differences = []
    try:
        with open(os.path.join(dist, layout.RECORD), "rb") as file:
            recorded = buildinfo.choices(buildinfo.read(file.read(buildinfo.TEXT_LIMIT + 1).decode("utf-8")))
    except FileNotFoundError:
        differences.append("it holds %s, but no BUILDINFO saying how they were made"
                           % ", ".join(escaped(name) for name in held))
    except (OSError, UnicodeDecodeError, buildinfo.RecordError) as error:
        differences.append("its BUILDINFO cannot be read: %s" % escaped(str(error)))
    else:
        planned_lines = buildinfo.choices(planned)
        differences += ["there: " + escaped(line) for line in recorded if line not in planned_lines]
        differences += ["now:   " + escaped(line) for line in planned_lines if line not in recorded]
    if not differences:
        return None
    return ("%s holds a release made otherwise, which this one would replace:\n%s\n"
            "Give another --dist, or run again with --force to replace it."
            % (escaped(dist), "\n".join("    " + line for line in differences)))


def release(source, place, values, signing_values, dist, force, state, say=print):
    """scripts/release.sh: a release of the checkout SOURCE, whose STATE
    was read before anything was written, in DIST. DIST is changed only
    once the whole release is made: a failure leaves it as it was."""
    password = signing.take_password()
    signer = signing.Signer.from_settings(signing_values)
    refusal = signer.refusal() or signer.files_refusal()
    if refusal:
        raise ReleaseError(refusal)
    epoch, date_source = entry_epoch(source, state.commit)
    os.makedirs(os.path.join(source, "build"), exist_ok=True)
    log = os.path.join(source, "build", "release.log")
    with open(log, "wb"):
        pass

    def others_in_dist(names):
        if not os.path.isdir(dist):
            return []
        return sorted(name for name in os.listdir(dist)
                      if name not in names + [layout.SUMS, layout.SUMS_SIGNATURE])

    def check_dist(names):
        others = others_in_dist(names)
        if others and not force:
            raise ReleaseError("%s holds other files; remove them, or run again with --force to "
                               "empty it:\n%s" % (escaped(dist), "\n".join("    " + escaped(name) for name in others)))

    with scratch.working("launcher-release.") as work:
        stage, out = os.path.join(work, "stage"), os.path.join(work, "out")
        os.mkdir(stage)
        os.mkdir(out)
        place.bind_work(work)
        try:
            resolved, warnings = produce(place, values, stage, log, say=say, before_build=check_dist)
            names = finish(Finishing(place, planned_record(state, epoch, values, signer.signs, signing_values),
                                     resolved, stage, out, log, signer=signer, password=password), say=say)
            written = names + [layout.SUMS]
            if signer.signs_files:
                signing.sign_file(os.path.join(out, layout.SUMS),
                                  building.program_path(stage, resolved["LAUNCHER_OUTPUT_NAME"],
                                                        resolved["LAUNCHER_VERSION"]), signer, password)
                written.append(layout.SUMS_SIGNATURE)
                say("Signed %s: %s, by the program's signer" % (layout.SUMS, layout.SUMS_SIGNATURE))
        except (building.BuildError, tools.ToolFailed) as error:
            raise ReleaseError("%s (the whole log: %s)" % (error, escaped(log))) from None
        except signing.SigningError as error:
            # What failed to sign lay in the work folder, now removed.
            raise ReleaseError("%s\nNo release was written: %s is as it was (what was being signed "
                               "was a copy in a temporary folder, now removed)."
                               % (error, escaped(dist))) from None
        os.makedirs(dist, exist_ok=True)
        if force and others_in_dist(names):
            _empty(dist)
        for name in written:
            shutil.move(os.path.join(out, name), os.path.join(dist, name))
        _remove_unwritten_signature(dist, written)

    say("")
    say("Entry dates: %s (%s)" % (buildinfo.date_words(epoch), date_source))
    say("Wrote %s:" % escaped(dist))
    for name in written:
        path = os.path.join(dist, name)
        say("  %-48s %9d bytes  sha256 %s" % (escaped(name), os.path.getsize(path), sha256(path)))
    notes = closing_notes(state, signer, warnings,
                          fetch_note(source, state.commit) if state.commit != "none" else None)
    if notes:
        say("")
    for note in notes:
        say(note)


def _empty(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


# How many names a note lists before it says how many more there are.
LISTED = 5


def listed(names):
    """NAMES (outside text) quoted, the first LISTED of them, then how many
    more there are."""
    shown = ", ".join(quoted(name) for name in names[:LISTED])
    if len(names) > LISTED:
        shown += " and %d more" % (len(names) - LISTED)
    return shown


def fetch_note(source, commit):
    """What a deployer is told when a stranger may not be able to fetch
    COMMIT from a remote of the checkout SOURCE; None when a remote-tracking
    branch holds it. Git records no tag's remote: a tag pushed and one
    made here alone look the same, so a tag that holds COMMIT is said as a
    condition, never taken as proof."""
    if remote_branches_holding(source, commit):
        return None
    tags = tags_holding(source, commit)
    if not tags:
        return ("Commit %s is on no remote branch and in no tag, so a stranger could not fetch it to "
                "check this release: push it before you publish the release." % commit)
    remotes = remote_names(source)
    remote = shlex.quote(escaped(remotes[0])) if len(remotes) == 1 else "REMOTE"
    return ("Commit %s is on no remote branch; %s %s holds it, so a stranger can fetch it only if a "
            "remote has that tag: if it is not pushed yet, push it (git push %s %s) before you "
            "publish the release." % (commit, "the tag" if len(tags) == 1 else "each of the tags",
                                      listed(tags), remote, shlex.quote(escaped(tags[0]))))


def closing_notes(state, signer, warnings, unfetched):
    """The lines a release ends with that tell the deployer what to do or to
    know before publishing: configure's WARNINGS (build.ConfigureWarning),
    an unsigned program, a SHA256SUMS left unsigned, a commit a stranger may
    not fetch (UNFETCHED: fetch_note's), a checkout a checker cannot
    rebuild from (the checkout's STATE)."""
    notes = []
    for warning in warnings:
        programs = "both programs" if len(warning.programs) > 1 else warning.programs[0]
        notes.append("Configure warned (%s): %s" % (programs, escaped(warning.text)))
    if not signer.signs:
        notes.append("The Windows program is unsigned: Windows tells players that its publisher is "
                     "unknown and may hold it back (\"Windows protected your PC\"), and a check of this "
                     "release says \"signed by: nobody\". To sign it, see docs/signing.md.")
    elif signer.command:
        notes.append("SHA256SUMS is left unsigned: the signing command signs programs alone. Sign it "
                     "with the service's own tool as docs/signing.md shows, into %s beside it."
                     % layout.SUMS_SIGNATURE)
    if unfetched:
        notes.append(unfetched)
    if state.commit == "none":
        notes.append("Not built from a git checkout: BUILDINFO names no commit, so this release cannot "
                     "be rebuilt from one to check it.")
    elif state.tree == "modified":
        notes.append("The checkout has changes that are not committed (%s): BUILDINFO says so, and "
                     "this release cannot be rebuilt from commit %s to check it."
                     % (listed(list(state.changes)), state.commit))
    return notes
