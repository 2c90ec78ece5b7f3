/*
 * Sends text to a console window as UTF-16 or to a redirected stream as bytes; whether
 * GetConsoleMode succeeds on the handle decides which. Both paths loop, because a call may take
 * less than it was offered.
 */
#include <algorithm>

#include "pkg/platform/console.h"
#include "pkg/platform/win32_util.h"

namespace platform {

bool WriteStream(Stream stream, std::string_view utf8) {
  HANDLE h = ::GetStdHandle(stream == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // Null means the process has no such stream; INVALID_HANDLE_VALUE means the query failed.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console window: Unicode text, whatever the console's code page.
    std::wstring wide = win::Widen(utf8);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD n = 0;
      // Counted in UTF-16 units: 40000 units go out as 16384, 16384 and 7232 when each call takes
      // its whole chunk.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
      if (!::WriteConsoleW(h, rest.data(), chunk, &n, nullptr) || n == 0) return false;
      rest.remove_prefix(n);
    }
    return true;
  }
  // Redirected: the UTF-8 bytes as they are.
  while (!utf8.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit length, so a call is capped at 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size(), 1u << 30));
    if (!::WriteFile(h, utf8.data(), chunk, &n, nullptr)) return false;
    utf8.remove_prefix(n);
  }
  return true;
}

}  // namespace platform
