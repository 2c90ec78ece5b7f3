/*
 * Counts pins separately for each thread; the counter is thread-local and needs no lock.
 */
#include "pkg/platform/thread_pin.h"

#include <cassert>

namespace platform {
namespace {
thread_local int pin_depth = 0;
}

void PinThread() { ++pin_depth; }
void UnpinThread() {
  assert(pin_depth > 0);
  if (pin_depth > 0) --pin_depth;
}
int PinDepth() { return pin_depth; }

}  // namespace platform
