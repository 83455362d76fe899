#include "runtime/broken_pipes.h"

#include <csignal>

namespace launcher {

void SurviveBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

} // namespace launcher
