#include "launcher/application_path.h"

#include "filesystem/path.h"

#include <utility>

namespace launcher {
namespace {

struct TApplicationPaths {
    Text file;
    Text dir;
};

TApplicationPaths gPaths;

} // namespace

Text ReadApplicationFile() { return ApplicationFileFromSystemName(ReadSystemApplicationFile()); }

Text ApplicationDirOf(TextView applicationFile) {
    const long long lastSlash = FindLast(applicationFile, u"/");
    if (lastSlash < 0)
        return Text();
    const TextView dir = Part(applicationFile, 0, static_cast<std::size_t>(lastSlash));
    // Cutting at the last "/" of a file in a root would leave "C:" or
    // nothing at all; a root keeps its "/".
    Text root = PathRoot(applicationFile);
    return dir.size() < root.size() ? root : Text(dir);
}

const Text& ApplicationFile() { return gPaths.file; }
const Text& ApplicationDir() { return gPaths.dir; }

void RecordApplicationPaths(Text applicationFile, Text applicationDir) {
    gPaths = {std::move(applicationFile), std::move(applicationDir)};
}

} // namespace launcher
