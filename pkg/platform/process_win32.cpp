#include <windows.h>

#include "pkg/platform/process.h"

namespace platform {

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

void QuickExit(int status) {
  // Ends every thread at once; DLLs get their detach notices, the program's static
  // destructors and atexit handlers do not run.
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
