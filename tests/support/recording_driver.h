// A system driver that records the addresses it is given instead of handing
// them to the desktop.
#pragma once

#include "system/system_driver.h"

#include <vector>

namespace launcher::testing {

class TRecordingDriver final : public TSystemDriver {
public:
    int OpenURL(const TOpenAddress& address) override {
        addresses.push_back(address.Whole());
        opened.push_back(address);
        return succeed ? Succeed() : Fail(u"the recording driver was told to fail");
    }

    std::vector<Text> addresses;      // each address's text
    std::vector<TOpenAddress> opened; // each address as given
    bool succeed = true;
};

// Installs a fresh recording driver as the current system driver.
inline TRecordingDriver& InstallRecordingDriver() {
    auto driver = std::make_unique<TRecordingDriver>();
    auto& recorder = *driver;
    ReplaceSystemDriverForTesting(std::move(driver));
    return recorder;
}

} // namespace launcher::testing
