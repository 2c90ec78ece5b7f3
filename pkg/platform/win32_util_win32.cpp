/*
 * Converts text between UTF-8 and wide strings and turns Windows error codes into util::Error
 * values; PathError takes its wording from SystemMessage, which passes the system's text through
 * Narrow.
 */
#include "pkg/platform/win32_util.h"

#include "pkg/util/text.h"

namespace platform::win {

std::wstring Widen(std::string_view utf8) {
  std::u16string u = util::Utf8ToUtf16(utf8);
  // wchar_t has 16 bits on Windows, so each UTF-16 unit is copied across unchanged.
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view wide) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string SystemMessage(DWORD id, DWORD* last_error) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // argument, hence the cast; LocalFree has to release it.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, id, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    // Read before LocalFree can change it.
    if (last_error != nullptr) *last_error = ::GetLastError();
    if (buf != nullptr) ::LocalFree(buf);
    return "";
  }
  std::wstring text(buf, n);
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return Narrow(text);
}

util::Error PathError(const char* op, const std::string& path, DWORD err) {
  std::string text = SystemMessage(err);
  // Keeps the code visible when the system has no text for it.
  if (text.empty()) text = fmt::format("Windows error {}", err);
  const bool not_found = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  return util::Error::New(fmt::format("{} {}: {}", op, path, text),
                          not_found ? util::ErrorKind::kNotFound : util::ErrorKind::kOther, err);
}

}  // namespace platform::win
