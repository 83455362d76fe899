"""Building the two programs of a release, unsigned, and installing them
stripped into a stage, as the build's own install steps do; then packing
the stage. A Place runs the commands: this machine (Host) or a Debian root
of recorded packages (root.Root); either way in a clean environment, so
that nothing of the caller's shell (CXXFLAGS, CMAKE_ settings) changes the
bytes."""

import os
import re

from . import settings as settings_table
from . import tools
from .untrusted.escape import quoted

# program -> CMake preset
PRESETS = (("windows", "release-windows"), ("native", "release-native"))
_CACHE_LINE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)")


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


def configure(place, values, log):
    """Configures both programs afresh (nothing of an earlier configure may
    linger) with the build settings VALUES; gives the settings as CMake
    resolved them for the Windows program (output name, version, product
    name)."""
    resolved = {}
    for program, preset in reversed(PRESETS):
        try:
            place.run(["cmake", "--preset", preset, "--fresh"]
                      + settings_table.cmake_arguments(values, program),
                      "configuring %s" % _words(program), log)
        except tools.ToolFailed as failure:
            raise BuildError(str(failure)) from None
        resolved = cache_values(os.path.join(place.source, "build", preset))
    return resolved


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
