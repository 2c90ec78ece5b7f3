// Windows only: owned VARIANT and BSTR values and the conversion between the system's
// VARIANT and our Variant. Include only from *_win32.cpp files.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <string_view>

#include "pkg/platform/automation.h"

namespace platform::com::win {

// Owns a BSTR (SysFreeString).
class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(BSTR s) : s_(s) {}
  static UniqueBstr FromUtf16(std::u16string_view text);  // SysAllocStringLen
  ~UniqueBstr() { reset(); }
  UniqueBstr(UniqueBstr&& o) noexcept : s_(o.release()) {}
  UniqueBstr& operator=(UniqueBstr&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = o.release();
    }
    return *this;
  }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;

  BSTR get() const { return s_; }
  BSTR release() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  void reset() {
    if (s_ != nullptr) ::SysFreeString(s_);
    s_ = nullptr;
  }

 private:
  BSTR s_ = nullptr;
};

// Owns a VARIANT (VariantInit on creation, VariantClear on reset and destruction).
class UniqueVariant {
 public:
  UniqueVariant() { ::VariantInit(&v_); }
  ~UniqueVariant() { ::VariantClear(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  void reset() { ::VariantClear(&v_); }

 private:
  VARIANT v_;
};

// Our value of a VARIANT (the VARIANT itself is left as it is).
Variant FromVariant(const VARIANT& v);
// Fills `out` (VariantInit'ed by the caller) with a VARIANT holding the value; a BSTR
// is newly allocated and belongs to `out`. Types with no payload of ours (arrays,
// references, interfaces) give E_INVALIDARG.
Hresult ToVariant(const Variant& value, VARIANT* out);

}  // namespace platform::com::win
