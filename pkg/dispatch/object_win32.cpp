/*
 * Turns incoming COM calls into the plain virtual calls an automation object answers, and turns
 * its answers back into COM's output parameters. Invoke checks the interface id and the pointers,
 * converts each argument with FromVariant, hands them to Call, then writes either the result
 * through ToVariant or the failure's texts through Fill. Name lookup, Invoke and the factory's
 * Make run inside Guarded, because derived classes supply that code and it may throw.
 */
#include "pkg/dispatch/object_win32.h"

#include <new>

#include "pkg/platform/com_win32.h"

namespace dispatch {

namespace {

using platform::com::win::UniqueBstr;

// Runs `f`, giving its HRESULT; what it throws becomes one (nothing thrown leaves a COM
// method).
template <typename F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Gives the description that Fill left in pvReserved, when the caller asks for it.
HRESULT STDAPICALLTYPE FillInDescription(EXCEPINFO* excep) {
  if (excep == nullptr) return E_POINTER;
  // Ownership of the string moves without a copy. Clearing the other two fields leaves
  // bstrDescription as its one holder, for the caller to free.
  excep->bstrDescription = static_cast<BSTR>(excep->pvReserved);
  excep->pvReserved = nullptr;
  excep->pfnDeferredFillIn = nullptr;
  return S_OK;
}

// The EXCEPINFO of a failed call; its texts belong to the caller once written.
HRESULT Fill(const Reply::Exception& e, EXCEPINFO* excep) {
  // Both strings are allocated before `*excep` is touched, so a failed allocation leaves the
  // caller's structure as it was.
  UniqueBstr source, description;
  if (!e.source.empty()) {
    source = UniqueBstr::FromUtf16(e.source);
    if (source.get() == nullptr) return E_OUTOFMEMORY;
  }
  if (e.description) {
    description = UniqueBstr::FromUtf16(*e.description);
    if (description.get() == nullptr) return E_OUTOFMEMORY;
  }
  *excep = EXCEPINFO{};
  excep->scode = e.scode;
  excep->bstrSource = source.release();
  // A deferred reply without a description takes the other branch, so no fill-in function is
  // offered with nothing to give.
  if (e.deferred && description.get() != nullptr) {
    excep->pvReserved = description.release();
    excep->pfnDeferredFillIn = &FillInDescription;
  } else {
    excep->bstrDescription = description.release();
  }
  return S_OK;
}

}  // namespace

HRESULT Object::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both ids give the same pointer, which COM's identity rule needs: clients compare IUnknown
  // pointers to tell objects apart.
  if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, IID_IDispatch) && GivesDispatch())) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Object::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT Object::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT Object::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return Guarded([&]() -> HRESULT {
    if (!IsEqualIID(iid, IID_NULL)) {
      Unusual();
      return DISP_E_UNKNOWNINTERFACE;
    }
    if (lcid != LOCALE_USER_DEFAULT || count != 1) Unusual();
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // A null first name is looked up as an empty one.
    const std::u16string_view name(names[0] != nullptr ? reinterpret_cast<const char16_t*>(names[0]) : u"");
    int32_t id = DISPID_UNKNOWN;
    const HRESULT hr = IdOfName(name, &id);
    // Written on failure too. Two names of which the first has id 7 give {7, DISPID_UNKNOWN}
    // together with DISP_E_UNKNOWNNAME.
    ids[0] = hr == S_OK ? id : DISPID_UNKNOWN;
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (hr != S_OK) return hr;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  });
}

HRESULT Object::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, UINT* arg_err) {
  return Guarded([&]() -> HRESULT {
    if (!IsEqualIID(iid, IID_NULL)) {
      Unusual();
      return DISP_E_UNKNOWNINTERFACE;
    }
    if (lcid != LOCALE_USER_DEFAULT) Unusual();
    std::vector<Variant> args;
    std::vector<int32_t> named;
    if (params != nullptr) {
      if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
      if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;
      for (UINT i = 0; i < params->cArgs; ++i) args.push_back(FromVariant(params->rgvarg[i]));
      named.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
    }
    const Reply reply = Call(id, flags, args, named);
    if (FAILED(reply.hr)) {
      if (reply.hr == DISP_E_TYPEMISMATCH && arg_err != nullptr) *arg_err = 0;
      if (reply.exception && excep != nullptr) {
        // A failure to build the texts replaces the reply's own code.
        if (const HRESULT hr = Fill(*reply.exception, excep); FAILED(hr)) return hr;
      }
      return reply.hr;
    }
    // The caller's VARIANT counts as uninitialised: VariantInit marks it empty without freeing
    // anything it held.
    if (result != nullptr) {
      ::VariantInit(result);
      if (const HRESULT hr = ToVariant(reply.result, result); FAILED(hr)) return hr;
    }
    return reply.hr;
  });
}

HRESULT Factory::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Factory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Object* made = nullptr;
  if (const HRESULT hr = Guarded([&] { return Make(&made); }); FAILED(hr)) return hr;
  // On success the count goes from 1 to 2, and the Release below brings it back to 1, the
  // client's. For a refused interface that Release drops it to 0 and deletes the object.
  const HRESULT hr = made->QueryInterface(iid, out);
  made->Release();
  return hr;
}

HRESULT Factory::LockServer(BOOL) { return S_OK; }

}  // namespace dispatch
