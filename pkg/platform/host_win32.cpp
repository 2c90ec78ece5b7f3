/*
 * Asks Windows first for the length needed, then for the name, and narrows it.
 */
#include "pkg/platform/host.h"
#include "pkg/platform/win32_util.h"

namespace platform {

util::Result<std::string> HostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring buf(size + 1, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) {
    const DWORD err = ::GetLastError();
    return util::Errorf("GetComputerNameEx: {}", win::SystemMessage(err));
  }
  // size now excludes the terminator, so this cuts off the spare zeros.
  buf.resize(size);
  return win::Narrow(buf);
}

}  // namespace platform
