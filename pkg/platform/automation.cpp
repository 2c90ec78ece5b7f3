/*
 * Turns VARIANT type codes and failed HRESULTs into the text that messages show, and UTF-8 text
 * into BSTR values. TypeName peels the flag bits off a code and has BaseTypeName look up the rest.
 * InvokeError extends the message of HresultError, while HresultMessage chooses between a given
 * text and a numeric fallback. The functions share no mutable state.
 */
#include "pkg/platform/automation.h"

#include "pkg/platform/automation_internal.h"
#include "pkg/util/text.h"

namespace platform::com {

Variant Variant::Text(std::string_view utf8) { return Bstr(util::Utf8ToUtf16(utf8)); }

namespace {

// Expects a code without flag bits; nullptr means no name is known, and TypeName then prints the
// number.
const char* BaseTypeName(uint16_t base) {
  switch (base) {
    case kVT_EMPTY: return "VT_EMPTY";
    case kVT_NULL: return "VT_NULL";
    case kVT_I2: return "VT_I2";
    case kVT_I4: return "VT_I4";
    case kVT_R4: return "VT_R4";
    case kVT_R8: return "VT_R8";
    case kVT_CY: return "VT_CY";
    case kVT_DATE: return "VT_DATE";
    case kVT_BSTR: return "VT_BSTR";
    case kVT_DISPATCH: return "VT_DISPATCH";
    case kVT_ERROR: return "VT_ERROR";
    case kVT_BOOL: return "VT_BOOL";
    case kVT_VARIANT: return "VT_VARIANT";
    case kVT_UNKNOWN: return "VT_UNKNOWN";
    case kVT_DECIMAL: return "VT_DECIMAL";
    case kVT_I1: return "VT_I1";
    case kVT_UI1: return "VT_UI1";
    case kVT_UI2: return "VT_UI2";
    case kVT_UI4: return "VT_UI4";
    case kVT_I8: return "VT_I8";
    case kVT_UI8: return "VT_UI8";
    case kVT_INT: return "VT_INT";
    case kVT_UINT: return "VT_UINT";
    case 24: return "VT_VOID";
    case 25: return "VT_HRESULT";
    case 26: return "VT_PTR";
    case 27: return "VT_SAFEARRAY";
    case 28: return "VT_CARRAY";
    case 29: return "VT_USERDEFINED";
    case 30: return "VT_LPSTR";
    case 31: return "VT_LPWSTR";
    case 36: return "VT_RECORD";
    case kVT_INT_PTR: return "VT_INT_PTR";
    case kVT_UINT_PTR: return "VT_UINT_PTR";
    case 64: return "VT_FILETIME";
    case 65: return "VT_BLOB";
    case 66: return "VT_STREAM";
    case 67: return "VT_STORAGE";
    case 68: return "VT_STREAMED_OBJECT";
    case 69: return "VT_STORED_OBJECT";
    case 70: return "VT_BLOB_OBJECT";
    case 71: return "VT_CF";
    case 72: return "VT_CLSID";
    case 73: return "VT_VERSIONED_STREAM";
    case 0x0FFF: return "VT_BSTR_BLOB";
    default: return nullptr;
  }
}

}  // namespace

// Flags come first, from the highest bit down: 0x6003 gives "VT_BYREF|VT_ARRAY|VT_I4", and the
// unnamed code 15 gives "VT_0x000F".
std::string TypeName(uint16_t vt) {
  std::string out;
  if (vt & 0x8000) out += "VT_RESERVED|";
  if (vt & kVT_BYREF) out += "VT_BYREF|";
  if (vt & kVT_ARRAY) out += "VT_ARRAY|";
  if (vt & 0x1000) out += "VT_VECTOR|";
  const uint16_t base = vt & 0x0FFF;
  if (const char* name = BaseTypeName(base)) {
    out += name;
  } else {
    out += fmt::format("VT_0x{:04X}", base);
  }
  return out;
}

namespace internal {

// A non-empty text wins and the failure arguments are ignored. Otherwise hr is printed as a signed
// decimal, so 0x80004005 reads -2147467259, followed by failure_text or, when that is empty too,
// the failure number.
std::string HresultMessage(Hresult hr, std::string_view text, uint32_t failure, std::string_view failure_text) {
  if (!text.empty()) return std::string(text);
  if (failure_text.empty()) {
    return fmt::format("error {} (FormatMessage failed with: error {})", hr, failure);
  }
  return fmt::format("error {} (FormatMessage failed with: {})", hr, failure_text);
}

util::Error InvokeError(Hresult hr, const std::optional<std::u16string>& description) {
  const util::Error base = HresultError(hr);
  std::string message = base.message();
  message += " (";
  // An absent description and an empty one are treated alike, so the parentheses are not left
  // empty.
  if (description && !description->empty()) {
    message += util::Utf16ToUtf8(*description);
  } else {
    message += kNoDescription;
  }
  message += ')';
  // Keeps hr as the code, so callers can still test the result after the message has grown.
  return util::Error::New(std::move(message), util::ErrorKind::kOther, hr);
}

}  // namespace internal
}  // namespace platform::com
