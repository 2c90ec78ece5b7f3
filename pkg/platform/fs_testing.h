// The file layer's hook for tests. Only the tests and the file layer's own
// implementation include this header.
#pragma once

#include <functional>

namespace platform {

// The points of a WriteFileAtomic that goes through a temporary file at which the hook
// is called. A test ends the process there to see what a crash leaves behind.
enum class AtomicWritePoint {
  kTempHalfWritten,  // the first half of the data is in the temporary file
  kTempFlushed,      // the whole data is in the temporary file, flushed, not yet moved
};

// `hook` is called at those points of every such write (an empty function: no hook).
void SetAtomicWriteHookForTesting(std::function<void(AtomicWritePoint)> hook);

namespace internal {
// Runs the test hook, if one is set.
void RunAtomicWriteHook(AtomicWritePoint point);
}  // namespace internal

}  // namespace platform
