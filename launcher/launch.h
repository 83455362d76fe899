// The launcher's start sequence.
#pragma once

namespace launcher {

// The whole run: crash reporting, the program's own directory as working
// directory, the system module, one OpenURL of the download address. 0 when
// the address was handed off; 1, after one line on standard error naming
// the address and why (also shown as a desktop notification when standard
// error leads nowhere a person reads), when it was not.
int RunLauncher(int argc, char** argv);

} // namespace launcher
