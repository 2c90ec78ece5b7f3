/*
 * Makes the path absolute without needing the file to exist, then judges its form: a UNC name is a
 * share, a drive letter is looked up by type.
 */
#include <windows.h>

#include <string>

#include "pkg/platform/network_path.h"
#include "pkg/platform/win32_util.h"

namespace platform {

bool OnNetworkShare(const std::string& path) {
  const std::wstring wide = win::Widen(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // The first call's size counts the terminating null, this one's does not, so a size filling the
  // buffer means the path outgrew it.
  if (size == 0 || size >= full.size()) return false;
  full.resize(size);
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // \\?\UNC\server\share is a share; \\?\C:\ and \\.\ name local things
  if (full.size() >= 8 && slash(full[0]) && slash(full[1]) && full[2] == L'?' && slash(full[3])) {
    if (_wcsnicmp(full.c_str() + 4, L"UNC", 3) == 0 && slash(full[7])) return true;
    // Leaves C:\dir of \\?\C:\dir for the drive check below.
    full.erase(0, 4);
  }
  if (full.size() >= 2 && slash(full[0]) && slash(full[1])) return full.size() < 3 || full[2] != L'.';
  if (full.size() >= 2 && full[1] == L':') {
    const std::wstring root = full.substr(0, 2) + L"\\";
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
  }
  return false;
}

}  // namespace platform
