// Feeds arbitrary 16-bit texts to the path and address operations and
// checks properties that every input must keep; a broken property aborts,
// which the fuzzer reports as a finding.
//
// Input layout: byte 0 chooses the working directory (its kind, spelling
// and drive name); the bytes after it are little-endian 16-bit code units,
// split at the unit 0xFFFF into the text under test and the material for the
// working directory's segments. fuzz/make_corpus.sh writes seeds this way.
#include "filesystem/file_kind.h"
#include "filesystem/path.h"
#include "filesystem/working_dir.h"
#include "support/path_reference.h"
#include "support/recording_driver.h"
#include "system/file_url.h"
#include "system/open_url.h"
#include "system/opener_address_posix.h"
#include "system/system_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

constexpr char16_t kSeparatorUnit = 0xFFFF;

struct TFuzzInput {
    std::uint8_t choice = 0;
    Text subject;
    Text material;
};

TFuzzInput Decode(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input;
    if (size == 0)
        return input;
    input.choice = data[0];
    Text* target = &input.subject;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == kSeparatorUnit && target == &input.subject)
            target = &input.material;
        else
            target->push_back(unit);
    }
    return input;
}

std::string Show(TextView text) {
    std::string shown = "\"";
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
            shown.push_back(static_cast<char>(unit));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            shown += escape;
        }
    }
    return shown + "\"";
}

struct TFuzzState {
    std::filesystem::path startDir;
    std::filesystem::path playground; // the working directory for addresses
    testing::TRecordingDriver* recorder = nullptr;
    TSystemDriver* platformDriver = nullptr;
    const TFuzzInput* input = nullptr;
};

TFuzzState& State() {
    static TFuzzState state;
    return state;
}

// Reports the broken property with the input that broke it and aborts.
void Require(bool holds, const char* property, std::initializer_list<TextView> values = {}) {
    if (holds)
        return;
    auto& state = State();
    // Back to where the fuzzer was started, so that its crash file lands
    // where it was asked to.
    if (chdir(state.startDir.c_str()) != 0)
        std::perror("chdir");
    std::fprintf(stderr, "\nproperty broken: %s\n  choice: %u\n  subject: %s\n  material: %s\n",
                 property, static_cast<unsigned>(state.input->choice),
                 Show(state.input->subject).c_str(), Show(state.input->material).c_str());
    for (const TextView value : values)
        std::fprintf(stderr, "  value: %s\n", Show(value).c_str());
    std::abort();
}

std::vector<Text> Split(TextView text, TextView separators) {
    std::vector<Text> parts(1);
    for (const char16_t unit : text) {
        if (separators.find(unit) != TextView::npos)
            parts.emplace_back();
        else
            parts.back().push_back(unit);
    }
    return parts;
}

// A working directory of the kind an operating system reports: absolute,
// with no empty, "." or ".." segment. Choice 3 of the kind takes the
// material as it stands instead, for the comparison with the reference.
struct TWorkingDirChoice {
    Text reported;
    bool wellFormed;
};

TWorkingDirChoice ChooseWorkingDir(std::uint8_t choice, TextView material) {
    const int kind = choice & 3;
    if (kind == 3)
        return {Text(material), false};
    const Text separator = (choice & 4) ? u"\\" : u"/";
    static const Text kDriveNames[] = {u"C", u"", u"z9", u"\u0130"};
    std::vector<Text> segments;
    for (auto& part : Split(material, u"/\\"))
        if (!part.empty() && part != u"." && part != u"..")
            segments.push_back(std::move(part));

    Text reported;
    if (kind == 0) {
        reported = kDriveNames[(choice >> 3) & 3] + u":" + separator;
    } else if (kind == 1) {
        const Text host = segments.empty() ? Text(u"host") : segments.front();
        if (!segments.empty())
            segments.erase(segments.begin());
        reported = separator + separator + host + separator;
    } else {
        reported = u"/";
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            reported += kind == 2 ? Text(u"/") : separator;
        reported += segments[i];
    }
    return {reported, true};
}

void CheckCleanAndRoot(const Text& subject) {
    Text cleaned = subject;
    CleanPath(cleaned, false);
    Require(cleaned == testing::ReferenceClean(subject), "CleanPath follows the rules step by step",
            {cleaned, testing::ReferenceClean(subject)});
    Require(cleaned.find(u'\\') == Text::npos, "CleanPath leaves no backslash", {cleaned});
    Text again = cleaned;
    CleanPath(again, false);
    Require(again == cleaned, "CleanPath is idempotent", {cleaned, again});

    Text trimmed = subject;
    CleanPath(trimmed, true);
    Require(trimmed == cleaned || (trimmed + u"/" == cleaned && !IsRootPath(cleaned)),
            "CleanPath with trimDir removes at most one final \"/\" of a non-root", {trimmed});

    for (const TextView path : {TextView(subject), TextView(cleaned)}) {
        const Text root = PathRoot(path);
        Require(root == testing::ReferenceRoot(path), "PathRoot follows the rules step by step",
                {path, root, testing::ReferenceRoot(path)});
        Require(StartsWith(path, root), "a root is a prefix of its path", {path, root});
        if (!root.empty()) {
            Require(EndsWith(root, u"/"), "a root ends with \"/\"", {root});
            Require(PathRoot(root) == root && IsRootPath(root), "a root is its own root", {root});
        }
    }
}

void CheckResolve(const Text& subject, const TWorkingDirChoice& workingDir) {
    const TextView reported = workingDir.reported;
    const Text resolved = ResolvePath(subject, reported);
    const Text reference = testing::ReferenceResolve(subject, reported);
    Require(resolved == reference, "ResolvePath agrees with the rules step by step",
            {reported, resolved, reference});
    if (!workingDir.wellFormed)
        return;

    const Text root = PathRoot(resolved);
    Require(!root.empty(), "a resolved path has a root", {reported, resolved});
    Require(resolved.find(u'\\') == Text::npos, "a resolved path has no backslash", {resolved});
    for (const Text& segment : Split(TextView(resolved).substr(root.size()), u"/"))
        Require(resolved == root || (!segment.empty() && segment != u"." && segment != u".."),
                "no empty, \".\" or \"..\" segment after the root", {reported, resolved});

    Text cleanedSubject = subject;
    CleanPath(cleanedSubject, false);
    const Text workingRoot = PathRoot(WorkingDirFrom(reported));
    if (PathRoot(cleanedSubject).empty())
        Require(root == workingRoot, "a relative path keeps the working directory's root",
                {reported, resolved});

    // The one exception to a fixed point: "\x" keeps the root "/" where
    // "/x" would take the drive of a drive working directory.
    const Text again = ResolvePath(resolved, reported);
    if (root == u"/" && IsDriveRoot(workingRoot)) {
        Require(StartsWith(subject, u"\\") && !StartsWith(cleanedSubject, u"//"),
                "only a single leading backslash escapes the working directory's drive",
                {reported, resolved});
        Require(again == CurrentDriveFrom(reported) + u":" + resolved,
                "resolving \"\\x\" again puts it on the drive", {reported, resolved, again});
    } else {
        Require(again == resolved, "a resolved path resolves to itself",
                {reported, resolved, again});
    }
}

// True when every unit is 1..255, so that a byte string holds the text as
// it stands.
bool BytesCanCarry(TextView text) {
    for (const char16_t unit : text)
        if (unit == 0 || unit > 0xFF)
            return false;
    return true;
}

// What is at `path`, asked independently of PathKind: a text that an 8-bit
// call would see differently is nothing, whatever its bytes would name.
int KindOnDisk(TextView path) {
    Text cleaned(path);
    CleanPath(cleaned, false);
    if (!BytesCanCarry(cleaned) || cleaned.find_first_of(u"<>") != Text::npos)
        return kNothingThere;
    const std::string bytes(cleaned.begin(), cleaned.end());
    struct stat info {};
    if (stat(bytes.c_str(), &info) != 0)
        return kNothingThere;
    return S_ISREG(info.st_mode)   ? kRegularFile
           : S_ISDIR(info.st_mode) ? kDirectory
                                   : kNothingThere;
}

// The number of stat calls so far, from any code linked into the fuzzer.
unsigned long long& StatCalls() {
    static unsigned long long calls = 0;
    return calls;
}

void CheckAddress(const Text& subject) {
    auto& state = State();
    auto statCalls = StatCalls();
    const int kind = PathKind(subject);
    if (!BytesCanCarry(subject) || subject.find_first_of(u"<>") != Text::npos)
        Require(StatCalls() == statCalls, "PathKind never asks the disk about such a text",
                {subject});
    Require(kind == KindOnDisk(subject), "PathKind sees what is on the disk", {subject});

    const auto hash = subject.find(u'#');
    const TextView cut = TextView(subject).substr(0, hash);
    const TextView anchor = hash == Text::npos ? TextView() : TextView(subject).substr(hash);
    const Text resolved = AbsolutePath(cut);

    state.recorder->addresses.clear();
    state.recorder->opened.clear();
    statCalls = StatCalls();
    Require(OpenURL(subject) == 1, "OpenURL returns the driver's verdict");
    const bool looked = StatCalls() != statCalls;
    Require(state.recorder->addresses.size() == 1, "OpenURL calls the driver once");
    const Text& address = state.recorder->addresses.front();
    const TOpenAddress& opened = state.recorder->opened.front();
    Require(!StartsWith(address, u"-"), "an address never begins with \"-\"", {address});

    const Text scheme = LowerCase(Slice(subject, 0, 6));
    if (StartsWith(scheme, u"http:") || StartsWith(scheme, u"file:") || scheme == u"https:") {
        Require(address == subject, "a web or file address goes on unchanged", {address});
        const bool isFile = StartsWith(scheme, u"file:");
        Require(opened.IsFile() == isFile, "a file address is of the file kind", {address});
        if (isFile) {
            const std::size_t cut = std::min(subject.find(u'#'), subject.size());
            Require(opened.Path() == TextView(subject).substr(5, cut - 5) &&
                        opened.Anchor() == TextView(subject).substr(cut),
                    "a file address's path ends at its first \"#\", where its anchor begins",
                    {address});
        }
        Require(!looked, "a web or file address is not looked up on the disk", {address});
    } else {
        if (!BytesCanCarry(resolved))
            Require(!looked, "OpenURL never asks the disk about such a path", {resolved});
        if (KindOnDisk(resolved) != kNothingThere) {
            Require(address == u"file:" + EscapeFileAddressPath(resolved) + Text(anchor),
                    "something on the disk becomes a file address, its path escaped",
                    {resolved, address});
            Require(opened.IsFile() && opened.Path() == EscapeFileAddressPath(resolved) &&
                        opened.Anchor() == anchor,
                    "a file address carries its escaped path and its anchor", {address});
        } else {
            Require(!opened.IsFile(), "a name not found is a web address", {address});
            Require(address == u"http:" + subject, "anything else becomes \"http:\" + the text",
                    {resolved, address});
        }
    }

    // The platform driver, with no opener on PATH and no BROWSER, starts
    // nothing: it refuses what no byte string can carry before it looks for
    // an opener, and misses every opener for the rest.
    TSystemDriver& driver = *state.platformDriver;
    statCalls = StatCalls();
    Require(driver.OpenURL(opened) == 0, "nothing is handed off without an opener", {address});
    const Text& reason = driver.FailureReason();
    if (BytesCanCarry(address)) {
        // xdg-open is not tried for a file whose path, as the opener gets
        // it, holds a "\", raw or written "%5C". An absolute path reaches it
        // as it stands; a relative one is first resolved against the working
        // directory, which cleans a raw "\" into "/" and lets a ".." take an
        // escaped one away with its segment.
        bool backslash = false;
        if (LowerCase(Slice(address, 0, 5)) == u"file:") {
            const long long hash = Find(address, u"#");
            Text path = Slice(address, 5, hash < 0 ? static_cast<long long>(address.size()) : hash);
            if (!StartsWith(path, u"/"))
                path = testing::ReferenceResolve(
                    EscapeFileAddressPath(state.playground.u16string()) + u"/" + path, u"/");
            backslash = Find(LowerCase(path), u"%5c") >= 0 || Find(path, u"\\") >= 0;
        }
        const Text first = backslash ? u"xdg-open was not tried, since it may read the \\ in the "
                                       u"path as another character"
                                     : u"xdg-open was not found";
        Require(reason == first + u"; BROWSER is not set; gio was not found; "
                                  u"x-www-browser was not found",
                "the driver misses every opener", {address, reason});
    } else {
        Require(Find(reason, u"cannot be passed on as a byte") >= 0,
                "the driver refuses what no byte string can carry", {address, reason});
        Require(StatCalls() == statCalls, "the driver refuses before it looks for anything",
                {address});
    }
}

bool IsUnreservedOrSlash(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/").find(c) != std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

// Decodes every "%XX" of `text`; a "%" that starts no escape stays.
std::string Decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
            IsHexDigit(text[i + 2])) {
            decoded.push_back(
                static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

void CheckFileUrl(const Text& subject) {
    // A path written into a file address reads back as itself, and holds no
    // "#" that could be taken for the anchor.
    const Text escaped = EscapeFileAddressPath(subject);
    Require(Find(escaped, u"#") < 0, "an escaped path holds no \"#\"", {subject, escaped});
    if (const auto escapedBytes = ToBytes(escaped); escapedBytes && ToBytes(subject))
        Require(Decoded(*escapedBytes) == *ToBytes(subject), "an escaped path decodes to itself",
                {subject, escaped});

    const auto rest = ToBytes(subject);
    if (!rest)
        return;
    // The path of "file:" + the text ends at its first "#".
    const TOpenAddress opened = BuildOpenAddress(u"file:" + subject);
    const std::size_t pathLength = opened.Path().size();
    Require(opened.IsFile() && pathLength == std::min(rest->find('#'), rest->size()),
            "the path ends at the first \"#\"", {FromBytes(rest->substr(0, pathLength))});
    if (rest->starts_with("//"))
        return;

    const std::string path(rest->substr(0, pathLength));
    const std::string anchor(rest->substr(pathLength));
    const std::string url(FileUrlFromPath(path, anchor));
    Require(url.starts_with("file://"), "a file URL starts with \"file://\"", {FromBytes(url)});
    Require(url.ends_with(anchor), "the anchor is kept", {FromBytes(url)});

    // Only escapes, unreserved characters and "/" stay unescaped, and
    // decoding gives what the address meant: its path with its own escapes
    // decoded, with a leading "/".
    const std::string encoded = url.substr(7, url.size() - 7 - anchor.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            Require(i + 2 < encoded.size() && IsHexDigit(encoded[i + 1]) &&
                        IsHexDigit(encoded[i + 2]),
                    "\"%\" starts a two-digit escape", {FromBytes(url)});
            i += 2;
        } else {
            Require(IsUnreservedOrSlash(encoded[i]),
                    "only unreserved characters and \"/\" stay unescaped", {FromBytes(url)});
        }
    }
    const std::string meant = Decoded(path);
    Require(Decoded(encoded) == (path.starts_with('/') ? meant : "/" + meant),
            "the escapes decode to the path", {FromBytes(url), FromBytes(Decoded(encoded))});
}

void MakePlayground(const std::filesystem::path& dir) {
    for (const char* name :
         {"a", "readme.txt", "read me.txt", "caf\xE9", "docs/a.zip", "-x", "50%41/x"}) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << "x";
    }
    std::filesystem::create_directories(dir / "d/e");
    std::filesystem::create_directories(dir / "empty-bin");
    std::filesystem::create_symlink("readme.txt", dir / "link");
    std::filesystem::create_symlink("missing", dir / "dangling");
    mkfifo((dir / "fifo").c_str(), 0600);
}

} // namespace
} // namespace launcher

// The fuzzer is linked with --wrap=stat: every stat call of the libraries
// comes through here, so that the checks see what reaches the disk.
extern "C" int __real_stat(const char* path, struct stat* info);
extern "C" int __wrap_stat(const char* path, struct stat* info) {
    ++launcher::StatCalls();
    return __real_stat(path, info);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace launcher;
    auto& state = State();
    state.startDir = std::filesystem::current_path();
    char pattern[] = "/tmp/launcher-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    state.playground = std::filesystem::canonical(pattern);
    MakePlayground(state.playground);
    std::atexit([] { std::filesystem::remove_all(State().playground); });

    // The platform driver searches this empty directory for its opener.
    setenv("PATH", (state.playground / "empty-bin").c_str(), 1);
    unsetenv("BROWSER");
    state.platformDriver = &PlatformSystemDriver();
    state.recorder = &testing::InstallRecordingDriver();

    // Without the wrapper in the way the stat checks would pass for nothing.
    const auto statCalls = StatCalls();
    if (PathKind((state.playground / "readme.txt").u16string()) != kRegularFile ||
        StatCalls() == statCalls) {
        std::fprintf(stderr, "PathKind's stat calls do not reach the fuzzer's wrapper\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    auto& state = State();
    const TFuzzInput input = Decode(data, size);
    state.input = &input;

    CheckCleanAndRoot(input.subject);
    CheckResolve(input.subject, ChooseWorkingDir(input.choice, input.material));
    CheckFileUrl(input.subject);

    // Between inputs the fuzzer's own working directory is current, so that
    // what it writes lands where it was asked to.
    if (chdir(state.playground.c_str()) != 0)
        return 0;
    CheckAddress(input.subject);
    if (chdir(state.startDir.c_str()) != 0)
        std::abort();
    return 0;
}
