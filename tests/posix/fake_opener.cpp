// Stands in for a desktop program (installed as "xdg-open", "gio", a browser
// or "notify-send" first on PATH). Records what it was given in the
// directory $FAKE_OPENER_RECORD:
//   args: its arguments after argv[0], each ended by a zero byte
//   info: argc, open descriptors, where 0/1/2 lead, pid, session, LD_PRELOAD,
//         working directory, its ignored and blocked signals (hex
//         masks from /proc), its parent's pid, name and caught signals
//   runs: one line with its pid for each run, appended first thing
//   names: one line with its name (argv[0] without directory) for each run
//   NAME.args, NAME.info: the same as args and info, for the one run as NAME
// "info" appears last and whole (renamed into place). Then it sleeps
// $FAKE_OPENER_SLEEP seconds, appends its pid to "ended", and exits with
// $FAKE_OPENER_STATUS_NAME (NAME with '-' as '_'), else $FAKE_OPENER_STATUS.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string LinkOf(const std::string& path) {
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return length < 0 ? "?" : std::string(buffer, static_cast<std::size_t>(length));
}

std::string ReadFirstLine(const std::string& path) {
    char buffer[256] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "?";
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    std::string line = read ? buffer : "?";
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The signal mask `field` ("SigIgn", "SigBlk", "SigCgt") of process `pid`.
std::string SignalMask(const std::string& pid, const std::string& field) {
    FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "rb");
    if (!file)
        return "?";
    std::string value = "?";
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        std::string_view text = line;
        if (text.ends_with('\n'))
            text.remove_suffix(1);
        if (text.starts_with(field) && text.substr(field.size()).starts_with(":\t"))
            value = text.substr(field.size() + 2);
    }
    std::fclose(file);
    return value;
}

// Without /proc (hidden by a test), each number that could be open is
// asked.
std::string ProbedDescriptors() {
    std::string list;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) {
            if (!list.empty())
                list += ',';
            list += std::to_string(fd);
        }
    return list;
}

std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return ProbedDescriptors();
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

void AppendLine(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        const std::string whole = line + "\n";
        [[maybe_unused]] auto ignored = write(fd, whole.data(), whole.size());
        close(fd);
    }
}

// Written whole: in place under a temporary name, then renamed.
void PublishFile(const std::string& path, const std::string& content) {
    WriteFile(path + ".part", content);
    std::rename((path + ".part").c_str(), path.c_str());
}

std::string ExitStatusVariable(std::string name) {
    for (char& c : name)
        if (c == '-')
            c = '_';
    return "FAKE_OPENER_STATUS_" + name;
}

} // namespace

int main(int argc, char** argv) {
    const std::string invoked = argc > 0 ? argv[0] : "";
    const std::string name = invoked.substr(invoked.rfind('/') + 1);
    if (const char* record = std::getenv("FAKE_OPENER_RECORD")) {
        const std::string dir = record;
        AppendLine(dir + "/runs", std::to_string(getpid()));
        AppendLine(dir + "/names", name);
        std::string args;
        for (int i = 1; i < argc; ++i)
            args.append(argv[i]).push_back('\0');
        WriteFile(dir + "/args", args);
        WriteFile(dir + "/" + name + ".args", args);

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
        char cwd[4096];
        info += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
        for (const char* mask : {"SigIgn", "SigBlk"})
            info += std::string(mask) + "=" + SignalMask("self", mask) + "\n";
        const std::string parentPid = std::to_string(getppid());
        info += "ppid=" + parentPid + "\n";
        info += "parent=" + ReadFirstLine("/proc/" + parentPid + "/comm") + "\n";
        info += "parentSigCgt=" + SignalMask(parentPid, "SigCgt") + "\n";
        PublishFile(dir + "/" + name + ".info", info);
        PublishFile(dir + "/info", info);
    }
    if (const char* sleepFor = std::getenv("FAKE_OPENER_SLEEP"))
        sleep(static_cast<unsigned>(std::atoi(sleepFor)));
    if (const char* record = std::getenv("FAKE_OPENER_RECORD"))
        AppendLine(std::string(record) + "/ended", std::to_string(getpid()));
    const char* status = std::getenv(ExitStatusVariable(name).c_str());
    if (!status)
        status = std::getenv("FAKE_OPENER_STATUS");
    return status ? std::atoi(status) : 0;
}
