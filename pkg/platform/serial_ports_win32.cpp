/*
 * Lists the serial ports recorded as string values under the SERIALCOMM registry key, in the order
 * the registry enumerates them. The key is queried for its longest name and data to size the
 * buffers, then read value by value, with the buffers growing if a value no longer fits. A missing
 * key means no ports; any other registry failure ends the listing with an error.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "pkg/platform/serial_ports.h"
#include "pkg/platform/win32_util.h"

namespace platform {

namespace {

constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

util::Error ListError(LSTATUS status) {
  std::string reason = win::SystemMessage(static_cast<DWORD>(status));
  if (reason.empty()) reason = fmt::format("Windows error {}", status);
  return util::Error::New(fmt::format("{}: {}", kSerialPortsError, reason), util::ErrorKind::kOther, status);
}

// The text of a string value's data: up to the first NUL, or the whole data when it
// has none.
std::wstring DataText(const std::vector<BYTE>& data, DWORD size) {
  const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
  // The size is in bytes, and the division drops an odd last one: 7 bytes give 3 characters.
  std::wstring text(chars, size / sizeof(wchar_t));
  if (const size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return text;
}

}  // namespace

util::Result<std::vector<std::string>> ListSerialPorts() {
  win::UniqueKey key;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
  if (status != ERROR_SUCCESS) return ListError(status);

  DWORD max_name = 0, max_data = 0;
  status = ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                              &max_data, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return ListError(status);

  std::vector<std::string> names;
  // The queried name length leaves out the final NUL, which RegEnumValueW needs room for.
  std::vector<wchar_t> name(max_name + 1);
  std::vector<BYTE> data(max_data + sizeof(wchar_t));
  int regrowths = 0;
  for (DWORD index = 0;;) {
    // The call overwrites both lengths with what it stored, so they are set to the full buffer
    // sizes again before each read.
    DWORD name_len = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD data_size = static_cast<DWORD>(data.size());
    status = ::RegEnumValueW(key.get(), index, name.data(), &name_len, nullptr, &type, data.data(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // The index stays put, so the same value is read again. After 16 regrowths in a row for one
    // value, the next ERROR_MORE_DATA falls through to the error return.
    if (status == ERROR_MORE_DATA && ++regrowths <= 16) {
      // A value grew or was added since the key was queried: make room and read it again.
      name.resize(name.size() * 2 + 256);
      data.resize(std::max<size_t>(data.size() * 2, data_size + sizeof(wchar_t)));
      continue;
    }
    if (status != ERROR_SUCCESS) return ListError(status);
    ++index;
    regrowths = 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;  // not a string
    const std::wstring text = DataText(data, data_size);
    if (text.empty()) continue;
    names.push_back(win::Narrow(text));
  }
  return names;
}

}  // namespace platform
