// Putting back the signals a child must not inherit as ignored, between
// fork and exec. One implementation per system (signal_reset_*.cpp).
#pragma once

namespace launcher {

// Every signal this process ignores gets its default action back, those the
// C library keeps for itself (32 and 33 under glibc, which its sigaction
// refuses) among them. Only the ignored need it: exec puts every handler
// back to the default itself, and an ignored signal is all of a starter's
// signal settings that outlives an exec but the mask. Only
// async-signal-safe calls.
void PutIgnoredSignalsToDefault();

} // namespace launcher
