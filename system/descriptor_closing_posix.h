// Closing the descriptors a child must not inherit, between fork and exec.
#pragma once

namespace launcher {

// How the last resort looks for open descriptors: every number below
// DescriptorCeiling, `block` at a time. `hardLimit` is 0 when infinite.
struct TDescriptorScan {
    int hardLimit;
    int block;
};

// What the child's last resort needs to know of the limits, asked before
// the fork: it may not ask after it.
TDescriptorScan DescriptorScan();

// In a child between fork and exec (async-signal-safe calls only): leaves
// /dev/null on 0, 1 and 2 and nothing else open but `keep` (close-on-exec).
// Returns the new number of `keep`, or -1 with errno set when it could not
// be moved above the standard descriptors; they are then left as they are.
int IsolateDescriptors(int keep, const TDescriptorScan& scan);

} // namespace launcher
