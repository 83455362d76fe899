#include "system/system_driver.h"

#include "runtime/runtime_error.h"

namespace launcher {
namespace {

TSystemDriver* gCurrentDriver = nullptr;

} // namespace

void StartSystemModule() {
    if (!gCurrentDriver)
        gCurrentDriver = &PlatformSystemDriver();
}

TSystemDriver& CurrentSystemDriver() {
    if (!gCurrentDriver)
        Raise(TRuntimeException(u"The system driver was used before the system module started"));
    return *gCurrentDriver;
}

void ReplaceSystemDriverForTesting(TSystemDriver& driver) { gCurrentDriver = &driver; }

} // namespace launcher
