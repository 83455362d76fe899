// Launcher programs started by a Windows parent with their standard streams
// on pipes: GUI-subsystem programs whose output still arrives.
#include "support/process_win32.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <vector>
#include <windows.h>

namespace launcher {
namespace {

using testing::RunWin32Process;

// A program built beside the tests, or at a path relative to them.
std::string Tool(const std::string& name) { return testing::TestBinaryDirWin32() + "\\" + name; }

TEST(Win32LauncherTest, HandsTheShippedAddressOnAndEndsQuietly) {
    testing::TTempDir elsewhere;
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--help", "two words", "http://other.example/"}}) {
        SCOPED_TRACE(arguments.size());
        std::vector<std::string> command = {Tool(LAUNCHER_PROGRAM)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto result = RunWin32Process(command, elsewhere.Path().string());
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(Win32LauncherTest, AFailedHandOffIsReportedOnRedirectedStandardError) {
    testing::TTempDir elsewhere;
    const auto result =
        RunWin32Process({Tool("test_launcher_unopenable.exe")}, elsewhere.Path().string());
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.out, "");
    const std::string prefix = "could not open \"file:C:/launcher-test-missing/read me.html\": "
                               "the shell could not open it: file not found "
                               "(ShellExecuteExW error 2), system error ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    // One line, ended as text mode ends it.
    EXPECT_TRUE(result.err.ends_with("\r\n")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// The program's icon as the shell draws it, at each size its .ico holds
// (every image PNG-compressed): loaded at that size, not scaled from
// another, and a picture, not an empty square: the project's icon is an
// opaque tile with transparent rounded corners.
TEST(Win32LauncherTest, TheIconLoadsAtEachOfItsSizes) {
    const HMODULE program =
        LoadLibraryExA(Tool(LAUNCHER_PROGRAM).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr) << GetLastError();
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const auto icon =
            static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        ASSERT_NE(info.hbmColor, nullptr);
        BITMAP bitmap{};
        GetObject(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);

        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = size;
        format.bmiHeader.biHeight = -size; // top row first
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::vector<DWORD> pixels(static_cast<std::size_t>(size * size));
        const HDC screen = GetDC(nullptr);
        EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), pixels.data(),
                            &format, DIB_RGB_COLORS),
                  size);
        ReleaseDC(nullptr, screen);
        const auto alpha = [&](int x, int y) { return pixels[y * size + x] >> 24; };
        EXPECT_EQ(alpha(0, 0), 0u) << "a corner is transparent";
        EXPECT_EQ(alpha(size / 10, size / 2), 0xFFu) << "the tile is opaque";
        const DWORD tile = pixels[size / 2 * size + size / 10];
        EXPECT_GT(tile & 0xFF, (tile >> 16) & 0xFF) << "the tile is blue";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    FreeLibrary(program);
}

} // namespace
} // namespace launcher
