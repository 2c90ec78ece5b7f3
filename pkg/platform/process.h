// Ending the process.
#pragma once

namespace platform {

// Ends the process with `status` at once: no static destructors, no atexit handlers,
// no flushing of C streams (the program writes unbuffered). Where the build has a leak
// checker it runs first. Threads still running are cut off.
[[noreturn]] void QuickExit(int status);

}  // namespace platform
