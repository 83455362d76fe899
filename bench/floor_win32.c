/* The Windows floor for the launcher's job: the least a program can do to
 * hand one address to the shell the way the launcher does (COM initialised
 * apartment-threaded, ShellExecuteExW with SEE_MASK_NOASYNC), linked as the
 * launcher is. No path work, no runtime, no C++, no resources: whatever
 * launcher.exe weighs beyond this is its own.
 *
 * Usage: floor [address]    (exit 0 when handed off, 1 when not) */
#include <windows.h>
/* After windows.h, which they need. */
#include <objbase.h>
#include <shellapi.h>

int main(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpFile = argv && argc > 1 ? argv[1] : L"http://localhost/";
    info.nShow = SW_SHOWDEFAULT;
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL handedOff = ShellExecuteExW(&info);
    if (SUCCEEDED(com))
        CoUninitialize();
    return handedOff ? 0 : 1;
}
