#include "system/program_search_posix.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

bool IsExecutableFile(const Bytes& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

} // namespace

Bytes FindOnPath(BytesView name) {
    const char* pathVariable = std::getenv("PATH");
    const BytesView searchPath = pathVariable ? pathVariable : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= searchPath.size()) {
        auto end = searchPath.find(':', from);
        if (end == BytesView::npos)
            end = searchPath.size();
        const BytesView dir = Part(searchPath, from, end - from);
        from = end + 1;
        if (dir.empty() || dir.front() != '/')
            continue;
        Bytes candidate(dir);
        if (!candidate.ends_with('/'))
            candidate.push_back('/');
        candidate.append(name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return Bytes();
}

Bytes FindProgram(BytesView program) {
    if (program.starts_with('/'))
        return IsExecutableFile(Bytes(program)) ? Bytes(program) : Bytes();
    if (program.empty() || program.find('/') != BytesView::npos)
        return Bytes();
    return FindOnPath(program);
}

} // namespace launcher
