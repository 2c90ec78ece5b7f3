// Process-wide set-up done once, first thing in main.
#pragma once

namespace platform {

// Linux: a write to a closed socket or pipe fails instead of ending the process.
// Windows: no error dialog boxes; Winsock started.
void Startup();

}  // namespace platform
