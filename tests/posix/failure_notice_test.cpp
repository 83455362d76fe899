// The launcher's failure as a desktop notification, through a recording
// notify-send on a private PATH, for each place standard error can lead.
#include "launcher/failure_notice.h"
#include "launcher/product_name.h"
#include "opener_fixture.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace launcher {
namespace {

using testing::TFakeOpener;

// Runs `program` with `errorFd` as standard error (closed when -1) and `env`
// over our environment; returns its exit status, or -1 when it was ended by
// a signal or did not end within the bound.
int RunWithStandardError(const std::string& program, int errorFd,
                         const std::map<std::string, std::optional<std::string>>& env) {
    testing::TProcessOptions options;
    options.env = env;
    options.descriptors[STDERR_FILENO] = errorFd;
    const auto result = testing::RunProcess({program}, options);
    return result.timedOut ? -1 : result.exitStatus;
}

std::string ReadAvailable(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// The standard error a test gives the launcher: the end it gets and, when
// there is one, the end that shows what it wrote.
struct TErrorStream {
    int launcherEnd = -1;
    int readEnd = -1;
};

TErrorStream DevNull() { return {open("/dev/null", O_WRONLY)}; }
TErrorStream Closed() { return {}; }
TErrorStream Socket() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    return {ends[1], ends[0]};
}
TErrorStream Pipe() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    return {ends[1], ends[0]};
}
// A reader that has gone: a write there fails (or raises SIGPIPE).
TErrorStream Abandoned(TErrorStream stream) {
    close(stream.readEnd);
    return {stream.launcherEnd};
}
TErrorStream File(const std::string& path) {
    return {open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), open(path.c_str(), O_RDONLY)};
}
TErrorStream Terminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return {};
    return {open(ptsname(master), O_RDWR | O_NOCTTY), master};
}

std::string Escaped(std::string text) {
    std::string escaped;
    for (const char c : text)
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return escaped;
}

TEST(FailureNoticeTest, ANotificationGoesOutWhenStandardErrorLeadsNowhereRead) {
    testing::TTempDir scratch;
    const std::string reasons = "xdg-open found no program to open it (status 3); BROWSER is not "
                                "set; gio was not found; x-www-browser was not found";
    const struct {
        const char* what;
        TErrorStream error;
        bool notified;
        bool withNotifier = true;
        std::string program = LAUNCHER_BINARY;
        std::string address = LAUNCHER_SHIPPED_ADDRESS;
    } cases[] = {
        {"/dev/null", DevNull(), true},
        {"closed", Closed(), true},
        {"a socket, as the system log's", Socket(), true},
        {"a socket whose peer has gone", Abandoned(Socket()), true},
        {"a pipe", Pipe(), false},
        {"a pipe whose reader has gone", Abandoned(Pipe()), true},
        {"a file", File(scratch.Path().string() + "/err"), false},
        {"a terminal", Terminal(), false},
        {"/dev/null without notify-send", DevNull(), false, false},
        {"/dev/null, markup characters in the address", DevNull(), true, true,
         SPECIAL_LAUNCHER_BINARY, "http://example.com/a?q=\"x\"&b=\\y;z'$(id)`id` |&<>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeOpener fakes;
        if (c.withNotifier)
            fakes.Install("notify-send");
        auto env = fakes.Env();
        env["FAKE_OPENER_STATUS_xdg_open"] = "3";
        const std::string sentence = "could not open \"" + c.address + "\": " + reasons;

        EXPECT_EQ(RunWithStandardError(c.program, c.error.launcherEnd, env), 1);
        if (c.error.readEnd >= 0) {
            std::string written = ReadAvailable(c.error.readEnd);
            std::erase(written, '\r'); // a terminal's line end
            EXPECT_EQ(written, sentence + "\n");
        }
        std::vector<std::string> expectedRuns = {"xdg-open"};
        if (c.notified)
            expectedRuns.push_back("notify-send");
        EXPECT_EQ(fakes.Names(), expectedRuns);
        if (c.notified) {
            std::string expected;
            for (const std::string& argument :
                 {"--app-name=" + std::string(ProductName()), std::string("--urgency=critical"),
                  std::string("--"), std::string(ProductName()), Escaped(sentence)})
                expected.append(argument).push_back('\0');
            EXPECT_EQ(fakes.ArgsOf("notify-send"), expected);
            fakes.ExpectStartedClean("notify-send");
        }
        for (const int fd : {c.error.launcherEnd, c.error.readEnd})
            if (fd >= 0)
                close(fd);
    }
}

} // namespace
} // namespace launcher
