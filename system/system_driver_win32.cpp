// The Windows system driver: hands addresses to the Windows shell.
#include "system/standard_error_win32.h"
#include "system/system_driver.h"

#include "runtime/wide_text_win32.h"

#include <optional>
#include <utility>

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

namespace launcher {

namespace {

// What the shell made of one hand-off, in plain values.
struct TShellOutcome {
    bool succeeded = false;        // ShellExecuteExW returned TRUE
    long long instApp = 0;         // its hInstApp, as a signed integer, when it did not
    unsigned long systemError = 0; // GetLastError, when it did not
};

// The documented way to hand an address to the shell from a process that
// ends right after: COM initialised on this thread (apartment-threaded, no
// OLE1 DDE) and SEE_MASK_NOASYNC, so that the hand-off is complete when the
// call returns. Otherwise: no owner window, the default verb, no
// parameters, no directory, SW_SHOWDEFAULT. The shell's own error box,
// unless `quiet`: it would wait for a click nobody gives.
TShellOutcome ShellOpen(const Text& address, bool quiet) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | (quiet ? SEE_MASK_FLAG_NO_UI : 0);
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = AsWide(address);
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWDEFAULT;

    TShellOutcome outcome;
    // hInstApp means something only without SEE_MASK_NOCLOSEPROCESS and
    // only on failure: some handlers leave it at 32 or less after a
    // hand-off that worked.
    outcome.succeeded = ShellExecuteExW(&info) != FALSE;
    if (!outcome.succeeded) {
        outcome.systemError = GetLastError();
        outcome.instApp = static_cast<long long>(reinterpret_cast<INT_PTR>(info.hInstApp));
    }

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
    int OpenURL(const TOpenAddress& address) override {
        // The shell parses the address itself: it is handed on whole.
        const Text& url = address.Whole();
        boxLeftOut_.reset();
        if (!AddressFitsTheShellOrFail(url))
            return 0;
        // Where someone reads standard error, the failure line written there
        // is the report; otherwise the shell's box, in the user's language,
        // is.
        const bool quiet = HandleReachesAReader(GetStdHandle(STD_ERROR_HANDLE));
        const TShellOutcome outcome = ShellOpen(url, quiet);
        if (outcome.succeeded)
            return Succeed();
        if (quiet)
            boxLeftOut_ = url;

        Bytes reason = "the shell could not open it: ";
        if (outcome.instApp > 32) {
            reason += "ShellExecuteExW failed";
        } else {
            reason += ShellErrorText(outcome.instApp);
            AppendDecimal(reason += " (ShellExecuteExW error ", outcome.instApp) += ")";
        }
        AppendDecimal(reason += ", system error ", static_cast<long long>(outcome.systemError));
        return Fail(FromBytes(reason));
    }

    // The line did not arrive after all (a pipe whose reader has gone, a
    // full disk): the shell is asked again, this time with its box. What it
    // makes of the second try changes nothing of the result.
    void ShowFailureToNobodyReading() override {
        if (!boxLeftOut_)
            return;
        const Text url = std::move(*boxLeftOut_);
        boxLeftOut_.reset();
        ShellOpen(url, false);
    }

private:
    // The address of the last failed hand-off, when the shell was asked for
    // no box because standard error seemed read.
    std::optional<Text> boxLeftOut_;

    // False, after failing with the reason, when `url` holds a zero, at
    // which the shell would read a shorter address than the one built.
    bool AddressFitsTheShellOrFail(const Text& url) {
        const auto zero = url.find(u'\0');
        if (zero == Text::npos)
            return true;
        Bytes reason = "the address holds the character U+0000 at position ";
        AppendDecimal(reason, static_cast<long long>(zero)) +=
            ", where the shell would read its end";
        Fail(FromBytes(reason));
        return false;
    }
};

TWin32SystemDriver gPlatformDriver;

} // namespace

TSystemDriver& PlatformSystemDriver() { return gPlatformDriver; }

} // namespace launcher
