// Systems without a list of a process's descriptors that can be read
// without allocating: the caller closes a bounded range instead.
#include "system/descriptor_listing.h"

namespace launcher {

bool CloseListedDescriptors(int, int) { return false; }

} // namespace launcher
