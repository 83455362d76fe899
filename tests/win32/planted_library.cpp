// A library that stands in for any system library a program loads by name
// (it imports from ntdll only). When loaded it leaves a canary file,
// C:\planted-library-ran, holding nothing.
#include <windows.h>
#include <winternl.h>

namespace {

void LeaveCanary() {
    wchar_t path[] = L"\\??\\C:\\planted-library-ran";
    UNICODE_STRING name;
    name.Buffer = path;
    name.Length = static_cast<USHORT>(sizeof path - sizeof(wchar_t));
    name.MaximumLength = static_cast<USHORT>(sizeof path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE file;
    if (NT_SUCCESS(NtCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, nullptr,
                                FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
                                FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr,
                                0)))
        NtClose(file);
}

} // namespace

extern "C" BOOL WINAPI PlantedLibraryMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH)
        LeaveCanary();
    return TRUE;
}
