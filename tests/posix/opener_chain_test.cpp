// The built launcher through the chain of openers, each a recording fake on
// a private PATH: which ones run, in which order, with what, and the line
// when none could hand the address off.
#include "opener_fixture.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace launcher {
namespace {

using testing::RunProcess;
using testing::TFakeOpener;
using testing::TProcessOptions;

// The launcher is run without arguments, so this has to be the address the binary opens on its
// own; the expected arguments and the failure line are built from it.
const std::string kAddress = LAUNCHER_SHIPPED_ADDRESS;

// The arguments as the fake records them: each ended by a zero byte.
std::string Recorded(const std::vector<std::string>& arguments) {
    std::string record;
    // The zero byte after each argument keeps its boundaries visible: {"open", "x"} gives
    // "open\0x\0", while a single "open x" would give "open x\0". An empty list gives an empty
    // record.
    for (const auto& argument : arguments)
        record.append(argument).push_back('\0');
    return record;
}

// Runs the launcher once per row with its own set of fakes, then compares the runs, their
// arguments, the exit status and both output streams. Statuses 3 and 4 of xdg-open let the chain
// go on; 1 and 2 end it, even with other openers installed.
TEST(OpenerChainTest, EachOpenerIsTriedOnlyWhenTheOneBeforeCouldNotHandItOff) {
    // Shared by the rows and outlives them, so one check after the loop covers every run.
    testing::TTempDir canary;
    const std::string marker = canary.Path().string() + "/ran";
    const struct {
        const char* what;
        // xdg-open must not be listed: TFakeOpener's constructor has already linked it, and
        // creating the same symlink twice throws.
        std::vector<std::string> installed; // fakes on PATH besides xdg-open
        bool withoutXdgOpen;
        std::map<std::string, std::string> statuses; // exit status of a fake, by name
        // Nothing leaves BROWSER unset and "" sets it to empty; the launcher is expected to report
        // both as "BROWSER is not set".
        std::optional<std::string> browser;          // BROWSER; '@' stands for the fakes' dir
        // Compared whole, so an extra run, a missing one or a different order fails the row.
        std::vector<std::string> expectedRuns;
        // Only the names given here are checked; a row may leave out an opener whose arguments
        // another row covers.
        std::map<std::string, std::vector<std::string>> expectedArgs;
        // Empty means the row expects success: exit status 0 and nothing on standard error.
        std::string failure = {}; // the reasons when nothing handed it off
    } cases[] = {
        {"xdg-open hands it off",
         {"gio", "x-www-browser", "browser"},
         false,
         {},
         "@/browser",
         {"xdg-open"},
         {{"xdg-open", {kAddress}}}},
        {"xdg-open missing",
         {"gio"},
         true,
         {},
         std::nullopt,
         {"gio"},
         {{"gio", {"open", kAddress}}}},
        {"xdg-open finds no program (status 3)",
         {"browser"},
         false,
         {{"xdg-open", "3"}},
         "@/browser",
         {"xdg-open", "browser"},
         {{"browser", {kAddress}}}},
        {"xdg-open fails to open it (status 4)",
         {"gio"},
         false,
         {{"xdg-open", "4"}},
         std::nullopt,
         {"xdg-open", "gio"},
         {{"gio", {"open", kAddress}}}},
        {"xdg-open refuses the address (status 1)",
         {"gio", "x-www-browser", "browser"},
         false,
         {{"xdg-open", "1"}},
         "@/browser",
         {"xdg-open"},
         {},
         "xdg-open did not accept the address (status 1)"},
        {"xdg-open finds no such file (status 2)",
         {"gio", "x-www-browser", "browser"},
         false,
         {{"xdg-open", "2"}},
         "@/browser",
         {"xdg-open"},
         {},
         "xdg-open found no such file (status 2)"},
        {"BROWSER with %s",
         {"browser"},
         true,
         {},
         "@/browser --new-tab=%s --x",
         {"browser"},
         {{"browser", {"--new-tab=" + kAddress, "--x"}}}},
        {"BROWSER without %s, found on PATH",
         {"browser"},
         true,
         {},
         "browser  --private ",
         {"browser"},
         {{"browser", {"--private", kAddress}}}},
        {"BROWSER's first entry missing",
         {"browser"},
         true,
         {},
         "@/no-such-browser %s:browser",
         {"browser"},
         {{"browser", {kAddress}}}},
        {"BROWSER's first entry hands it off",
         {"first", "browser"},
         true,
         {},
         "first:browser",
         {"first"},
         {{"first", {kAddress}}}},
        {"BROWSER's first entry fails",
         {"first", "browser"},
         true,
         {{"first", "1"}},
         "first::browser",
         {"first", "browser"},
         {{"first", {kAddress}}, {"browser", {kAddress}}}},
        {"shell metacharacters in BROWSER",
         {"browser"},
         true,
         {},
         "@/browser ;touch${IFS}" + marker + " $(touch " + marker + ") `id` |&>out '\"%s\"' \\",
         {"browser"},
         {{"browser",
           {";touch${IFS}" + marker, "$(touch", marker + ")", "`id`", "|&>out",
            "'\"" + kAddress + "\"'", "\\"}}}},
        {"gio",
         {"gio", "x-www-browser"},
         true,
         {},
         std::nullopt,
         {"gio"},
         {{"gio", {"open", kAddress}}}},
        {"x-www-browser",
         {"x-www-browser"},
         true,
         {},
         "",
         {"x-www-browser"},
         {{"x-www-browser", {kAddress}}}},
        {"every opener fails",
         {"browser", "gio", "x-www-browser"},
         false,
         {{"xdg-open", "3"}, {"browser", "7"}, {"gio", "2"}, {"x-www-browser", "1"}},
         "./relative %s:browser:/nonexistent/browser",
         {"xdg-open", "browser", "gio", "x-www-browser"},
         {{"browser", {kAddress}}, {"gio", {"open", kAddress}}, {"x-www-browser", {kAddress}}},
         "xdg-open found no program to open it (status 3); BROWSER's ./relative was not "
         "found; BROWSER's browser failed (status 7); BROWSER's /nonexistent/browser was not "
         "found; gio "
         "failed (status 2); x-www-browser failed (status 1)"},
        {"no opener at all",
         {},
         true,
         {},
         std::nullopt,
         {},
         {},
         "xdg-open was not found; BROWSER is not set; gio was not found; x-www-browser was not "
         "found"},
        {"BROWSER empty",
         {},
         true,
         {},
         "",
         {},
         {},
         "xdg-open was not found; BROWSER is not set; gio was not found; x-www-browser was not "
         "found"},
        {"BROWSER without a command",
         {},
         true,
         {},
         " : ",
         {},
         {},
         "xdg-open was not found; BROWSER holds no command; gio was not found; x-www-browser "
         "was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record directory for each row, so that runs of an earlier row cannot show up in
        // Names().
        TFakeOpener fakes;
        if (c.withoutXdgOpen)
            std::filesystem::remove(fakes.FakePath("xdg-open"));
        for (const auto& name : c.installed)
            fakes.Install(name);
        // A working directory other than "/", since ExpectStartedClean looks for "/" and would
        // prove nothing if the launcher had started there.
        testing::TTempDir elsewhere;
        TProcessOptions options;
        options.workingDir = elsewhere.Path().string();
        options.env = fakes.Env();
        // Present but empty: no library is loaded, yet the check that the opener sees no
        // LD_PRELOAD has something to find if the variable is passed on.
        options.env["LD_PRELOAD"] = "";
        for (const auto& [name, status] : c.statuses) {
            // The fakes take their status from a variable whose name has "_" for "-":
            // {"x-www-browser", "1"} becomes FAKE_OPENER_STATUS_x_www_browser=1.
            std::string variable = "FAKE_OPENER_STATUS_" + name;
            std::replace(variable.begin(), variable.end(), '-', '_');
            options.env[variable] = status;
        }
        // Tests for a value, not for text, so "" still reaches the environment. Without a value,
        // the unset entry from Env() stays.
        if (c.browser) {
            std::string browser = *c.browser;
            // Replaces each "@", so "@/no-such-browser %s:browser" names a path in the fakes'
            // directory first and a bare name for the PATH search second.
            for (std::size_t at; (at = browser.find('@')) != std::string::npos;)
                browser.replace(at, 1, fakes.BinDir());
            options.env["BROWSER"] = browser;
        }

        // The records are read right after this without waiting, so the openers must have finished
        // writing them by the time the launcher exits.
        const auto result = RunProcess({LAUNCHER_BINARY}, options);
        EXPECT_EQ(fakes.Names(), c.expectedRuns);
        for (const auto& [name, arguments] : c.expectedArgs)
            EXPECT_EQ(fakes.ArgsOf(name), Recorded(arguments)) << name;
        // Goes by the runs recorded, not the ones expected, so openers that failed before the next
        // was tried are checked too.
        for (const auto& name : fakes.Names())
            fakes.ExpectStartedClean(name);
        if (c.failure.empty()) {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.exitStatus, 1);
            // The whole of standard error is compared: one line with the address in quotes, then
            // the reasons in the order the openers were tried.
            EXPECT_EQ(result.err, "could not open \"" + kAddress + "\": " + c.failure + "\n");
        }
        EXPECT_EQ(result.out, "");
    }
    // The fixture links a real touch into the private PATH, so a shell reading the metacharacter
    // row's BROWSER could have created the marker.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "BROWSER went through a shell";
}

} // namespace
} // namespace launcher
