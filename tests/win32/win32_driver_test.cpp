// TWin32SystemDriver: what it refuses, what the shell's failure looks like,
// and COM left as the thread had it. (The real hand-off to a browser is
// shown end to end by end_to_end.sh.)
#include "system/system_driver.h"

#include <gtest/gtest.h>

#include <thread>

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

namespace launcher {
namespace {

class Win32DriverTest : public ::testing::Test {
protected:
    std::unique_ptr<TSystemDriver> driver_ = CreatePlatformSystemDriver();
};

TEST_F(Win32DriverTest, UnitsNoByteCanCarryAreRefusedBeforeTheShellIsAsked) {
    const Text addresses[] = {
        u"http://example.com/\u012E\u012E/x",
        Text(u"http://example.com/a\0b", 22),
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE("address: " + ToDisplayBytes(address));
        EXPECT_EQ(driver_->OpenURL(address), 0);
        EXPECT_NE(Find(driver_->FailureReason(), u"cannot be passed on as a byte"), -1)
            << ToDisplayBytes(driver_->FailureReason());
    }
}

TEST_F(Win32DriverTest, TheShellsFailureIsReportedWithItsValue) {
    EXPECT_EQ(driver_->OpenURL(u"file:C:/launcher-test-missing/read me.html"), 0);
    const std::string reason = ToDisplayBytes(driver_->FailureReason());
    EXPECT_EQ(
        reason.rfind("the shell could not open it: file not found (ShellExecuteExA error 2)", 0),
        0u)
        << reason;
}

TEST_F(Win32DriverTest, AWebAddressIsHandedOff) {
    EXPECT_EQ(driver_->OpenURL(u"http://example.com/"), 1)
        << ToDisplayBytes(driver_->FailureReason());
    EXPECT_EQ(ToDisplayBytes(driver_->FailureReason()), "");
}

TEST_F(Win32DriverTest, ComIsLeftAsTheThreadHadIt) {
    // A thread without COM: initialised for the call, uninitialised after,
    // so that it can still choose the multithreaded apartment.
    std::thread([&] {
        driver_->OpenURL(u"file:C:/launcher-test-missing/a.html");
        const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(after, S_OK);
        if (SUCCEEDED(after))
            CoUninitialize();
    }).join();

    // A thread in the multithreaded apartment: the driver's initialisation
    // fails with RPC_E_CHANGED_MODE and must not undo the owner's.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        driver_->OpenURL(u"file:C:/launcher-test-missing/a.html");
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(again, S_FALSE) << "the thread's COM was uninitialised";
        if (SUCCEEDED(again))
            CoUninitialize();
        CoUninitialize();
    }).join();
}

} // namespace
} // namespace launcher
