/*
 * Turns off the system's error dialogs for the process and requests Winsock 2.2.
 */
#include <winsock2.h>
#include <windows.h>

#include "pkg/platform/startup.h"

namespace platform {

void Startup() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
}

}  // namespace platform
