// OLE Automation, as the program uses it: apartments, objects made from a ProgID,
// and IDispatch property puts, property gets and method calls by member name.
//
// Windows: the real ole32/oleaut32. Linux: a stand-in runtime of ours with the same
// apartment rules and results (see automation_standin.h), in which tests and the
// driver emulator register objects under a ProgID.
//
// Tests put a scripted object behind a ProgID (test::ScriptedClass in
// pkg/testing/scripted_object.h): in the stand-in on Linux, through real COM on Windows.
//
// Ownership lives in the types: Unknown and Dispatch hold one counted reference each
// and release it when they are reset or destroyed; a Variant is a plain owned value,
// copied out of the system's VARIANT, which is cleared on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace platform::com {

using Hresult = int32_t;

// The results the program and the stand-in deal with.
inline constexpr Hresult kS_OK = 0;
inline constexpr Hresult kS_FALSE = 1;
inline constexpr Hresult kE_NOTIMPL = static_cast<Hresult>(0x80004001);
inline constexpr Hresult kE_NOINTERFACE = static_cast<Hresult>(0x80004002);
inline constexpr Hresult kE_POINTER = static_cast<Hresult>(0x80004003);
inline constexpr Hresult kE_FAIL = static_cast<Hresult>(0x80004005);
inline constexpr Hresult kE_UNEXPECTED = static_cast<Hresult>(0x8000FFFF);
inline constexpr Hresult kE_OUTOFMEMORY = static_cast<Hresult>(0x8007000E);
inline constexpr Hresult kE_INVALIDARG = static_cast<Hresult>(0x80070057);
inline constexpr Hresult kCO_E_NOTINITIALIZED = static_cast<Hresult>(0x800401F0);
inline constexpr Hresult kCO_E_CLASSSTRING = static_cast<Hresult>(0x800401F3);
inline constexpr Hresult kREGDB_E_CLASSNOTREG = static_cast<Hresult>(0x80040154);
// HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT): an in-process server whose library is of the
// other bitness (CoCreateInstance cannot load it).
inline constexpr Hresult kBAD_EXE_FORMAT = static_cast<Hresult>(0x800700C1);
inline constexpr Hresult kRPC_E_CHANGED_MODE = static_cast<Hresult>(0x80010106);
inline constexpr Hresult kRPC_E_WRONG_THREAD = static_cast<Hresult>(0x8001010E);
inline constexpr Hresult kDISP_E_UNKNOWNINTERFACE = static_cast<Hresult>(0x80020001);
inline constexpr Hresult kDISP_E_MEMBERNOTFOUND = static_cast<Hresult>(0x80020003);
inline constexpr Hresult kDISP_E_PARAMNOTFOUND = static_cast<Hresult>(0x80020004);
inline constexpr Hresult kDISP_E_TYPEMISMATCH = static_cast<Hresult>(0x80020005);
inline constexpr Hresult kDISP_E_UNKNOWNNAME = static_cast<Hresult>(0x80020006);
inline constexpr Hresult kDISP_E_EXCEPTION = static_cast<Hresult>(0x80020009);
inline constexpr Hresult kDISP_E_BADPARAMCOUNT = static_cast<Hresult>(0x8002000E);

// VARIANT type codes.
inline constexpr uint16_t kVT_EMPTY = 0;
inline constexpr uint16_t kVT_NULL = 1;
inline constexpr uint16_t kVT_I2 = 2;
inline constexpr uint16_t kVT_I4 = 3;
inline constexpr uint16_t kVT_R4 = 4;
inline constexpr uint16_t kVT_R8 = 5;
inline constexpr uint16_t kVT_CY = 6;
inline constexpr uint16_t kVT_DATE = 7;
inline constexpr uint16_t kVT_BSTR = 8;
inline constexpr uint16_t kVT_DISPATCH = 9;
inline constexpr uint16_t kVT_ERROR = 10;
inline constexpr uint16_t kVT_BOOL = 11;
inline constexpr uint16_t kVT_VARIANT = 12;
inline constexpr uint16_t kVT_UNKNOWN = 13;
inline constexpr uint16_t kVT_DECIMAL = 14;
inline constexpr uint16_t kVT_I1 = 16;
inline constexpr uint16_t kVT_UI1 = 17;
inline constexpr uint16_t kVT_UI2 = 18;
inline constexpr uint16_t kVT_UI4 = 19;
inline constexpr uint16_t kVT_I8 = 20;
inline constexpr uint16_t kVT_UI8 = 21;
inline constexpr uint16_t kVT_INT = 22;
inline constexpr uint16_t kVT_UINT = 23;
inline constexpr uint16_t kVT_INT_PTR = 37;
inline constexpr uint16_t kVT_UINT_PTR = 38;
inline constexpr uint16_t kVT_ARRAY = 0x2000;
inline constexpr uint16_t kVT_BYREF = 0x4000;

inline constexpr int16_t kVARIANT_TRUE = -1;

// IDispatch::Invoke: the kinds of invocation, and the dispatch id of the one named
// argument of a property put.
inline constexpr uint16_t kDISPATCH_METHOD = 1;
inline constexpr uint16_t kDISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t kDISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t kDISPATCH_PROPERTYPUTREF = 8;
inline constexpr int32_t kDISPID_PROPERTYPUT = -3;

// A VARIANT as an owned value.
//   integer: every integer type, as its bits sign- or zero-extended by the type
//            (VT_UI4 0xFFFFFFFF is 4294967295, VT_I4 -1 is -1); VT_BOOL as -1 or 0;
//            VT_ERROR's SCODE; VT_CY's raw 64-bit value
//   real:    VT_R4, VT_R8, VT_DATE (an OLE Automation date)
//   text:    VT_BSTR, UTF-16 with its full recorded length (NULs included)
// Arrays and by-reference values keep only their type code (kVT_ARRAY / kVT_BYREF set).
struct Variant {
  uint16_t vt = kVT_EMPTY;
  int64_t integer = 0;
  double real = 0;
  std::u16string text;

  static Variant Empty() { return {}; }
  static Variant Null() { return Of(kVT_NULL); }
  static Variant Of(uint16_t vt, int64_t integer = 0, double real = 0) {
    Variant v;
    v.vt = vt;
    v.integer = integer;
    v.real = real;
    return v;
  }
  static Variant I4(int32_t i) { return Of(kVT_I4, i); }
  static Variant I8(int64_t i) { return Of(kVT_I8, i); }
  static Variant Bool(bool b) { return Of(kVT_BOOL, b ? kVARIANT_TRUE : 0); }
  static Variant R8(double d) { return Of(kVT_R8, 0, d); }
  static Variant Date(double d) { return Of(kVT_DATE, 0, d); }
  static Variant Bstr(std::u16string s) {
    Variant v = Of(kVT_BSTR);
    v.text = std::move(s);
    return v;
  }
  // A BSTR from UTF-8 text.
  static Variant Text(std::string_view utf8);

  bool operator==(const Variant&) const = default;
};

// The name of a VARIANT type, as messages print it ("VT_R8", "VT_DATE", ...).
std::string TypeName(uint16_t vt);

// The error of a failed call: its message is the system's text for the HRESULT,
// trailing line breaks removed, or "error %d (FormatMessage failed with: %v)"; its
// code() is the HRESULT.
util::Error HresultError(Hresult hr);

// Apartments of the calling thread. Results are passed up unchanged: S_OK for a new
// initialisation, S_FALSE when the thread already had one (it still holds a reference
// that CoUninitialize must give back), a failure otherwise.
Hresult CoInitializeSta();      // CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)
Hresult CoInitializeDefault();  // CoInitialize(nullptr)
void CoUninitialize();

// One counted reference to a COM object. Move-only; releases on reset and destruction.
class ObjectRef {
 public:
  ObjectRef() = default;
  ~ObjectRef() { reset(); }
  ObjectRef(ObjectRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ObjectRef& operator=(ObjectRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  void reset();  // Release
  // Takes over a reference the caller already holds (IUnknown* / IDispatch* on Windows,
  // a stand-in object on Linux).
  static ObjectRef Adopt(void* p) {
    ObjectRef r;
    r.p_ = p;
    return r;
  }
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

// The object's IUnknown.
class Unknown : public ObjectRef {
 public:
  using ObjectRef::ObjectRef;
  explicit Unknown(ObjectRef r) : ObjectRef(std::move(r)) {}
};

// The object's automation interface. Each operation looks the member's dispatch id up
// by name (GetIDsOfNames), then calls Invoke with the user's default locale. A failed
// lookup gives HresultError of its result; a failed Invoke gives HresultError's text
// followed by a blank and the exception's description in parentheses (kNoDescription
// when the object gave none or an empty one). On an empty reference every operation
// fails with E_POINTER.
class Dispatch : public ObjectRef {
 public:
  using ObjectRef::ObjectRef;
  explicit Dispatch(ObjectRef r) : ObjectRef(std::move(r)) {}

  // DISPATCH_PROPERTYPUT with one argument named DISPID_PROPERTYPUT.
  util::Error Put(std::string_view name, const Variant& value) const;
  // DISPATCH_PROPERTYGET without arguments.
  util::Result<Variant> Get(std::string_view name) const;
  // DISPATCH_METHOD without arguments; the returned value is dropped.
  util::Error Call(std::string_view name) const;
};

// The marker that stands in the parentheses when a failed Invoke has no description.
inline constexpr const char* kNoDescription = "нет описания";

// CLSIDFromProgID, failing that the text read as a class-id string; then
// CoCreateInstance with class context 0x15 for IUnknown.
util::Result<Unknown> CreateInstance(std::string_view progid);

// QueryInterface for IID_IDispatch.
util::Result<Dispatch> QueryDispatch(const Unknown& unknown);

}  // namespace platform::com
