// Stands in for the program registered for a file type: records the
// arguments the shell starts it with, in UTF-8, each ended by a zero byte,
// in C:\launcher-handler-record. The record appears whole (moved into
// place).
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? size : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument.data(), size, nullptr, nullptr);
        record += argument; // its own zero ends it
    }
    const HANDLE part = CreateFileW(L"C:\\launcher-handler-record.part", GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    if (part == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(part, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(part);
    if (!wrote || written != record.size())
        return 1;
    return MoveFileExW(L"C:\\launcher-handler-record.part", L"C:\\launcher-handler-record",
                       MOVEFILE_REPLACE_EXISTING)
               ? 0
               : 1;
}
