/*
 * Runs a program through CreateProcessA and returns its exit code and both output streams. The
 * arguments are quoted into one command line, the child gets the write ends of two pipes, and the
 * parent drains the read ends until they close before it asks for the exit code. The order in
 * which handles are closed is what lets the draining end.
 */
#include "support/process_win32.h"

#include <stdexcept>
#include <thread>

#include <windows.h>

namespace launcher::testing {
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& argument) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote, where each pair stands for
        // one. One backslash and a quote thus become three backslashes and a quote; before any
        // other character the run is copied as it is.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Doubled because the closing quote follows: a single final backslash would turn it into a
    // literal quote.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// Plain handles with no destructor; RunWin32Process closes both ends.
struct TPipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

TPipe MakeInheritablePipe() {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    TPipe pipe;
    if (!CreatePipe(&pipe.read, &pipe.write, &attributes, 0))
        throw std::runtime_error("CreatePipe failed");
    // Only the child's end is inherited.
    SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

void Drain(HANDLE handle, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once the last write end is closed and the pipe is empty, which is the normal
    // end of the loop.
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        sink.append(buffer, got);
}

} // namespace

TWin32ProcessResult RunWin32Process(const std::vector<std::string>& argv,
                                    const std::string& workingDir) {
    std::string commandLine;
    for (const auto& argument : argv) {
        // Quote never returns an empty string, so an empty line here means the first argument.
        if (!commandLine.empty())
            commandLine.push_back(' ');
        commandLine += Quote(argument);
    }

    TPipe out = MakeInheritablePipe();
    TPipe err = MakeInheritablePipe();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    TWin32ProcessResult result;
    // The program's path is passed on its own as well, so that spaces in it cannot change which
    // file is run. Handle inheritance must be on for the three standard handles to reach the
    // child.
    result.started = CreateProcessA(argv.at(0).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                    0, nullptr, workingDir.empty() ? nullptr : workingDir.c_str(),
                                    &startup, &process) != FALSE;
    // The parent's copies must go before the draining starts, or the pipes would stay open after
    // the child ends and Drain would not return.
    CloseHandle(out.write);
    CloseHandle(err.write);
    CloseHandle(input);
    if (result.started) {
        // Both pipes are read at once: a child blocked on a full error pipe would never finish the
        // output that this thread waits for. Each reader fills its own string.
        std::thread errReader(Drain, err.read, std::ref(result.err));
        Drain(out.read, result.out);
        errReader.join();
        // The streams can close before the process ends, and its exit code is final only after
        // this wait.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = code;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out.read);
    CloseHandle(err.read);
    return result;
}

std::string TestBinaryDirWin32() {
    std::string buffer(32768, '\0');
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return buffer.substr(0, buffer.find_last_of("\\/"));
}

} // namespace launcher::testing
