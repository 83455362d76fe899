"""The configure settings a release takes: which program each reaches,
which BUILDINFO records, and which a checker passes on to its rebuild.

A release is made only with settings that a checker can rebuild with, so
that no deployer publishes a release that nobody can verify:

    -DLAUNCHER_VERSION=2.1.3          => recorded, passed on to both builds
    -DLAUNCHER_ICON=art/tarvo.ico     => recorded relative to the checkout,
                                         the Windows build alone
    -DLAUNCHER_SIGN_KEY=pkcs11:...    => recorded by name alone: it signs,
                                         and a checker rebuilds unsigned
    -DCMAKE_CXX_FLAGS=-O0             => refused: a checker passes on the
                                         project's own settings alone
"""

import re
from dataclasses import dataclass

# Where a setting goes.
BOTH = "both programs"
WINDOWS = "the Windows program"
SIGNING = "signing"

_PRINTABLE_ASCII = re.compile(r"[\x20-\x7e]*")
# The same characters CMake accepts for a launcher's file name, not
# starting as an option or a hidden file would.
_FILE_NAME = re.compile(r"[A-Za-z0-9 _()+][A-Za-z0-9 ._()+-]*")
_VERSION = re.compile(r"[0-9]+(\.[0-9]+){0,3}")
# A path inside the checkout as BUILDINFO records it: relative, plain
# characters, no "~", no "." or ".." part.
_PLAIN_PATH_PART = r"[A-Za-z0-9_+,@%= -]*[A-Za-z0-9_+,@%=-][A-Za-z0-9_+.,@%= -]*"
_PLAIN_PATH = re.compile(r"(?!\.)(%s)(/(?!\.)(%s))*" % (_PLAIN_PATH_PART, _PLAIN_PATH_PART))


class SettingError(Exception):
    """A setting that cannot be used for a release, with why."""


@dataclass(frozen=True)
class Setting:
    name: str
    reaches: str  # BOTH, WINDOWS or SIGNING
    what: str  # what it sets, for messages
    form: str = ""  # in words, for a value that does not match

    @property
    def signing(self):
        return self.reaches == SIGNING

    def check(self, value):
        """Raises SettingError when VALUE is not one this setting takes."""
        if "\n" in value or "\r" in value:
            raise SettingError("the setting %s holds a line break, which BUILDINFO cannot record"
                               % self.name)
        if any(ord(char) < 0x20 or ord(char) == 0x7F for char in value):
            raise SettingError("the setting %s holds a control character" % self.name)
        if self.signing:
            return
        pattern = {
            "LAUNCHER_OUTPUT_NAME": _FILE_NAME,
            "LAUNCHER_VERSION": _VERSION,
            "LAUNCHER_ICON": _PLAIN_PATH,
        }.get(self.name, _PRINTABLE_ASCII)
        if self.name == "LAUNCHER_ICON" and value == "":
            return
        if not pattern.fullmatch(value) or (self.name == "LAUNCHER_ICON" and ".." in value.split("/")):
            raise SettingError("the setting %s must be %s" % (self.name, self.form or "printable ASCII"))


# The address the programs open: what a checker's verdict names first.
ADDRESS = "LAUNCHER_DOWNLOAD_ADDRESS"

# The project's settings, in the order BUILDINFO records them.
SETTINGS = (
    Setting(ADDRESS, BOTH, "the address opened"),
    Setting("LAUNCHER_OUTPUT_NAME", BOTH, "the program's file name",
            "a plain file name: letters, digits, spaces and ._()+- , not starting with . or -"),
    Setting("LAUNCHER_VERSION", BOTH, "the version", "one to four dot-separated numbers"),
    Setting("LAUNCHER_PRODUCT_NAME", BOTH, "the product name"),
    Setting("LAUNCHER_ICON", WINDOWS, "the program's icon",
            "a file of the commit, named relative to the checkout's top by a plain path "
            "(letters, digits, spaces and _+.,@%=- , no ~, no . or .. part)"),
    Setting("LAUNCHER_FILE_DESCRIPTION", WINDOWS, "the version resource's description"),
    Setting("LAUNCHER_COMPANY_NAME", WINDOWS, "the version resource's company name"),
    Setting("LAUNCHER_SIGN_CERT", SIGNING, "the code-signing certificate"),
    Setting("LAUNCHER_SIGN_KEY", SIGNING, "the certificate's key"),
    Setting("LAUNCHER_SIGN_PKCS11_MODULE", SIGNING, "the token's PKCS#11 module"),
    Setting("LAUNCHER_SIGN_CHAIN", SIGNING, "certificates added to the signature"),
    Setting("LAUNCHER_SIGN_PASSWORD_FILE", SIGNING, "the file holding the PIN or password"),
    Setting("LAUNCHER_SIGN_TIMESTAMP_URL", SIGNING, "the time-stamping servers"),
    Setting("LAUNCHER_SIGN_COMMAND", SIGNING, "the signing command"),
    Setting("LAUNCHER_OSSLSIGNCODE", SIGNING, "the osslsigncode program that signs"),
)
BY_NAME = {setting.name: setting for setting in SETTINGS}
BUILD_SETTINGS = tuple(setting for setting in SETTINGS if not setting.signing)
SIGNING_SETTINGS = tuple(setting for setting in SETTINGS if setting.signing)

# The environment variable that holds the signing PIN or password; given
# as a setting it would be in the process list and in CMakeCache.txt.
PASSWORD = "LAUNCHER_SIGN_PASSWORD"
PASSWORD_REFUSAL = (
    "%s must not be a setting: it would show in the process list and in CMakeCache.txt. Set "
    "the environment variable %s, or name a file that holds it in -DLAUNCHER_SIGN_PASSWORD_FILE."
    % (PASSWORD, PASSWORD))

_DEFINITION = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)(:(STRING|FILEPATH|PATH|BOOL))?=(.*)", re.S)


def parse_definition(text):
    """(name, value) of a "-D" definition without its "-D": NAME=VALUE or
    NAME:TYPE=VALUE. The type is CMake's business: each of these settings
    has its own."""
    match = _DEFINITION.fullmatch(text)
    if not match:
        raise SettingError("-D%s is not a setting: give -DNAME=VALUE" % text)
    return match.group(1), match.group(4)


def setting(name):
    """The Setting NAME, or SettingError saying why a release cannot take it."""
    if name == PASSWORD:
        raise SettingError(PASSWORD_REFUSAL)
    found = BY_NAME.get(name)
    if found is None:
        raise SettingError(
            "%s is not one of the project's settings, so a checker could not rebuild the release "
            "with it: a checker passes on the project's own settings alone (README.md's settings "
            "table and docs/signing.md), as others could make a rebuild run any program" % name)
    return found


def ordered(values):
    """VALUES (a dict name -> value) as (Setting, value) pairs in the order
    BUILDINFO records them."""
    return [(entry, values[entry.name]) for entry in SETTINGS if entry.name in values]


def cmake_arguments(values, program):
    """The -D arguments for the build of PROGRAM (BOTH's "native" or
    "windows"): the build settings that reach it. Signing settings never
    reach a build: the programs are built unsigned and signed after."""
    reach = (BOTH,) if program == "native" else (BOTH, WINDOWS)
    return ["-D%s=%s" % (entry.name, value) for entry, value in ordered(values)
            if entry.reaches in reach]
