// The system service: one process-wide driver that hands addresses to the
// desktop.
#pragma once

#include "runtime/text.h"
#include "system/open_address.h"

namespace launcher {

class TSystemDriver {
public:
    virtual ~TSystemDriver() = default;

    // Hands an address built by BuildOpenAddress to the desktop so that its
    // default handler opens it. 1 when handed off, 0 when not. The base
    // driver knows no desktop and hands nothing off.
    virtual int OpenURL(const TOpenAddress&) { return Fail(u"no desktop is known to hand it to"); }

    // Why the last OpenURL returned 0, for the user; empty otherwise.
    const Text& FailureReason() const { return failureReason_; }

    // After an OpenURL that returned 0 and whose reason then reached nobody
    // (the line for standard error could not be written): lets the desktop
    // tell the user in its own way, where the driver had left that out. The
    // Windows shell shows its error box; other drivers do nothing.
    virtual void ShowFailureToNobodyReading() {}

protected:
    int Succeed() {
        failureReason_.clear();
        return 1;
    }
    int Fail(Text reason) {
        failureReason_ = std::move(reason);
        return 0;
    }

private:
    Text failureReason_;
};

// The driver of this platform (TPosixSystemDriver, TWin32SystemDriver): one
// for the whole process.
TSystemDriver& PlatformSystemDriver();

// Starts the system module: the platform's driver becomes the current one,
// unless one is current already.
void StartSystemModule();

// The current system driver. A runtime error when the system module has not
// started.
TSystemDriver& CurrentSystemDriver();

// Makes `driver` current in place of the platform's, for tests that record
// what would reach the desktop; it must outlive its use.
void ReplaceSystemDriverForTesting(TSystemDriver& driver);

} // namespace launcher
