// OLE Automation through the system's ole32 and oleaut32.
#include <optional>

#include "pkg/platform/automation.h"
#include "pkg/platform/automation_internal.h"
#include "pkg/platform/com_win32.h"
#include "pkg/platform/win32_util.h"

namespace platform::com {

util::Error HresultError(Hresult hr) {
  DWORD failure = 0;
  const std::string text = platform::win::SystemMessage(static_cast<DWORD>(hr), &failure);
  // Looked up only when hr has no text, so an ordinary message costs one lookup.
  const std::string failure_text = text.empty() ? platform::win::SystemMessage(failure) : std::string();
  return util::Error::New(internal::HresultMessage(hr, text, failure, failure_text), util::ErrorKind::kOther, hr);
}

// S_FALSE means the thread already had an apartment; that call must also be balanced by a
// CoUninitialize.
Hresult CoInitializeSta() { return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
Hresult CoInitializeDefault() { return ::CoInitialize(nullptr); }
// The leading :: picks the system's function; without it this would call itself.
void CoUninitialize() { ::CoUninitialize(); }

void ObjectRef::reset() {
  // p_ may hold an IUnknown or an IDispatch. IDispatch derives from IUnknown, so Release is
  // reached the same way for both.
  if (p_ != nullptr) static_cast<IUnknown*>(p_)->Release();
  p_ = nullptr;
}

namespace {

// The error of a failed Invoke; the exception's strings are freed here.
util::Error InvokeFailure(HRESULT hr, EXCEPINFO& excep) {
  // An object may postpone filling in the exception, so this has to run before the description is
  // read.
  if (excep.pfnDeferredFillIn != nullptr) excep.pfnDeferredFillIn(&excep);
  std::optional<std::u16string> description;
  if (excep.bstrDescription != nullptr) {
    // The length comes from the BSTR itself, so null characters inside the description are kept.
    // The text is copied, as Invoke frees the original afterwards.
    description.emplace(reinterpret_cast<const char16_t*>(excep.bstrDescription),
                        ::SysStringLen(excep.bstrDescription));
  }
  return internal::InvokeError(hr, description);
}

// Looks the member up by name and invokes it.
util::Error Invoke(void* p, std::string_view name, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (p == nullptr) return HresultError(kE_POINTER);
  // The cast is right only for a pointer obtained as IDispatch, which is what QueryDispatch
  // stores.
  auto* disp = static_cast<IDispatch*>(p);
  // A named local, because GetIDsOfNames takes a pointer to writable text that must outlive the
  // call.
  std::wstring wide = platform::win::Widen(name);
  LPOLESTR names[1] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return HresultError(hr);

  // Zeroed so that the strings are null, and freeing them does nothing, when the object leaves the
  // exception alone.
  EXCEPINFO excep{};
  UINT arg_error = 0;
  hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &excep, &arg_error);
  util::Error err;
  if (FAILED(hr)) err = InvokeFailure(hr, excep);
  // Whatever the object left in the exception is freed, on every path.
  win::UniqueBstr source(excep.bstrSource), description(excep.bstrDescription), help(excep.bstrHelpFile);
  return err;
}

}  // namespace

util::Error Dispatch::Put(std::string_view name, const Variant& value) const {
  win::UniqueVariant arg;
  // A value that cannot be converted is reported here, before the object is called.
  if (const Hresult hr = win::ToVariant(value, arg.get()); FAILED(hr)) return HresultError(hr);
  DISPID named = DISPID_PROPERTYPUT;
  // One argument, and it is named: a property put has to mark its value with DISPID_PROPERTYPUT.
  DISPPARAMS params{arg.get(), &named, 1, 1};
  return Invoke(get(), name, DISPATCH_PROPERTYPUT, &params, nullptr);
}

util::Result<Variant> Dispatch::Get(std::string_view name) const {
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  win::UniqueVariant result;
  if (util::Error err = Invoke(get(), name, DISPATCH_PROPERTYGET, &params, result.get())) return err;
  // Converted while result still owns the VARIANT, which is cleared on return.
  return win::FromVariant(*result.get());
}

util::Error Dispatch::Call(std::string_view name) const {
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  win::UniqueVariant result;  // never used; cleared when it goes
  return Invoke(get(), name, DISPATCH_METHOD, &params, result.get());
}

util::Result<Unknown> CreateInstance(std::string_view progid) {
  const std::wstring text = platform::win::Widen(progid);
  CLSID clsid{};
  const HRESULT by_progid = ::CLSIDFromProgID(text.c_str(), &clsid);
  // Text that is no ProgID is tried as a class-id string. If both readings fail, the ProgID error
  // is reported, the one that fits the usual kind of input.
  if (FAILED(by_progid) && FAILED(::CLSIDFromString(text.c_str(), &clsid))) return HresultError(by_progid);
  IUnknown* unknown = nullptr;
  const HRESULT hr = ::CoCreateInstance(clsid, nullptr, 0x15, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return HresultError(hr);
  return Unknown(ObjectRef::Adopt(unknown));
}

util::Result<Dispatch> QueryDispatch(const Unknown& unknown) {
  if (!unknown) return HresultError(kE_POINTER);
  IDispatch* disp = nullptr;
  const HRESULT hr = static_cast<IUnknown*>(unknown.get())->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (FAILED(hr)) return HresultError(hr);
  // QueryInterface already added a reference, so it is adopted without another AddRef, and the
  // Unknown keeps its own.
  return Dispatch(ObjectRef::Adopt(disp));
}

}  // namespace platform::com
