#include <windows.h>

#include "pkg/platform/flush_gate.h"
#include "pkg/platform/process.h"

namespace platform {

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

void QuickExit(int status) {
  FlushGate::Process().CloseAndDrain(std::chrono::seconds(5));
  // Ends every thread at once, the calling one included: no DLL detach notices, no
  // static destructors, no atexit handlers. (ExitProcess would first notify every DLL
  // while the other threads still run; under Wine that exit now and then takes long
  // enough for the process to be killed, exit status lost.)
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace platform
