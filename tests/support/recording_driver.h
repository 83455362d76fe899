// A system driver that records the addresses it is given instead of handing
// them to the desktop.
#pragma once

#include "support/text_io.h"
#include "system/system_driver.h"

#include <memory>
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

// Installs a fresh recording driver as the current system driver; it stays
// current until the next one is installed.
inline TRecordingDriver& InstallRecordingDriver() {
    static std::unique_ptr<TRecordingDriver> recorder;
    recorder = std::make_unique<TRecordingDriver>();
    ReplaceSystemDriverForTesting(*recorder);
    return *recorder;
}

} // namespace launcher::testing
