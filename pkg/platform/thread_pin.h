// Binding a task to its operating-system thread. Tasks here are std::threads, which
// are operating-system threads, so a pin is a per-thread depth that nests: each Pin
// adds a level, each Unpin gives one back, and the thread is free at depth 0.
#pragma once

namespace platform {

// Adds one pin level to the calling thread.
void PinThread();
// Gives back one pin level.
// REQUIRES: this thread holds a pin (a PinThread not yet given back).
void UnpinThread();
// The current thread's pin depth (for tests and checks).
int PinDepth();

}  // namespace platform
