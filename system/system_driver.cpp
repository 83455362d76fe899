#include "system/system_driver.h"

#include "runtime/runtime_error.h"

#include <cstdio>

namespace launcher {
namespace {

std::unique_ptr<TSystemDriver>& CurrentDriverSlot() {
    static std::unique_ptr<TSystemDriver> driver;
    return driver;
}

void StartSystemModule() { CurrentDriverSlot() = CreatePlatformSystemDriver(); }

} // namespace

std::optional<std::string> TSystemDriver::AddressBytesOrFail(const Text& url) {
    if (const long long bad = FindUnitOutsideBytes(url); bad >= 0) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "the address holds the character U+%04X at position %lld, which cannot "
                      "be passed on as a byte",
                      static_cast<unsigned>(url[static_cast<std::size_t>(bad)]), bad);
        Fail(FromBytes(buffer));
        return std::nullopt;
    }
    return ToBytes(url);
}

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
    SystemModule().Start();
    CurrentDriverSlot() = std::move(driver);
}

} // namespace launcher
