// Helpers shared by the Windows implementations of the platform layer.
// Include only from *_win32.cpp files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace platform::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for a message id (FormatMessageW, inserts ignored, trailing line
// breaks and blanks removed); empty when the system has none. `last_error` receives
// GetLastError() of a failed FormatMessageW.
std::string SystemMessage(DWORD id, DWORD* last_error = nullptr);

// "op path: system text", with the kind set for file-not-found errors.
util::Error PathError(const char* op, const std::string& path, DWORD err);

// Whether a reparse point with this tag stands for another name, so that it is a link:
// a symbolic link, a junction (a mount point), WSL's links; the tags that
// IsReparseTagNameSurrogate names. Other reparse points (cloud files, deduplicated
// files, ...) hold data of their own. Wine's tagless reparse points are not covered
// here (list_dir.h says what they are).
inline bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

// Owns a HANDLE (INVALID_HANDLE_VALUE or null mean none).
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Owns an open registry key (RegCloseKey).
class UniqueKey {
 public:
  UniqueKey() = default;
  ~UniqueKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;

  // For the functions that open a key. REQUIRES: no key held yet.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace platform::win
