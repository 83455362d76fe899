// Where the process may load libraries from by name.
#pragma once

namespace launcher {

// Takes the program's own folder and the working directory out of the
// library search for every later load by name in this process, so that a
// file dropped beside the program (in a Downloads folder, say) is never
// loaded in place of a system library. Must run before anything that may
// load a library: COM, the shell, the user interface. Nothing to do where
// the loader does not search the program's folder.
void LimitLibrarySearchToSystem();

} // namespace launcher
