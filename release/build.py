"""Building the two programs of a release, unsigned, and installing them
stripped into a stage, as the build's own install steps do; then packing
the stage. A Place runs the commands: this machine (Host) or a Debian root
of recorded packages (root.Root); either way in a clean environment, so
that nothing of the caller's shell (CXXFLAGS, CMAKE_ settings) changes the
bytes."""

import os
import re
from typing import NamedTuple

from . import settings as settings_table
from . import tools
from .untrusted.escape import decoded, quoted

# program -> CMake preset
PRESETS = (("windows", "release-windows"), ("native", "release-native"))
_CACHE_LINE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)")
# The first line of a warning CMake prints: message(WARNING), a developer's
# or a deprecation warning, or one of CMake's own (unused variables).
_WARNING_HEAD = re.compile(r"CMake (Deprecation )?Warning( \(dev\))?( at .*)?:")


class BuildError(Exception):
    """The build failed: the message says which step, and the tool's own
    last lines."""


class Host:
    """Builds with this machine's toolchain, in a clean environment."""

    description = "with this machine's toolchain"

    def __init__(self, source):
        self.source = source

    def bind_work(self, work):
        pass

    def path(self, host_path):
        """HOST_PATH as the build's commands see it."""
        return host_path

    def run(self, argv, what, log, cwd=None):
        return tools.run(argv, what, env=tools.clean_environment(), cwd=cwd or self.source, log=log)

    def pack(self, stage, output_name, version, epoch, out, log):
        from . import layout

        layout.write_archives(stage, output_name, version, epoch, out)

    def record(self, record):
        """Fills RECORD's build lines: the host's toolchain packages."""
        from . import toolchain

        record.build = "host"
        record.architecture = toolchain.architecture()
        files = toolchain.files(self.source, [os.path.join("build", preset) for _, preset in PRESETS])
        record.packages, record.unpackaged = toolchain.packages(files)


def cache_values(build_dir):
    """The settings of a configured build, from its CMakeCache.txt."""
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8", errors="surrogateescape") as file:
        for line in file:
            match = _CACHE_LINE.fullmatch(line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2)
    return values


class ConfigureWarning(NamedTuple):
    text: str  # CMake's words, on one line (not yet escaped)
    programs: list  # the programs whose configure gave it, in words


def configure_warnings(output):
    """The warnings in configure's OUTPUT, each on one line: the text CMake
    wraps and indents by two spaces, joined; the call stack under it and
    the hint after a developer's warning left out."""
    lines = output.splitlines()
    found = []
    index = 0
    while index < len(lines):
        index += 1
        if not _WARNING_HEAD.fullmatch(lines[index - 1]):
            continue
        words = []
        while index < len(lines) and (lines[index].startswith("  ") or not lines[index].strip()):
            words += lines[index].split()
            index += 1
        text = " ".join(words)
        if text and text not in found:
            found.append(text)
    return found


def configure(place, values, log):
    """Configures both programs afresh (nothing of an earlier configure may
    linger) with the build settings VALUES. Gives the settings as CMake
    resolved them for the Windows program (output name, version, product
    name), and the warnings configure printed (ConfigureWarning), read
    from its output in LOG."""
    resolved, warnings = {}, []
    for program, preset in reversed(PRESETS):
        start = os.path.getsize(log) if os.path.exists(log) else 0
        try:
            place.run(["cmake", "--preset", preset, "--fresh"]
                      + settings_table.cmake_arguments(values, program),
                      "configuring %s" % _words(program), log)
        except tools.ToolFailed as failure:
            raise BuildError(str(failure)) from None
        with open(log, "rb") as file:
            file.seek(start)
            output = decoded(file.read())
        for text in configure_warnings(output):
            same = [warning for warning in warnings if warning.text == text]
            if same:
                same[0].programs.append(_words(program))
            else:
                warnings.append(ConfigureWarning(text, [_words(program)]))
        resolved = cache_values(os.path.join(place.source, "build", preset))
    return resolved, warnings


def build_and_install(place, resolved, stage, log):
    """Builds both programs and installs them stripped, as shipped, into
    STAGE/<package>."""
    from . import layout

    output_name, version = resolved["LAUNCHER_OUTPUT_NAME"], resolved["LAUNCHER_VERSION"]
    for program, preset in PRESETS:
        package = (layout.windows_package if program == "windows" else layout.native_package)(
            output_name, version)
        try:
            place.run(["cmake", "--build", "--preset", preset], "building %s" % _words(program), log)
            place.run(["cmake", "--install", place.path(os.path.join(place.source, "build", preset)),
                       "--prefix", place.path(os.path.join(stage, package)), "--strip"],
                      "installing %s stripped" % _words(program), log)
        except tools.ToolFailed as failure:
            raise BuildError(str(failure)) from None
    check_stage(stage, output_name, version)


def _words(program):
    return "the %s program" % ("Windows" if program == "windows" else "native")


def program_path(stage, output_name, version):
    from . import layout

    return os.path.join(stage, layout.program_entry(output_name, version))


def check_stage(stage, output_name, version):
    """The stage holds both packages' programs."""
    from . import layout

    for entry in (layout.program_entry(output_name, version), layout.native_entry(output_name, version)):
        if not os.path.isfile(os.path.join(stage, entry)):
            raise BuildError("the build installed no %s" % quoted(entry))
