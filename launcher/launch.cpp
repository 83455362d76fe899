#include "launcher/launch.h"

#include "filesystem/working_dir.h"
#include "launcher/application_path.h"
#include "launcher/download_address.h"
#include "launcher/failure_notice.h"
#include "runtime/broken_pipes.h"
#include "runtime/crash_reporting.h"
#include "system/open_url.h"
#include "system/system_driver.h"

#include <cstdio>

namespace launcher {
namespace {

void ReportHandOffFailure(TextView address, TextView reason) {
    Bytes line = "could not open \"";
    line += ToDisplayBytes(address);
    line += "\": ";
    line += ToDisplayBytes(reason);
    line += '\n';
    const bool written =
        std::fwrite(line.data(), 1, line.size(), stderr) == line.size() && std::fflush(stderr) == 0;
    NotifyWhereStandardErrorIsUnread(Part(BytesView(line), 0, line.size() - 1), written);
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

    StartSystemModule();

    const TextView address = DownloadAddress();
    if (OpenURL(address))
        return 0;
    ReportHandOffFailure(address, CurrentSystemDriver().FailureReason());
    return 1;
}

} // namespace launcher
