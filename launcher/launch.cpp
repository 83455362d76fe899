/*
 * Hands the download address over once and turns the outcome into the exit status. The program's
 * paths are recorded before the working directory changes, because that step reads them back
 * through ApplicationDir(). A failure becomes one sentence, written to standard error first, so
 * that the notice code can be told whether the write succeeded.
 */
#include "launcher/launch.h"

#include "filesystem/working_dir.h"
#include "launcher/application_path.h"
#include "launcher/download_address.h"
#include "launcher/failure_notice.h"
#include "runtime/crash_reporting.h"
#include "system/open_url.h"
#include "system/system_driver.h"

#include <cstdio>
#include <string>

namespace launcher {
namespace {

void ReportHandOffFailure(const Text& address, const Text& reason) {
    const std::string sentence =
        "could not open \"" + ToDisplayBytes(address) + "\": " + ToDisplayBytes(reason);
    const std::string line = sentence + "\n";
    // A short write or a failed flush leaves this false, which lets the notice go out.
    const bool written =
        std::fwrite(line.data(), 1, line.size(), stderr) == line.size() && std::fflush(stderr) == 0;
    NotifyWhereStandardErrorIsUnread(sentence, written);
}

} // namespace

int RunLauncher(int, char**) {
    InstallCrashReporting();
    SurviveBrokenPipes();

    Text applicationFile = ReadApplicationFile();
    Text applicationDir = ApplicationDirOf(applicationFile);
    RecordApplicationPaths(std::move(applicationFile), std::move(applicationDir));

    // When the change fails the start directory stays current, and a
    // relative address resolves against it.
    ChangeWorkingDir(ApplicationDir());

    SystemModule().Start();

    const Text& address = DownloadAddress();
    if (OpenURL(address))
        return 0;
    ReportHandOffFailure(address, CurrentSystemDriver().FailureReason());
    return 1;
}

} // namespace launcher
