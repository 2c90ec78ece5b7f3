/*
 * Supplies the journal's Windows parts, converting between the system's wide strings and the
 * narrow ones the journal uses.
 */
#include <windows.h>

#include <cstdlib>

#include "emu/journal.h"
#include "pkg/platform/win32_util.h"

namespace drvemu::journal {

std::string PathFromEnvironment() {
  const wchar_t* path = ::_wgetenv(L"DRVEMU_JOURNAL");
  return path != nullptr ? platform::win::Narrow(path) : "";
}

void AppendLine(const std::string& path, const std::string& line) {
  // With FILE_APPEND_DATA but not FILE_WRITE_DATA, writes go to the current end of the file,
  // wherever other writers have moved it. The share flags let those writers keep it open
  // meanwhile.
  platform::win::UniqueHandle h(::CreateFileW(platform::win::Widen(path).c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return;  // a journal that cannot be written is no reason to fail the driver
  DWORD written = 0;
  ::WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int64_t ProcessId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

}  // namespace drvemu::journal
