#include <unistd.h>

#include "pkg/platform/flush_gate.h"
#include "pkg/platform/process.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define FISK_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FISK_HAS_LSAN 1
#endif

#ifdef FISK_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

void QuickExit(int status) {
  FlushGate::Process().CloseAndDrain(std::chrono::seconds(5));
#ifdef FISK_HAS_LSAN
  // _exit skips the sanitizer's check at exit: run it here (it reports and ends the
  // process with its own status when something leaked).
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace platform
