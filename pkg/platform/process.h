// The running process: its id, and ending it.
#pragma once

namespace platform {

// Ends the process with `status` at once: no static destructors, no atexit handlers,
// no flushing of C streams (the program writes unbuffered). Where the build has a leak
// checker it runs first. Threads still running are cut off.
[[noreturn]] void QuickExit(int status);

// The id the system gives this process.
unsigned long ProcessId();

}  // namespace platform
