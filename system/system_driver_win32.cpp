// The Windows system driver: hands addresses to the Windows shell.
#include "system/system_driver.h"

#include <string>

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

namespace launcher {
namespace {

// What the shell made of one hand-off, in plain values.
struct TShellOutcome {
    bool called = false;           // ShellExecuteExA returned TRUE
    long long instApp = 0;         // its hInstApp, as a signed integer
    unsigned long systemError = 0; // GetLastError when it returned FALSE
};

// A console, a file or a pipe to write to: a script or a build job started
// the process, or someone at a console. A program that Explorer starts has
// none.
bool HasStandardError() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE;
}

// The documented way to hand an address to the shell from a process that
// ends right after: COM initialised on this thread (apartment-threaded, no
// OLE1 DDE) and SEE_MASK_NOASYNC, so that the hand-off is complete when the
// call returns. Otherwise what ShellExecuteA gets: no owner window, the
// default verb, no parameters, no directory, SW_SHOWDEFAULT. The shell's
// own error box, unless `quiet`: it would wait for a click nobody gives.
TShellOutcome ShellOpen(const std::string& address, bool quiet) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | (quiet ? SEE_MASK_FLAG_NO_UI : 0);
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = address.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWDEFAULT;

    TShellOutcome outcome;
    outcome.called = ShellExecuteExA(&info) != FALSE;
    outcome.systemError = outcome.called ? 0 : GetLastError();
    outcome.instApp = static_cast<long long>(reinterpret_cast<INT_PTR>(info.hInstApp));

    // Only an initialisation that succeeded (S_OK or S_FALSE) is undone:
    // RPC_E_CHANGED_MODE leaves the thread as its owner set it.
    if (SUCCEEDED(com))
        CoUninitialize();
    return outcome;
}

// The shell's documented error values (32 and below).
const char* ShellErrorText(long long value) {
    switch (value) {
    case 0:
        return "out of memory or resources";
    case SE_ERR_FNF:
        return "file not found";
    case SE_ERR_PNF:
        return "path not found";
    case SE_ERR_ACCESSDENIED:
        return "access denied";
    case SE_ERR_OOM:
        return "out of memory";
    case ERROR_BAD_FORMAT:
        return "not a valid program";
    case SE_ERR_SHARE:
        return "sharing violation";
    case SE_ERR_ASSOCINCOMPLETE:
        return "incomplete file association";
    case SE_ERR_DDETIMEOUT:
        return "DDE timed out";
    case SE_ERR_DDEFAIL:
        return "DDE failed";
    case SE_ERR_DDEBUSY:
        return "DDE busy";
    case SE_ERR_NOASSOC:
        return "no program is associated with it";
    case SE_ERR_DLLNOTFOUND:
        return "a library was not found";
    default:
        return "unknown error";
    }
}

class TWin32SystemDriver final : public TSystemDriver {
public:
    int OpenURL(const Text& url) override {
        const auto address = AddressBytesOrFail(url);
        if (!address)
            return 0;
        // Where there is a standard error, the failure line written there is
        // the report; otherwise the shell's box, in the user's language, is.
        const TShellOutcome outcome = ShellOpen(*address, HasStandardError());
        if (outcome.called && outcome.instApp > 32)
            return Succeed();

        std::string reason = "the shell could not open it: ";
        if (outcome.instApp > 32) {
            reason += "ShellExecuteExA failed";
        } else {
            reason += ShellErrorText(outcome.instApp);
            reason += " (ShellExecuteExA error " + std::to_string(outcome.instApp) + ")";
        }
        if (!outcome.called)
            reason += ", system error " + std::to_string(outcome.systemError);
        return Fail(FromBytes(reason));
    }
};

} // namespace

std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver() {
    return std::make_unique<TWin32SystemDriver>();
}

} // namespace launcher
