// Finding the program an opener's command names.
#pragma once

#include "runtime/text.h"

namespace launcher {

// The full path of the first executable `name` in a directory of PATH, or
// the empty string. Relative and empty PATH entries are skipped: the
// launcher runs in its own directory, where a file of that name must not be
// taken for the opener.
Bytes FindOnPath(BytesView name);

// `program` itself when it is an absolute path to an executable file, the
// result of FindOnPath when it is a bare name, and otherwise (a relative
// path, or nothing executable there) the empty string.
Bytes FindProgram(BytesView program);

} // namespace launcher
