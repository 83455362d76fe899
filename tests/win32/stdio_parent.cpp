// A parent that starts a program with the standard handles a caller chose,
// as other programs start the launcher:
//   stdio_parent nul PROGRAM       standard input, output and error on NUL
//                                  (Python's DEVNULL, Node's 'ignore')
//   stdio_parent pipe PROGRAM      standard error on a pipe this parent
//                                  reads, the others on NUL
//   stdio_parent gone PROGRAM      standard error on a pipe whose read end
//                                  this parent has closed (a reader that
//                                  has gone), the others on NUL
//   stdio_parent console PROGRAM   this parent's own console handles
// It waits for the program and exits with its exit code, after writing, in
// pipe mode, what arrived on the pipe to its own standard output. 126 when
// the program could not be started.
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

HANDLE Inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return copy;
}

HANDLE OpenNul() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    constexpr int kNotStarted = 126;
    if (argc != 3)
        return kNotStarted;
    const std::wstring mode = argv[1];

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE errorRead = nullptr;
    if (mode == L"console") {
        startup.hStdInput = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
        startup.hStdOutput = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
        startup.hStdError = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
    } else {
        startup.hStdInput = OpenNul();
        startup.hStdOutput = OpenNul();
        startup.hStdError = OpenNul();
        if (mode == L"pipe" || mode == L"gone") {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            CloseHandle(startup.hStdError);
            if (!CreatePipe(&errorRead, &startup.hStdError, &inherit, 0))
                return kNotStarted;
            SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
            if (mode == L"gone") {
                CloseHandle(errorRead);
                errorRead = nullptr;
            }
        }
    }

    std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("could not start the program: system error %lu\n", GetLastError());
        return kNotStarted;
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);

    if (errorRead) {
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kNotStarted;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
