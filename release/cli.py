"""The commands of the release tools, as scripts/release.sh,
scripts/verify-release.sh and the build's install step start them. Every
line they print that holds a name or a text from outside goes through the
escaper; status 0 on success, 1 on a failure, 2 on wrong usage (the
check's: 0 verified, 1 not verified, 2 cannot verify or wrong usage)."""

import argparse
import os
import re
import signal
import sys

from . import CHECKOUT, tools
from .untrusted.escape import escaped, line as one_line


def _print(line="", stream=None):
    """Every line printed passes here: a message composed with a name or a
    tool's words left unescaped still cannot act on the terminal."""
    stream = stream or sys.stdout
    stream.write(one_line(line) + "\n")
    stream.flush()


def _error(message):
    """A failure's message on standard error; its own line breaks (the
    names in it are escaped) start new lines."""
    for line in message.split("\n"):
        _print(line, sys.stderr)


class Parser(argparse.ArgumentParser):
    """argparse, its complaints escaped: they quote what was given. Its
    help gives each option one line, whatever the terminal's width."""

    def __init__(self, **options):
        super().__init__(formatter_class=lambda prog: argparse.HelpFormatter(
            prog, max_help_position=24, width=100), allow_abbrev=False, **options)

    def error(self, message):
        self.print_usage(sys.stderr)
        _error("%s: %s" % (self.prog, escaped(message)))
        sys.exit(2)

    def add_deadline(self, what):
        self.add_argument("--deadline", type=_seconds, metavar="SECONDS", default=tools.DEFAULT_DEADLINE,
                          help="stop %s after this long, all it started with it (default: %d)"
                               % (what, tools.DEFAULT_DEADLINE))

    def parse_args(self, arguments=None, namespace=None):
        # An option it does not know is named first, before what is missing.
        for word in arguments if arguments is not None else sys.argv[1:]:
            if word == "--":
                break
            if (word.startswith("-") and word != "-" and word.split("=", 1)[0] not in self._option_string_actions
                    and not (not word.startswith("--") and word[:2] in self._option_string_actions)):
                self.error("unrecognized arguments: %s" % word)
        options = super().parse_args(arguments, namespace)
        if getattr(options, "deadline", None) is not None:
            tools.set_deadline(options.deadline)
        return options


def _seconds(text):
    if not re.fullmatch(r"[0-9]{1,7}", text) or int(text) == 0:
        raise argparse.ArgumentTypeError("--deadline takes a whole number of seconds, from 1 to 9999999")
    return int(text)


def root_sources(path):
    """The sources named by --sources PATH, or this machine's."""
    from . import root

    return root.sources_file(path) if path else None


def release_place(options, log):
    """Where a new release is built: a root made from the sources, or this
    machine with --on-host."""
    from . import build, root

    if options.on_host:
        return build.Host(CHECKOUT)
    sources = root_sources(options.sources) or root.host_sources()
    tree, packages, indexes = root.release_root(root.Cache(), sources, log=log, say=_print)
    return root.Root(CHECKOUT, tree, packages, indexes, root.SUITE)


def rebuild_place(record, options, log):
    """Where a recorded release is rebuilt: the recorded root, or this
    machine when the release was built on its host."""
    from . import build, root

    if not record.in_root:
        return build.Host(CHECKOUT)
    sources = root_sources(options.sources)
    tree, packages, indexes = root.recorded_root(root.Cache(), record, sources, log=log, say=_print)
    return root.Root(CHECKOUT, tree, packages, indexes, record.suite)


# --- release.sh

def release_parser():
    parser = Parser(prog="scripts/release.sh",
                    usage="scripts/release.sh [--force] [--dist DIR] [--sources FILE | --on-host] "
                          "[--deadline SECONDS]\n%26s[-DSETTING=VALUE ...]\n       scripts/release.sh "
                          "--signed PROGRAM [--dist DIR] [--sources FILE]" % "",
                    description="Builds the Windows and the native program from this checkout, "
                                "in a Debian root, signs the Windows one when the signing "
                                "settings say so, and writes the release to publish.",
                    epilog="See docs/releasing.md.")
    parser.add_argument("--force", action="store_true",
                        help="replace a release made otherwise, and other files, in the release folder")
    parser.add_argument("--dist", metavar="DIR",
                        help="the release folder (default: dist/ in the checkout)")
    parser.add_argument("--sources", metavar="FILE",
                        help="an APT sources file to make the root from (default: this machine's)")
    parser.add_argument("--on-host", action="store_true",
                        help="build with this machine's toolchain, not in a root (much harder to check)")
    parser.add_argument("--signed", metavar="PROGRAM",
                        help="put PROGRAM, the release's program signed elsewhere, into the release")
    parser.add_argument("-D", dest="definitions", action="append", default=[],
                        metavar="SETTING=VALUE",
                        help="a setting of README.md's settings table or of docs/signing.md, one -D each")
    parser.add_deadline("the release")
    return parser


def own_folders(dist):
    """The folders the release tools write to: none of them is part of the
    checkout's state, wherever they lie."""
    from . import root

    return [os.path.join(CHECKOUT, "build"), dist, os.path.dirname(root.cache_folder())]


class Usage(Exception):
    """Arguments a command does not take: the message says which (status 2)."""


def release_arguments(arguments, tracked_icon=None):
    """release.sh's ARGUMENTS read: (options, build settings, signing
    settings); Usage when they are not ones it takes. TRACKED_ICON(value)
    gives the icon as recorded (make.tracked_icon); without it, whether
    the commit tracks the icon is left to the release, which asks git."""
    from . import settings
    options = release_parser().parse_args(arguments)
    values, signing_values = {}, {}
    try:
        for definition in options.definitions:
            name, value = settings.parse_definition(definition)
            entry = settings.setting(name)
            if name == "LAUNCHER_ICON" and value:
                if tracked_icon is None:
                    continue
                value = tracked_icon(value)
            entry.check(value)
            (signing_values if entry.signing else values)[name] = value
    except settings.SettingError as error:
        raise Usage(str(error)) from None
    if options.signed and (options.definitions or options.force or options.on_host):
        raise Usage("--signed puts a program into a release already made: it takes --dist and "
                    "--sources alone")
    if options.on_host and options.sources:
        raise Usage("--sources names where a root's packages come from, and --on-host builds without "
                    "a root: give one")
    return options, values, signing_values


def arguments_command(arguments):
    """main.py arguments release ARGS: release.sh's arguments read before it
    installs anything: its help printed (status 0), a wrong one refused
    (status 2), nothing printed (status 0) when it takes them. It imports
    nothing that needs a package release.sh may still have to install."""
    if arguments[:1] != ["release"]:
        _error("usage: main.py arguments release ARGS...")
        return 2
    try:
        release_arguments(arguments[1:])
    except Usage as error:
        return _refused(release_parser(), error)
    return 0


def _refused(parser, usage):
    """A Usage refusal said as the parser says its own: status 2."""
    parser.print_usage(sys.stderr)
    _error("%s: %s" % (parser.prog, usage))
    return 2


def release_command(arguments):
    from . import build, make, tools
    try:
        options, values, signing_values = release_arguments(
            arguments, tracked_icon=lambda value: make.tracked_icon(CHECKOUT, value))
    except Usage as error:
        return _refused(release_parser(), error)
    except make.ReleaseError as error:
        _error(str(error))
        return 2
    if options.signed:
        return signed_command(options)
    dist = os.path.abspath(options.dist) if options.dist else os.path.join(CHECKOUT, "dist")
    from . import layout, root, signing

    # What can be refused is refused before a root is made.
    signer = signing.Signer.from_settings(signing_values)
    refusal = signer.refusal() or signer.files_refusal()
    if refusal:
        _error(refusal)
        return 1
    # The checkout's state is read before anything is written.
    try:
        state = make.source_state(CHECKOUT, own_folders(dist))
        epoch, _ = make.entry_epoch(CHECKOUT, state.commit)
    except make.ReleaseError as error:
        _error(str(error))
        return 1
    if os.path.isdir(dist) and not options.force:
        others = sorted(name for name in os.listdir(dist) if not layout.could_be_release_file(name))
        if others:
            _error("%s holds other files; remove them, or run again with --force to empty it:\n%s"
                   % (escaped(dist), "\n".join("    " + escaped(name) for name in others)))
            return 1
        planned = make.planned_record(state, epoch, values, signer.signs, signing_values)
        planned.build = "host" if options.on_host else "root"
        planned.distribution, planned.suite = root.DISTRIBUTION, root.SUITE
        refusal = make.replacement_refusal(dist, planned)
        if refusal:
            _error(refusal)
            return 1
    try:
        os.makedirs(os.path.join(CHECKOUT, "build"), exist_ok=True)
        place = release_place(options, os.path.join(CHECKOUT, "build", "root.log"))
        make.release(CHECKOUT, place, values, signing_values, dist, options.force, state, say=_print)
    except (make.ReleaseError, build.BuildError, tools.ToolFailed, root.RootError) as error:
        _error(str(error))
        return 1
    return 0


def signed_command(options):
    """release.sh --signed: a program signed elsewhere put into the release
    (make.put_signed)."""
    from . import build, buildinfo, layout, make, root, tools

    dist = os.path.abspath(options.dist) if options.dist else os.path.join(CHECKOUT, "dist")
    try:
        with open(os.path.join(dist, layout.RECORD), encoding="utf-8") as file:
            record = buildinfo.read(file.read(buildinfo.TEXT_LIMIT + 1))
    except (OSError, UnicodeDecodeError, buildinfo.RecordError) as error:
        _error("%s holds no release's BUILDINFO: %s" % (escaped(dist), escaped(str(error))))
        return 1
    os.makedirs(os.path.join(CHECKOUT, "build"), exist_ok=True)
    try:
        place = rebuild_place(record, options, os.path.join(CHECKOUT, "build", "root.log"))
        make.put_signed(place, dist, os.path.abspath(options.signed), say=_print)
    except (make.ReleaseError, build.BuildError, tools.ToolFailed, root.RootError) as error:
        _error(str(error))
        return 1
    return 0


# --- verify-release.sh

_FINGERPRINT_PREFIX = re.compile(r"([A-Za-z0-9-]+) fingerprint=", re.I)


def _fingerprint(text):
    """--signer: a SHA-256 fingerprint as the deployer publishes it, or as
    openssl x509 -noout -fingerprint -sha256 prints it (its "sha256
    Fingerprint=" taken off): any case, colons or none."""
    value = text.strip()
    prefix = _FINGERPRINT_PREFIX.match(value)
    if prefix:
        if prefix.group(1).lower().replace("-", "") != "sha256":
            raise argparse.ArgumentTypeError(
                "--signer takes the signing certificate's SHA-256 fingerprint, and this is a %s one: "
                "print it with openssl x509 -noout -fingerprint -sha256" % prefix.group(1))
        value = value[prefix.end():]
    value = value.replace(":", "").lower()
    if not re.fullmatch(r"[0-9a-f]{64}", value):
        raise argparse.ArgumentTypeError(
            "--signer takes the signing certificate's SHA-256 fingerprint: 64 hex digits, colons allowed, "
            "as openssl x509 -noout -fingerprint -sha256 prints it")
    return value


def verify_parser():
    parser = Parser(prog="scripts/verify-release.sh",
                    usage="scripts/verify-release.sh [--anyway] [--signer SHA256] [--ref REF] "
                          "[--keep DIR]\n%33s[--rebuilt DIR] [--sources FILE] [--deadline SECONDS]\n%33s"
                          "[--json FILE] DIR" % ("", ""),
                    description="Checks a published release against the source it names: "
                                "rebuilds it from its BUILDINFO, compares it byte for byte, and "
                                "names who signed it. Status 0: verified; 1: not verified; 2: cannot "
                                "verify (or wrong usage).",
                    epilog="See \"Checking a release\" in docs/releasing.md.")
    parser.add_argument("--anyway", action="store_true",
                        help="rebuild even from a modified checkout, or with another host toolchain")
    parser.add_argument("--signer", type=_fingerprint, metavar="SHA256",
                        help="fail unless signed by this certificate (its SHA-256 fingerprint)")
    parser.add_argument("--ref", default="HEAD",
                        help="a ref you trust that must hold the recorded commit (default: HEAD)")
    parser.add_argument("--keep", metavar="DIR",
                        help="keep the rebuild in DIR, a new or empty folder (not a link)")
    parser.add_argument("--rebuilt", metavar="DIR",
                        help="compare with a rebuild of the same record kept with --keep, not rebuilding")
    parser.add_argument("--sources", metavar="FILE",
                        help="APT sources holding the recorded versions (default: this machine's, snapshots)")
    parser.add_deadline("the check")
    parser.add_argument("--json", metavar="FILE",
                        help="write the verdict as JSON to FILE too (-: standard output, the text to stderr)")
    parser.add_argument("folder", metavar="DIR",
                        help="the release: its archives, BUILDINFO, SHA256SUMS (and SHA256SUMS.p7s)")
    return parser


def verify_command(arguments):
    """verify-release.sh: status 0 verified, 1 not verified, 2 cannot
    verify (and wrong usage, as argparse gives it)."""
    from . import verify
    options = verify_parser().parse_args(arguments)
    check = verify.Check(options, out=lambda line: _print(line), err=_error)
    return check.run()


# --- the install step's signing

def sign_command(arguments):
    from . import signing
    parser = Parser(prog="release sign")
    parser.add_argument("--program", required=True)
    parser.add_argument("--osslsigncode", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    parser.add_argument("--pkcs11-module", default="")
    parser.add_argument("--chain", default="")
    parser.add_argument("--password-file", default="")
    parser.add_argument("--timestamp-urls", default="")
    parser.add_argument("--description", default="")
    parser.add_argument("--command", default="")
    parser.add_deadline("signing")
    options = parser.parse_args(arguments)
    password = signing.take_password()
    signer = signing.Signer(cert=options.cert, key=options.key, module=options.pkcs11_module,
                            chain=options.chain, password_file=options.password_file,
                            timestamp_urls=options.timestamp_urls.split(), command=options.command,
                            osslsigncode=options.osslsigncode, description=options.description)
    try:
        finding = signing.sign(options.program, signer, password)
    except signing.SigningError as error:
        _error(str(error))
        return 1
    _print("Signed %s: %s" % (escaped(options.program), finding))
    return 0


# --- a checker's rebuild, run from the recorded commit's checkout

def rebuild_command(arguments):
    from . import build, buildinfo, make, tools
    parser = Parser(prog="release rebuild")
    parser.add_argument("--record", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--signature")
    parser.add_argument("--from", dest="earlier")
    parser.add_argument("--sources")
    parser.add_deadline("the rebuild")
    options = parser.parse_args(arguments)
    with open(options.record, encoding="utf-8") as file:
        try:
            record = buildinfo.read(file.read(buildinfo.TEXT_LIMIT + 1))
        except buildinfo.RecordError as error:
            _error("the record cannot be read: %s" % error)
            return 1
    signature = None
    if options.signature:
        with open(options.signature, "rb") as file:
            signature = file.read()
    from . import root

    out = os.path.abspath(options.out)
    try:
        state = make.source_state(CHECKOUT, own_folders(out))
    except make.ReleaseError as error:
        _error(str(error))
        return 1
    os.makedirs(out)
    try:
        place = rebuild_place(record, options, os.path.join(out, "root.log"))
    except root.NotRequested as error:
        _error(str(error))
        return root.REBUILD_STATUS_NOT_REQUESTED
    except root.RootError as error:
        _error(str(error))
        return root.REBUILD_STATUS_NO_ROOT
    except tools.ToolFailed as error:
        _error(str(error))
        return 1
    try:
        make.rebuild(place, record, out, state, signature=signature, earlier=options.earlier, say=_print)
    except (make.ReleaseError, build.BuildError, tools.ToolFailed, root.RootError) as error:
        _error(str(error))
        return 1
    return 0


# --- packing, inside a root: the root's own Python and zlib compress

def pack_command(arguments):
    from . import layout

    parser = Parser(prog="release pack")
    parser.add_argument("--stage", required=True)
    parser.add_argument("--output-name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args(arguments)
    layout.write_archives(options.stage, options.output_name, options.version, options.epoch, options.out)
    return 0


COMMANDS = {"release": release_command, "verify": verify_command, "sign": sign_command,
            "rebuild": rebuild_command, "pack": pack_command, "arguments": arguments_command}


def main(arguments):
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    if not arguments or arguments[0] not in COMMANDS:
        _error("usage: main.py {%s} ..." % ",".join(COMMANDS))
        return 2
    if arguments[0] in ("release", "verify", "sign", "rebuild") and not ({"-h", "--help"} & set(arguments[1:])):
        try:
            import asn1crypto  # noqa: F401  pylint: disable=unused-import
            import cryptography  # noqa: F401  pylint: disable=unused-import
        except ImportError as error:
            _error("the release tools read signatures with Python's asn1crypto and check them with "
                   "cryptography, and %s cannot import %s: install Debian's python3-asn1crypto and "
                   "python3-cryptography (bash scripts/install-deps.sh release)"
                   % (escaped(sys.executable), error.name))
            return 1
    # TERM and HUP (a timeout, kill, systemd, a closed terminal) end a run
    # as Ctrl-C does: its work folders removed, what it started stopped. A
    # signal the starter chose to ignore (nohup) stays ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _stopped)
    try:
        return COMMANDS[arguments[0]](arguments[1:])
    except Stopped as stop:
        _error("stopped (%s)" % stop.name)
        return 128 + stop.number


class Stopped(KeyboardInterrupt):
    def __init__(self, number):
        super().__init__(number)
        self.number = number
        self.name = "Ctrl-C" if number == signal.SIGINT else signal.Signals(number).name


def _stopped(number, _frame):
    raise Stopped(number)

