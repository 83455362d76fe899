#include "runtime/library_search.h"

namespace launcher {

// The dynamic loader searches neither the program's folder nor the working
// directory unless the program asks it to, and the launcher does not.
void LimitLibrarySearchToSystem() {}

} // namespace launcher
