/*
 * Checks the path functions on tables of literal inputs and expected texts: cleaning comes first,
 * then the root of a cleaned path, then resolution against a working directory. Working
 * directories are passed in as text, so drive, share and POSIX cases sit side by side in one
 * table. The table tests also feed results back in, since a cleaned or resolved path should come
 * through a second pass unchanged. A last test guards the running time on very long input.
 */
#include "filesystem/path.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

// Both sides of a comparison go through this, so the table's char16_t pointers are compared by
// content, not by address, and failures print as text.
std::string Show(TextView text) { return std::string(ToDisplayBytes(text)); }

// One row checks two separate cleanings of `input`. For "C:\games\" they give "C:/games/" and,
// trimmed, "C:/games"; the root "C:/" belongs to the untrimmed one.
struct TCleanCase {
    const char16_t* input;
    const char16_t* cleaned;
    const char16_t* trimmed; // CleanPath with trimDir
    const char16_t* root;    // PathRoot of the cleaned path
    bool isRoot;             // IsRootPath of the cleaned path
};

// Cleaning turns "\" into "/" and closes a bare drive or host with a slash, but leaves doubled
// slashes inside a path, as in "/a//b/". Trimming drops a final slash unless it belongs to the
// root, so "C:/" and "//host/" keep theirs. "//" counts as a share with an empty host, hence
// "///".
TEST(PathTest, CleanRootAndIsRootTable) {
    const TCleanCase cases[] = {
        // input               cleaned              trimmed              root         isRoot
        {u"", u"", u"", u"", false},
        {u"C:", u"C:/", u"C:/", u"C:/", true},
        {u"C:dir", u"C:/dir", u"C:/dir", u"C:/", false},
        {u"C:dir/x", u"C:/dir/x", u"C:/dir/x", u"C:/", false},
        {u"C:\\games\\", u"C:/games/", u"C:/games", u"C:/", false},
        {u"C:/", u"C:/", u"C:/", u"C:/", true},
        {u":/x", u":/x", u":/x", u":/", false},
        {u"name::rest", u"name::rest", u"name::rest", u"", false},
        {u"a/b:/c", u"a/b:/c", u"a/b:/c", u"", false},
        {u"a:b:/c", u"a:/b:/c", u"a:/b:/c", u"a:/", false},
        // A ":" before the one that precedes the first "/": no drive.
        {u"::/x", u"::/x", u"::/x", u"", false},
        {u"C::/x", u"C::/x", u"C::/x", u"", false},
        {u"a::b:/c", u"a::b:/c", u"a::b:/c", u"", false},
        {u"\\\\host\\share\\x", u"//host/share/x", u"//host/share/x", u"//host/", false},
        {u"//host", u"//host/", u"//host/", u"//host/", true},
        {u"//host/", u"//host/", u"//host/", u"//host/", true},
        {u"//", u"///", u"///", u"///", true},
        {u"/", u"/", u"/", u"/", true},
        {u"\\x\\", u"/x/", u"/x", u"/", false},
        {u"/a//b/", u"/a//b/", u"/a//b", u"/", false},
        {u"docs/a.zip", u"docs/a.zip", u"docs/a.zip", u"", false},
        {u"docs/", u"docs/", u"docs", u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: \"" + Show(c.input) + "\"");
        // CleanPath changes its argument in place, so each variant starts from its own copy.
        Text cleaned = c.input;
        CleanPath(cleaned, false);
        EXPECT_EQ(Show(cleaned), Show(c.cleaned));
        Text trimmed = c.input;
        CleanPath(trimmed, true);
        EXPECT_EQ(Show(trimmed), Show(c.trimmed));
        EXPECT_EQ(Show(PathRoot(cleaned)), Show(c.root));
        EXPECT_EQ(IsRootPath(cleaned), c.isRoot);
        Text again = cleaned;
        CleanPath(again, false);
        EXPECT_EQ(Show(again), Show(cleaned)) << "cleaning is not idempotent";
    }
}

// PathRoot recognises a root only in its cleaned form. "a:b:/c" has none here, while its cleaned
// form "a:/b:/c" in the table above has "a:/".
TEST(PathTest, RootOfUncleanedPaths) {
    EXPECT_EQ(Show(PathRoot(u"C:x")), "");
    EXPECT_EQ(Show(PathRoot(u"//host")), "");
    EXPECT_EQ(Show(PathRoot(u"weird:name/x")), "");
    EXPECT_EQ(Show(PathRoot(u"a:b:/c")), "");
    EXPECT_FALSE(IsRootPath(u""));
}

// `resolved` ends in a slash only where it is a bare root, such as "C:/" or "//host/".
struct TResolveCase {
    const char16_t* workingDir; // as the system reports it
    const char16_t* input;
    const char16_t* resolved;
};

// A path with a root of its own ignores the working directory, except that "/x" takes the drive of
// one that has a drive. Empty and "." segments vanish, and ".." stops at the root: in
// "C:/a/../../b" the first ".." removes "a", the second finds nothing to remove, and "C:/b" is
// left.
TEST(PathTest, ResolveTable) {
    const TResolveCase cases[] = {
        // Drive working directory.
        {u"C:\\games", u"docs/a.zip", u"C:/games/docs/a.zip"},
        {u"C:\\games", u"./docs//a.zip", u"C:/games/docs/a.zip"},
        {u"C:\\games", u"", u"C:/games"},
        {u"C:\\games", u".", u"C:/games"},
        {u"C:\\games", u"..", u"C:/"},
        {u"C:\\games", u"../../..", u"C:/"},
        {u"C:\\games", u"x/../y/./z/", u"C:/games/y/z"},
        {u"C:\\", u"docs/a.zip", u"C:/docs/a.zip"},
        {u"C:\\games", u"C:/a/b/../c", u"C:/a/c"},
        {u"C:\\games", u"C:/a/b/..", u"C:/a"},
        {u"C:\\games", u"C:/a/..", u"C:/"},
        {u"C:\\games", u"C:/a/../..", u"C:/"},
        {u"C:\\games", u"C:/a/../../b", u"C:/b"},
        {u"C:\\games", u"C:", u"C:/"},
        {u"C:\\games", u"D:dir", u"D:/dir"},
        {u"C:\\games", u"D:\\a\\\\b\\", u"D:/a/b"},
        {u"C:\\games", u"/x", u"C:/x"},
        {u"C:\\games", u"/x/../..", u"C:/"},
        {u"C:\\games", u"\\x", u"/x"},
        {u"C:\\games", u"a/b:/c", u"C:/games/a/b:/c"},
        {u"C:\\games", u"::/x", u"C:/games/::/x"},
        {u"C:\\games", u"C::/x", u"C:/games/C::/x"},
        {u"C:\\games", u"a:b:/c", u"a:/b:/c"},
        // Share.
        {u"C:\\games", u"//host/a/..", u"//host/"},
        {u"C:\\games", u"\\\\host\\share\\x", u"//host/share/x"},
        {u"C:\\games", u"//host/../../x", u"//host/x"},
        {u"\\\\host\\share", u"docs", u"//host/share/docs"},
        {u"\\\\host\\share", u"../..", u"//host/"},
        {u"\\\\host\\share", u"/x", u"/x"},
        // POSIX working directory: a single "/" keeps its root.
        {u"/home/me", u"/etc/hosts", u"/etc/hosts"},
        {u"/home/me", u"docs/../a.zip", u"/home/me/a.zip"},
        {u"/home/me", u"../../../..", u"/"},
        {u"/home/me", u"//srv/x/", u"//srv/x"},
        {u"/home/me", u"a::b:/c", u"/home/me/a::b:/c"},
        {u"/home/me", u"::/x", u"/home/me/::/x"},
        {u"/", u"a", u"/a"},
        {u"/", u"", u"/"},
        // A working directory the system could not report.
        {u"", u"a/b", u"/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("working dir \"" + Show(c.workingDir) + "\", input \"" + Show(c.input) + "\"");
        const Text resolved = ResolvePath(c.input, c.workingDir);
        EXPECT_EQ(Show(resolved), Show(c.resolved));
        // "\x" keeps the root "/", which a second resolution would put on
        // the drive: the one input that resolving twice may change.
        const TextView input = c.input;
        // Two leading backslashes name a share, whose root survives a second pass, so only a
        // single one is exempt.
        const bool backslashRooted = input.starts_with(u'\\') && !input.starts_with(u"\\\\");
        if (!backslashRooted) {
            EXPECT_EQ(Show(ResolvePath(resolved, c.workingDir)), Show(resolved))
                << "resolving is not idempotent";
        }
    }
}

// A working directory taken as the system named it, as POSIX names are: its
// "\" stays part of a name, while the path's own "\" are cleaned as ever.
TEST(PathTest, ResolvingInAWorkingDirectoryThatKeepsItsBackslashes) {
    // "AC\DC" counts as one segment, so ".." removes it whole and leaves "/srv".
    const struct {
        const char16_t* workingDir;
        const char16_t* input;
        const char16_t* resolved;
    } cases[] = {
        {u"/srv/AC\\DC", u"docs\\a.zip", u"/srv/AC\\DC/docs/a.zip"},
        {u"/srv/AC\\DC", u"", u"/srv/AC\\DC"},
        {u"/srv/AC\\DC/x", u"..", u"/srv/AC\\DC"},
        {u"/srv/AC\\DC", u"..", u"/srv"},
        {u"/back\\nslash", u"/etc/hosts", u"/etc/hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("working dir \"" + Show(c.workingDir) + "\", input \"" + Show(c.input) + "\"");
        // The drive is a separate argument here; empty means that "/etc/hosts" keeps its plain "/"
        // root.
        EXPECT_EQ(Show(ResolvePathIn(c.input, c.workingDir, u"")), Show(c.resolved));
    }
    // As the system reports it on Windows: cleaned, like the path.
    EXPECT_EQ(Show(ResolvePathIn(u"docs", WorkingDirFrom(u"C:\\AC\\DC"), u"C")), "C:/AC/DC/docs");
    // Only the drive is put before "/x"; the directory "AC" plays no part.
    EXPECT_EQ(Show(ResolvePathIn(u"/x", u"C:/AC", u"C")), "C:/x");
}

TEST(PathTest, WorkingDirAndDriveFromTheReportedText) {
    // The drive comes back without its colon, and empty when the directory has none.
    EXPECT_EQ(Show(WorkingDirFrom(u"C:\\games")), "C:/games");
    EXPECT_EQ(Show(CurrentDriveFrom(u"C:\\games")), "C");
    EXPECT_EQ(Show(CurrentDriveFrom(u"/home/me")), "");
    EXPECT_TRUE(IsDriveRoot(u"C:/"));
    // An empty drive name still makes a drive root, in line with the ":/x" row of the cleaning
    // table.
    EXPECT_TRUE(IsDriveRoot(u":/"));
    EXPECT_FALSE(IsDriveRoot(u"/"));
    EXPECT_FALSE(IsDriveRoot(u"//host/"));
}

TEST(PathTest, ResolvingStaysLinearOnHugeInputs) {
    // A quadratic resolution of 200k segments would take minutes; this is a
    // hang guard, not a timing.
    Text input;
    for (int i = 0; i < 100000; ++i)
        input.append(u"segment/");
    // One ".." more than there are segments: 100000 undo the input's own, and the last removes
    // "games", leaving the root.
    for (int i = 0; i < 100001; ++i)
        input.append(u"../");
    EXPECT_EQ(Show(ResolvePath(input, u"C:\\games")), "C:/");
}

} // namespace
} // namespace launcher
