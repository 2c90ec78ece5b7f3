/*
 * Converts between VARIANT and Variant, choosing by type tag which union member is read or
 * written. Whole numbers, booleans, error codes and currency travel in `integer`, floating-point
 * values and dates in `real`, strings in `text`. Invoke uses FromVariant for the arguments on the
 * way in and ToVariant for the result on the way out.
 */
#include "pkg/dispatch/object_win32.h"

namespace dispatch {

Variant FromVariant(const VARIANT& v) {
  const VARTYPE vt = v.vt;
  // Checked before the switch because the payload is then a pointer, which is not followed.
  if (vt & (VT_BYREF | VT_ARRAY)) return Variant::Of(vt);
  switch (vt) {
    case VT_I1: return Variant::Of(vt, v.cVal);
    case VT_I2: return Variant::Of(vt, v.iVal);
    case VT_I4: return Variant::Of(vt, v.lVal);
    case VT_INT: return Variant::Of(vt, v.intVal);
    case VT_UI1: return Variant::Of(vt, v.bVal);
    case VT_UI2: return Variant::Of(vt, v.uiVal);
    case VT_UI4: return Variant::Of(vt, v.ulVal);
    case VT_UINT: return Variant::Of(vt, v.uintVal);
    case VT_I8: return Variant::Of(vt, v.llVal);
    // The bits are kept, not the value: 2^64 - 1 is held as -1, and ToVariant's cast turns it
    // back.
    case VT_UI8: return Variant::Of(vt, static_cast<int64_t>(v.ullVal));
    // pointer-sized: 4 bytes on i686, where the rest of the payload is not the sender's
    case VT_INT_PTR: return Variant::Of(vt, sizeof(void*) == 8 ? v.llVal : v.lVal);
    // The 4-byte form is widened without sign, so 0xFFFFFFFF becomes 4294967295; VT_INT_PTR above
    // widens the same bits to -1.
    case VT_UINT_PTR:
      return Variant::Of(vt, sizeof(void*) == 8 ? static_cast<int64_t>(v.ullVal) : int64_t{v.ulVal});
    // The raw number is kept, so VARIANT_TRUE arrives as -1, not 1.
    case VT_BOOL: return Variant::Of(vt, v.boolVal);
    case VT_ERROR: return Variant::Of(vt, v.scode);
    // Currency stays in its scaled form, in units of 1/10000: 1.5 is held as 15000.
    case VT_CY: return Variant::Of(vt, v.cyVal.int64);
    case VT_R4: return Variant::Of(vt, 0, v.fltVal);
    case VT_R8: return Variant::Of(vt, 0, v.dblVal);
    case VT_DATE: return Variant::Of(vt, 0, v.date);
    case VT_BSTR: {
      Variant out = Variant::Of(VT_BSTR);
      // The length comes from the BSTR itself, so embedded zeros survive. A null BSTR reads as an
      // empty text.
      if (v.bstrVal != nullptr) out.text.assign(reinterpret_cast<const char16_t*>(v.bstrVal), ::SysStringLen(v.bstrVal));
      return out;
    }
    default: return Variant::Of(vt);
  }
}

HRESULT ToVariant(const Variant& value, VARIANT* out) {
  const auto vt = static_cast<VARTYPE>(value.vt);
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (vt & VT_ARRAY) {
    // The mask strips the array flag and leaves the element type: VT_ARRAY | VT_I4 asks for a
    // vector of VT_I4 with no elements.
    SAFEARRAY* a = ::SafeArrayCreateVector(vt & VT_TYPEMASK, 0, 0);
    if (a == nullptr) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->parray = a;
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: break;
    // The casts in these cases keep the low bits without a range check: 300 sent as VT_UI1 becomes
    // 44.
    case VT_I1: out->cVal = static_cast<CHAR>(value.integer); break;
    case VT_I2: out->iVal = static_cast<SHORT>(value.integer); break;
    case VT_I4: out->lVal = static_cast<LONG>(value.integer); break;
    case VT_INT: out->intVal = static_cast<INT>(value.integer); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(value.integer); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(value.integer); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(value.integer); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(value.integer); break;
    // All 8 bytes are written even where pointers have 4; the low half, which a 32-bit reader
    // takes, comes first in memory on Windows.
    case VT_I8: case VT_INT_PTR: out->llVal = value.integer; break;
    case VT_UI8: case VT_UINT_PTR: out->ullVal = static_cast<ULONGLONG>(value.integer); break;
    case VT_BOOL: out->boolVal = static_cast<VARIANT_BOOL>(value.integer); break;
    case VT_ERROR: out->scode = static_cast<SCODE>(value.integer); break;
    case VT_CY: out->cyVal.int64 = value.integer; break;
    case VT_R4: out->fltVal = static_cast<FLOAT>(value.real); break;
    case VT_R8: out->dblVal = value.real; break;
    case VT_DATE: out->date = value.real; break;
    case VT_BSTR:
      // Allocated by length, so an empty text gives an empty BSTR, not a null one.
      out->bstrVal = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.text.data()),
                                         static_cast<UINT>(value.text.size()));
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
    case VT_DISPATCH: out->pdispVal = nullptr; break;
    case VT_UNKNOWN: out->punkVal = nullptr; break;
    case VT_DECIMAL: out->decVal = DECIMAL{}; break;  // overlaps vt: set before it
    default: return DISP_E_TYPEMISMATCH;
  }
  // Set only once the payload is in place: the early returns above leave the type as VariantInit
  // set it, so a later clear does not touch a half-made value.
  out->vt = vt;
  return S_OK;
}

}  // namespace dispatch
