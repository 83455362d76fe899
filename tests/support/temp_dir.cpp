/*
 * Gives a test its own directory tree and, for a scope, its own working directory. The working
 * directory belongs to the whole process, so scopes must end in reverse order, and before the
 * TTempDir they point into.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace launcher::testing {

TTempDir::TTempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() /
            ("launcher-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        // Returns false if the name is taken, and the next attempt moves the counter on: after
        // "launcher-test-7-0" comes "launcher-test-7-1".
        if (std::filesystem::create_directory(candidate)) {
            // The canonical form, so that paths the system reports compare
            // equal to it (temp may sit behind a symbolic link).
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("could not create a temporary directory");
}

TTempDir::~TTempDir() {
    // With an error code remove_all does not throw, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TTempDir::WriteFile(const std::string& relative, const std::string& content) {
    // An absolute `relative` would replace path_ altogether.
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps line ends as given; the temporary stream is flushed and closed before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::filesystem::path TTempDir::MakeDir(const std::string& relative) {
    const auto dir = path_ / relative;
    std::filesystem::create_directories(dir);
    return dir;
}

TWorkingDirScope::TWorkingDirScope(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

TWorkingDirScope::~TWorkingDirScope() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

} // namespace launcher::testing
