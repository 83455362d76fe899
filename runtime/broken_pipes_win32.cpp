#include "runtime/broken_pipes.h"

namespace launcher {

// Windows has no signal for a broken pipe: a write to one just fails.
void SurviveBrokenPipes() {}

} // namespace launcher
