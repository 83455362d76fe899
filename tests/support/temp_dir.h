// A temporary directory for a test, removed with everything in it at the end,
// and a scope that makes a directory the working directory for a while.
#pragma once

#include <filesystem>
#include <string>

namespace launcher::testing {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Creates a file (and its parent directories) holding `content`.
    std::filesystem::path WriteFile(const std::string& relative, const std::string& content = "");
    std::filesystem::path MakeDir(const std::string& relative);

private:
    std::filesystem::path path_;
};

class TWorkingDirScope {
public:
    explicit TWorkingDirScope(const std::filesystem::path& dir);
    ~TWorkingDirScope();
    TWorkingDirScope(const TWorkingDirScope&) = delete;
    TWorkingDirScope& operator=(const TWorkingDirScope&) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace launcher::testing
