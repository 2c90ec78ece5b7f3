/*
 * Ignores SIGPIPE for the whole process, so such writes return EPIPE.
 */
#include <csignal>

#include "pkg/platform/startup.h"

namespace platform {

void Startup() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
