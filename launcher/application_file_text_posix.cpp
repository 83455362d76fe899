// POSIX names are bytes: each byte of the program's path is one unit.
#include "launcher/platform.h"

namespace launcher::platform {

Text ReadApplicationFileText() { return FromBytes(ReadApplicationFile()); }

} // namespace launcher::platform
