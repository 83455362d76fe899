/*
 * Keeps the process's one driver in a function-local static, empty until the module's start fills
 * it; asking for the driver before that throws.
 */
#include "system/system_driver.h"

#include "runtime/runtime_error.h"

namespace launcher {
namespace {

std::unique_ptr<TSystemDriver>& CurrentDriverSlot() {
    static std::unique_ptr<TSystemDriver> driver;
    return driver;
}

void StartSystemModule() { CurrentDriverSlot() = CreatePlatformSystemDriver(); }

} // namespace

TModule& SystemModule() {
    static TModule module({}, StartSystemModule);
    return module;
}

TSystemDriver& CurrentSystemDriver() {
    auto& driver = CurrentDriverSlot();
    if (!driver)
        throw TRuntimeException(u"The system driver was used before the system module started");
    return *driver;
}

void ReplaceSystemDriverForTesting(std::unique_ptr<TSystemDriver> driver) {
    // Starting the module assigns the slot, so it comes first: a later start would overwrite the
    // given driver.
    SystemModule().Start();
    CurrentDriverSlot() = std::move(driver);
}

} // namespace launcher
