// Windows only: the server side of IDispatch, for the automation objects of our own that
// are reached through real COM: the driver emulator's objects (drvemu.dll) and the test
// support's scripted objects (pkg/testing/scripted_object.h). Here are IUnknown, the
// refused type information, the checks of what GetIDsOfNames and Invoke receive, the
// VARIANT conversion, the EXCEPINFO of a failure and the class factory's part; an
// object says only which names it knows and what a call gives. No exception leaves a
// COM method here: an allocation that fails gives E_OUTOFMEMORY, anything else thrown
// E_UNEXPECTED. Include only from *_win32.cpp files.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/platform/automation.h"

namespace dispatch {

using platform::com::Variant;

// VARIANT <-> Variant, written here on their own: a test double that shared the
// collector's conversion (platform::com::win) would hide that conversion's faults.
// The VARIANT is left as it is; arrays, references and types without a payload of ours
// give their type alone.
Variant FromVariant(const VARIANT& v);
// Fills `out` (VariantInit'ed by the caller) with the value: a new BSTR, an empty array
// of the element type, a null interface. A reference or an unknown type gives
// DISP_E_TYPEMISMATCH, a failed allocation E_OUTOFMEMORY; `out` then stays VT_EMPTY.
HRESULT ToVariant(const Variant& value, VARIANT* out);

// What an object answers to one Invoke.
struct Reply {
  HRESULT hr = S_OK;
  Variant result;  // given back when the call succeeds and the caller asked for a result
  // What EXCEPINFO carries back when the call fails; without it EXCEPINFO stays as the
  // caller passed it.
  struct Exception {
    SCODE scode = E_FAIL;
    std::u16string source;  // empty: none
    std::optional<std::u16string> description;
    bool deferred = false;  // given only through pfnDeferredFillIn, as some objects do
  };
  std::optional<Exception> exception;
};

// The reference count of a COM interface of ours: deleted at its last Release.
// REQUIRES: made with new; starts with one reference, which its maker gives back.
template <typename Interface>
class Counted : public Interface {
 public:
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override {
    Referenced(1);
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    Referenced(-1);
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Counted() = default;
  virtual ~Counted() = default;

  // Told of each AddRef (+1) and Release (-1), before the count changes.
  virtual void Referenced(int delta) {}

 private:
  std::atomic<ULONG> refs_{1};
};

// An IDispatch of ours.
class Object : public Counted<IDispatch> {
 public:
  // IUnknown always; IDispatch unless GivesDispatch() says no.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final;

  // No type information: 0, and DISP_E_BADINDEX.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) final;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) final;
  // One name, looked up by IdOfName; every further name is DISPID_UNKNOWN and the call
  // gives DISP_E_UNKNOWNNAME (the members have no named parameters). An interface id
  // other than IID_NULL: DISP_E_UNKNOWNINTERFACE.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) final;
  // The arguments converted, the call made by Call, its result or its failure given
  // back (EXCEPINFO filled from the reply's exception; the argument at fault, for
  // DISP_E_TYPEMISMATCH, is the first in rgvarg). An interface id other than IID_NULL:
  // DISP_E_UNKNOWNINTERFACE.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_err) final;

 protected:
  Object() = default;

  // The dispatch id of a member name: S_OK, or the failure (DISP_E_UNKNOWNNAME).
  virtual HRESULT IdOfName(std::u16string_view name, int32_t* id) = 0;
  // One call: `args` as Invoke receives them (last argument first), `named` the
  // dispatch ids of the named arguments.
  virtual Reply Call(int32_t id, uint16_t flags, const std::vector<Variant>& args,
                     const std::vector<int32_t>& named) = 0;
  // Whether QueryInterface gives the IDispatch interface.
  virtual bool GivesDispatch() const { return true; }
  // Told of each call that no careful client makes: an interface id other than
  // IID_NULL, a locale other than LOCALE_USER_DEFAULT, several names at once.
  virtual void Unusual() {}
};

// An IClassFactory of ours that makes Objects. A factory that lives as long as its
// module overrides AddRef and Release.
class Factory : public Counted<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final;
  // No aggregation; the object from Make asked for `iid`.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) final;
  // S_OK and nothing kept, unless overridden.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 protected:
  Factory() = default;

  // A new object holding its first reference, or the failure that stops it.
  virtual HRESULT Make(Object** made) = 0;
};

}  // namespace dispatch
