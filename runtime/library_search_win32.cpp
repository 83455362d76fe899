#include "runtime/library_search.h"

#include <windows.h>

namespace launcher {

void LimitLibrarySearchToSystem() {
    // Looked up, not imported: Vista, and 7 without KB2533623, lack it, and
    // an import would keep the program from starting there.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // Weaker: this takes only the working directory out of the search; the
    // program's own folder stays first in it.
    SetDllDirectoryW(L"");
}

} // namespace launcher
