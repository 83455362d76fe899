"""Where a release's build runs when it runs in a root: inside it, read-only,
with no network, the checkout and a work folder bound in (sandbox.py)."""

import os

from . import DISTRIBUTION, RootError
from .. import ENTRY, sandbox, tools
from ..untrusted.escape import escaped
from .maker import SOURCE_INSIDE, WORK_INSIDE, host_architecture

ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Root:
    """Runs a release's build inside a root, with no network."""

    def __init__(self, source, tree, packages, indexes, suite):
        self.source = source
        self.tree = tree
        self.packages = packages
        self.indexes = indexes
        self.suite = suite
        self.work = None
        self.description = "in a %s %s root, with no network" % (DISTRIBUTION, suite)

    def bind_work(self, work):
        """The folder of stage and archives the build writes to."""
        self.work = work

    def path(self, host_path):
        """HOST_PATH as seen inside the root: the checkout is SOURCE_INSIDE,
        the work folder WORK_INSIDE."""
        for host, inside in ((self.work, WORK_INSIDE), (self.source, SOURCE_INSIDE)):
            relative = os.path.relpath(host_path, host)
            if relative == ".":
                return inside
            if not relative.startswith(".."):
                return inside + "/" + relative
        raise RootError("%s is neither in the checkout nor in the work folder" % escaped(host_path))

    def run(self, argv, what, log, cwd=None):
        refused = sandbox.refusal()
        if refused:
            raise tools.ToolFailed(refused)
        command = sandbox.build_command(
            self.tree, [(self.source, SOURCE_INSIDE), (self.work, WORK_INSIDE)],
            tools.clean_environment(path=ROOT_PATH, home="/root"), self.path(cwd or self.source), argv)
        return tools.run(command, what, env=tools.clean_environment(), log=log)

    def pack(self, stage, output_name, version, epoch, out, log):
        self.run(["python3", "-I", "-B", SOURCE_INSIDE + "/" + ENTRY, "pack", "--stage", self.path(stage),
                  "--output-name", output_name, "--version", version, "--epoch", str(epoch),
                  "--out", self.path(out)], "packing the archives", log)

    def record(self, record):
        record.build = "root"
        record.distribution, record.suite = DISTRIBUTION, self.suite
        record.indexes = list(self.indexes)
        architectures = {p.architecture for p in self.packages} - {"all"}
        record.architecture = sorted(architectures)[0] if architectures else host_architecture()
        record.packages = list(self.packages)
        record.unpackaged = []
