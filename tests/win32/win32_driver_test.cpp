// TWin32SystemDriver: what it refuses, what the shell's failure looks like,
// who counts as reading standard error, and COM left as the thread had it.
// (The real hand-off to a browser is shown end to end by end_to_end.sh and
// hostile_folders_test.sh; the shell's box by error_ui_test.sh.)
#include "support/temp_dir.h"
#include "support/text_io.h"
#include "system/open_url.h"
#include "system/standard_error_win32.h"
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
    TSystemDriver& driver_ = PlatformSystemDriver();
};

TEST_F(Win32DriverTest, AZeroIsRefusedBeforeTheShellIsAsked) {
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(Text(u"http://example.com/a\0b", 22))), 0);
    EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()),
              "the address holds the character U+0000 at position 20, where the shell would "
              "read its end");
}

TEST_F(Win32DriverTest, AnAddressOutsideLatin1IsHandedOffWhole) {
    // No byte could carry these: the wide call takes them as they are.
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/\u012E\u30B2/\U0001F3AE")), 1)
        << ToDisplayBytes(driver_.FailureReason());
}

TEST_F(Win32DriverTest, TheShellsFailureIsReportedWithItsValueAndTheSystemError) {
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"file:C:/launcher-test-missing/read me.html")), 0);
    const std::string reason(ToDisplayBytes(driver_.FailureReason()));
    EXPECT_EQ(reason.rfind("the shell could not open it: file not found (ShellExecuteExW error 2), "
                           "system error ",
                           0),
              0u)
        << reason;
}

TEST_F(Win32DriverTest, AWebAddressIsHandedOff) {
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/")), 1)
        << ToDisplayBytes(driver_.FailureReason());
    EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()), "");
}

TEST_F(Win32DriverTest, ComIsLeftAsTheThreadHadIt) {
    // A thread without COM: initialised for the call, uninitialised after,
    // so that it can still choose the multithreaded apartment.
    std::thread([&] {
        driver_.OpenURL(BuildOpenAddress(u"file:C:/launcher-test-missing/a.html"));
        const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(after, S_OK);
        if (SUCCEEDED(after))
            CoUninitialize();
    }).join();

    // A thread in the multithreaded apartment: the driver's initialisation
    // fails with RPC_E_CHANGED_MODE and must not undo the owner's.
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        driver_.OpenURL(BuildOpenAddress(u"file:C:/launcher-test-missing/a.html"));
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(again, S_FALSE) << "the thread's COM was uninitialised";
        if (SUCCEEDED(again))
            CoUninitialize();
        CoUninitialize();
    }).join();
}

// A handle of each kind a parent may leave on standard error, closed at the
// end of the test.
class StandardErrorReaderTest : public ::testing::Test {
protected:
    ~StandardErrorReaderTest() override {
        for (HANDLE handle : opened_)
            CloseHandle(handle);
    }
    HANDLE Keep(HANDLE handle) {
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        opened_.push_back(handle);
        return handle;
    }
    HANDLE Open(const std::wstring& name, DWORD disposition) {
        return Keep(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, disposition, 0, nullptr));
    }
    std::vector<HANDLE> opened_;
};

TEST_F(StandardErrorReaderTest, AFileAndAPipeAreRead) {
    // A console is read too: shown by error_ui_test.sh, under a terminal,
    // since Wine's consoles without one answer no console calls.
    testing::TTempDir dir;
    EXPECT_TRUE(HandleReachesAReader(Open((dir.Path() / "err.log").wstring(), CREATE_ALWAYS)));

    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    Keep(read);
    EXPECT_TRUE(HandleReachesAReader(Keep(write)));
}

TEST_F(StandardErrorReaderTest, NulAndHandlesThatAreNoneAreNotRead) {
    EXPECT_FALSE(HandleReachesAReader(Open(L"NUL", OPEN_EXISTING)));
    EXPECT_FALSE(HandleReachesAReader(nullptr));
    EXPECT_FALSE(HandleReachesAReader(INVALID_HANDLE_VALUE));

    // A value that was a handle to a disk file and is no longer open.
    testing::TTempDir dir;
    const HANDLE closed = CreateFileW((dir.Path() / "gone.log").wstring().c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);
    EXPECT_FALSE(HandleReachesAReader(closed));
}

} // namespace
} // namespace launcher
