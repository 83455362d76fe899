// The system service: one process-wide driver that hands addresses to the
// desktop.
#pragma once

#include "runtime/module.h"
#include "runtime/text.h"
#include "system/open_address.h"

#include <memory>

namespace launcher {

class TSystemDriver {
public:
    virtual ~TSystemDriver() = default;

    // Hands an address built by BuildOpenAddress to the desktop so that its
    // default handler opens it. 1 when handed off, 0 when not.
    virtual int OpenURL(const TOpenAddress& address) = 0;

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

// The driver for this platform (TPosixSystemDriver, TWin32SystemDriver).
std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver();

// The module whose start creates the current system driver.
TModule& SystemModule();

// The current system driver. Raises a TRuntimeException when the system
// module has not started.
TSystemDriver& CurrentSystemDriver();

// Makes `driver` current in place of the platform's, for tests that record
// what would reach the desktop. Starts the system module if needed.
void ReplaceSystemDriverForTesting(std::unique_ptr<TSystemDriver> driver);

} // namespace launcher
