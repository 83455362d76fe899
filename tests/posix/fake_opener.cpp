// Stands in for the desktop opener (installed as "xdg-open" first on PATH).
// Records what it was given in the directory $FAKE_OPENER_RECORD:
//   args: its arguments after argv[0], each ended by a zero byte
//   info: argc, open descriptors, where 0/1/2 lead, pid, session, LD_PRELOAD
//   runs: one line with its pid for each run, appended first thing
// "info" appears last and whole (renamed into place). Then it sleeps
// $FAKE_OPENER_SLEEP seconds and exits with $FAKE_OPENER_STATUS.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string LinkOf(const std::string& path) {
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return length < 0 ? "?" : std::string(buffer, static_cast<std::size_t>(length));
}

std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        if (!list.empty())
            list += ',';
        list += entry->d_name;
    }
    closedir(dir);
    return list;
}

void WriteFile(const std::string& path, const std::string& content) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("FAKE_OPENER_RECORD")) {
        const std::string dir = record;
        const int runs = open((dir + "/runs").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (runs >= 0) {
            const std::string line = std::to_string(getpid()) + "\n";
            [[maybe_unused]] auto ignored = write(runs, line.data(), line.size());
            close(runs);
        }
        std::string args;
        for (int i = 1; i < argc; ++i)
            args.append(argv[i]).push_back('\0');
        WriteFile(dir + "/args", args);

        std::string info;
        info += "argc=" + std::to_string(argc) + "\n";
        info += "fds=" + OpenDescriptors() + "\n";
        for (int fd = 0; fd <= 2; ++fd)
            info += "fd" + std::to_string(fd) + "=" +
                    LinkOf("/proc/self/fd/" + std::to_string(fd)) + "\n";
        info += "pid=" + std::to_string(getpid()) + "\n";
        info += "sid=" + std::to_string(getsid(0)) + "\n";
        info +=
            std::string("ld_preload=") + (std::getenv("LD_PRELOAD") ? "present" : "absent") + "\n";
        WriteFile(dir + "/info.part", info);
        std::rename((dir + "/info.part").c_str(), (dir + "/info").c_str());
    }
    if (const char* sleepFor = std::getenv("FAKE_OPENER_SLEEP"))
        sleep(static_cast<unsigned>(std::atoi(sleepFor)));
    const char* status = std::getenv("FAKE_OPENER_STATUS");
    return status ? std::atoi(status) : 0;
}
