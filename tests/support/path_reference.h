// The path rules written out a second time, step by step and with no
// shortcut, for tests and the fuzzer to compare the path library against.
// Nothing here calls the library's own path functions: a fault in a root or
// cleaning rule there must not move the reference with it.
#pragma once

#include "runtime/text.h"

#include <cstddef>

namespace launcher::testing {

struct TReferenceRoot {
    Text text;          // empty for a relative path
    bool drive = false; // a root of the drive kind, "C:/" or ":/"
};

// The root, by the first rule that applies:
//   1. "//" + text up to the next "/", that "/" included (a share); empty
//      when no "/" follows;
//   2. a first "/" directly after the first ":": the text up to that "/"
//      (a drive);
//   3. a leading "/";
//   4. nothing: the path is relative.
inline TReferenceRoot ReferenceRootOf(TextView path) {
    constexpr auto npos = TextView::npos;
    if (path.size() >= 2 && path[0] == u'/' && path[1] == u'/') {
        const auto next = path.find(u'/', 2);
        return {next == npos ? Text() : Text(path.substr(0, next + 1)), false};
    }
    const auto firstColon = path.find(u':');
    const auto firstSlash = path.find(u'/');
    if (firstColon != npos && firstSlash == firstColon + 1)
        return {Text(path.substr(0, firstSlash + 1)), true};
    if (firstSlash == 0)
        return {Text(u"/"), false};
    return {};
}

inline Text ReferenceRoot(TextView path) { return ReferenceRootOf(path).text; }

// Every "\" turned into "/"; a share's host gets its "/", and a first ":"
// that is not part of a "::" gets a "/" after it unless a "/" already
// stands there or before it. No final "/" is trimmed.
inline Text ReferenceClean(TextView path) {
    constexpr auto npos = TextView::npos;
    Text cleaned;
    for (const char16_t unit : path)
        cleaned.push_back(unit == u'\\' ? u'/' : unit);
    if (cleaned.size() >= 2 && cleaned[0] == u'/' && cleaned[1] == u'/') {
        if (cleaned.find(u'/', 2) == npos)
            cleaned.push_back(u'/');
        return cleaned;
    }
    const auto colon = cleaned.find(u':');
    if (colon == npos || (colon + 1 < cleaned.size() && cleaned[colon + 1] == u':'))
        return cleaned;
    const auto slash = cleaned.find(u'/');
    if (slash == npos || slash > colon + 1)
        cleaned.insert(colon + 1, 1, u'/');
    return cleaned;
}

// `path` resolved against the working directory the system reports as
// `reportedWorkingDir`: a single leading "/" first takes the drive of a
// working directory that has a drive root; then each segment is taken off
// the front of the rest, and ".." cuts the result back to its last "/" but
// never into the result's own root, asked for afresh each time.
inline Text ReferenceResolve(TextView path, TextView reportedWorkingDir) {
    const Text workingDir = ReferenceClean(reportedWorkingDir);
    Text rest(path);
    const bool singleSlash =
        !rest.empty() && rest[0] == u'/' && (rest.size() < 2 || rest[1] != u'/');
    if (singleSlash && ReferenceRootOf(workingDir).drive) {
        const Text drive(Part(reportedWorkingDir, 0, reportedWorkingDir.find(u':')));
        rest = drive + u":" + rest;
    }
    rest = ReferenceClean(rest);

    Text result = ReferenceRoot(rest);
    if (result.empty())
        result = workingDir;
    else
        rest.erase(0, result.size());

    rest.push_back(u'/');
    while (!rest.empty()) {
        const auto slash = rest.find(u'/');
        const Text segment = rest.substr(0, slash);
        rest.erase(0, slash + 1);
        if (segment.empty() || segment == u".")
            continue;
        if (segment == u"..") {
            const auto lastSlash = result.rfind(u'/');
            const Text parent = lastSlash == Text::npos ? Text() : result.substr(0, lastSlash);
            const Text ownRoot = ReferenceRoot(result);
            result = parent.size() < ownRoot.size() ? ownRoot : parent;
        } else {
            if (result.empty() || result.back() != u'/')
                result.push_back(u'/');
            result.append(segment);
        }
    }
    return result;
}

} // namespace launcher::testing
