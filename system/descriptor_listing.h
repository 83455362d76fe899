// Closing the descriptors a process really has open, from the system's own
// list of them, for the child of a fork where close_range is missing or
// refused. One implementation per system (descriptor_listing_*.cpp).
#pragma once

namespace launcher {

// Closes every open descriptor from `first` up, but `keep`, as the system
// lists them. Only async-signal-safe calls: it runs between fork and exec.
// False when the list cannot be read; descriptors closed so far stay closed.
bool CloseListedDescriptors(int first, int keep);

} // namespace launcher
