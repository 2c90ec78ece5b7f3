/*
 * Converts between the system's VARIANT and the program's Variant, whose integer, real and text
 * fields carry the payloads. Both directions switch on the type tag, which decides the union
 * member that may be touched. FromVariant keeps at least the tag of a type it cannot represent,
 * while ToVariant refuses such a type.
 */
#include "pkg/platform/com_win32.h"

namespace platform::com::win {

UniqueBstr UniqueBstr::FromUtf16(std::u16string_view text) {
  // The length is passed along, so embedded nulls survive. The result is null when memory runs
  // out, which ToVariant checks.
  return UniqueBstr(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())));
}

Variant FromVariant(const VARIANT& v) {
  Variant out;
  out.vt = v.vt;
  // With these flags the union holds a pointer or an array instead of the plain value, so reading
  // the base type's member would give a meaningless number.
  if (v.vt & (VT_ARRAY | VT_BYREF | VT_VECTOR)) return out;  // only the type is kept
  switch (v.vt) {
    case VT_I2: out.integer = v.iVal; break;
    case VT_I4: out.integer = v.lVal; break;
    // Whether plain char is signed depends on compiler settings; the cast makes the byte 0x9C come
    // out as -100 either way.
    case VT_I1: out.integer = static_cast<int8_t>(v.cVal); break;
    case VT_UI1: out.integer = v.bVal; break;
    case VT_UI2: out.integer = v.uiVal; break;
    case VT_UI4: out.integer = v.ulVal; break;
    case VT_I8: out.integer = v.llVal; break;
    // Values from 2^63 up turn negative here; the cast back in ToVariant restores the same bits.
    case VT_UI8: out.integer = static_cast<int64_t>(v.ullVal); break;
    case VT_INT: out.integer = v.intVal; break;
    case VT_UINT: out.integer = v.uintVal; break;
    case VT_INT_PTR:
      out.integer = sizeof(void*) == 8 ? v.llVal : static_cast<int64_t>(v.lVal);
      break;
    case VT_UINT_PTR:
      out.integer = sizeof(void*) == 8 ? static_cast<int64_t>(v.ullVal) : static_cast<int64_t>(v.ulVal);
      break;
    // VARIANT_TRUE is -1, so true is stored as -1, not 1.
    case VT_BOOL: out.integer = v.boolVal; break;
    case VT_ERROR: out.integer = v.scode; break;
    case VT_CY: out.integer = v.cyVal.int64; break;
    case VT_R4: out.real = v.fltVal; break;
    case VT_R8: out.real = v.dblVal; break;
    case VT_DATE: out.real = v.date; break;
    case VT_BSTR:
      // A null BSTR stands for an empty string, so text simply stays empty.
      if (v.bstrVal != nullptr) {
        out.text.assign(reinterpret_cast<const char16_t*>(v.bstrVal), ::SysStringLen(v.bstrVal));
      }
      break;
    default: break;  // VT_EMPTY, VT_NULL, interfaces, VT_DECIMAL, ...: the type alone
  }
  return out;
}

Hresult ToVariant(const Variant& value, VARIANT* out) {
  const int64_t i = value.integer;
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_I2: out->iVal = static_cast<SHORT>(i); break;
    case VT_I4: out->lVal = static_cast<LONG>(i); break;
    case VT_I1: out->cVal = static_cast<CHAR>(i); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(i); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(i); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(i); break;
    case VT_I8: out->llVal = i; break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(i); break;
    case VT_INT: out->intVal = static_cast<INT>(i); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(i); break;
    case VT_BOOL: out->boolVal = static_cast<VARIANT_BOOL>(i); break;
    case VT_ERROR: out->scode = static_cast<SCODE>(i); break;
    case VT_CY: out->cyVal.int64 = i; break;
    case VT_R4: out->fltVal = static_cast<FLOAT>(value.real); break;
    case VT_R8: out->dblVal = value.real; break;
    case VT_DATE: out->date = value.real; break;
    case VT_BSTR: {
      UniqueBstr b = UniqueBstr::FromUtf16(value.text);
      if (b.get() == nullptr) return kE_OUTOFMEMORY;
      // Ownership passes to out; without release, b would free the string at the end of this
      // block.
      out->bstrVal = b.release();
      break;
    }
    default: return kE_INVALIDARG;  // arrays, references, interfaces: no payload of ours
  }
  // Set last, so a failed conversion leaves the tag as it was and a later VariantClear does not
  // look for a string that was never stored.
  out->vt = value.vt;
  return kS_OK;
}

}  // namespace platform::com::win
