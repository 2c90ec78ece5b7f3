// drvemu.dll: the driver emulator as an in-process COM server of the class
// "AddIn.DrvFR" (ThreadingModel Apartment), for test machines without the register
// maker's driver.
//
// regsvr32 drvemu.dll registers the ProgID for the current user (HKCU\Software\Classes)
// where COM reads it there, machine-wide (HKLM\Software\Classes) otherwise; it refuses to
// take over an "AddIn.DrvFR" that another class has registered in the same place.
// regsvr32 /u drvemu.dll removes exactly what registration added.
//
// Objects and locks are counted atomically: many apartments use the DLL at once. The DLL
// starts no threads of its own.
#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "emu/dll/clsid.h"
#include "emu/drvemu.h"

namespace {

namespace com = platform::com;
using com::Variant;

constexpr CLSID kClsid = DRVEMU_CLSID_INIT;
constexpr wchar_t kClsidText[] = DRVEMU_CLSID_TEXT;
constexpr wchar_t kProgId[] = L"AddIn.DrvFR";
constexpr wchar_t kDescription[] = L"fiskarium driver emulator (AddIn.DrvFR)";
// Set on our class key when registration created the CLSID key above it.
constexpr wchar_t kCreatedParent[] = L"DrvEmuCreatedParent";

HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Counts one live object from its first to its very last instruction.
struct ObjectCount {
  ObjectCount() { ++g_objects; }
  ~ObjectCount() { --g_objects; }
  ObjectCount(const ObjectCount&) = delete;
  ObjectCount& operator=(const ObjectCount&) = delete;
};

// VARIANT <-> Variant, written here on its own: a test double that shared the
// collector's conversion would hide that conversion's faults.
Variant FromVariant(const VARIANT& v) {
  const VARTYPE vt = v.vt;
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
    case VT_I8: case VT_INT_PTR: return Variant::Of(vt, v.llVal);
    case VT_UI8: case VT_UINT_PTR: return Variant::Of(vt, static_cast<int64_t>(v.ullVal));
    case VT_BOOL: return Variant::Of(vt, v.boolVal);
    case VT_ERROR: return Variant::Of(vt, v.scode);
    case VT_CY: return Variant::Of(vt, v.cyVal.int64);
    case VT_R4: return Variant::Of(vt, 0, v.fltVal);
    case VT_R8: return Variant::Of(vt, 0, v.dblVal);
    case VT_DATE: return Variant::Of(vt, 0, v.date);
    case VT_BSTR: {
      Variant out = Variant::Of(VT_BSTR);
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
    SAFEARRAY* a = ::SafeArrayCreateVector(vt & VT_TYPEMASK, 0, 0);
    if (a == nullptr) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->parray = a;
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: break;
    case VT_I1: out->cVal = static_cast<CHAR>(value.integer); break;
    case VT_I2: out->iVal = static_cast<SHORT>(value.integer); break;
    case VT_I4: out->lVal = static_cast<LONG>(value.integer); break;
    case VT_INT: out->intVal = static_cast<INT>(value.integer); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(value.integer); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(value.integer); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(value.integer); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(value.integer); break;
    case VT_I8: case VT_INT_PTR: out->llVal = value.integer; break;
    case VT_UI8: case VT_UINT_PTR: out->ullVal = static_cast<ULONGLONG>(value.integer); break;
    case VT_BOOL: out->boolVal = static_cast<VARIANT_BOOL>(value.integer); break;
    case VT_ERROR: out->scode = static_cast<SCODE>(value.integer); break;
    case VT_CY: out->cyVal.int64 = value.integer; break;
    case VT_R4: out->fltVal = static_cast<FLOAT>(value.real); break;
    case VT_R8: out->dblVal = value.real; break;
    case VT_DATE: out->date = value.real; break;
    case VT_BSTR:
      out->bstrVal = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.text.data()),
                                         static_cast<UINT>(value.text.size()));
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
    case VT_DISPATCH: out->pdispVal = nullptr; break;
    case VT_UNKNOWN: out->punkVal = nullptr; break;
    case VT_DECIMAL: out->decVal = DECIMAL{}; break;  // overlaps vt: set before it
    default: return DISP_E_TYPEMISMATCH;
  }
  out->vt = vt;
  return S_OK;
}

class Driver final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, IID_IDispatch) && !refuses_dispatch_)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    try {
      int32_t id = DISPID_UNKNOWN;
      const std::u16string_view name(names[0] != nullptr ? reinterpret_cast<const char16_t*>(names[0]) : u"");
      HRESULT hr = core_.GetIDsOfNames(name, &id);
      ids[0] = id;
      for (UINT i = 1; i < count; ++i) {  // the methods have no named parameters
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* arg_err) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    try {
      std::vector<Variant> args;
      std::vector<int32_t> named;
      if (params != nullptr) {
        if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
        if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;
        for (UINT i = 0; i < params->cArgs; ++i) args.push_back(FromVariant(params->rgvarg[i]));
        for (UINT i = 0; i < params->cNamedArgs; ++i) named.push_back(params->rgdispidNamedArgs[i]);
      }
      Variant value;
      drvemu::Outcome o = core_.Invoke(dispid, flags, args, named, &value);
      if (o.hr == DISP_E_TYPEMISMATCH && arg_err != nullptr) *arg_err = 0;
      if (o.hr == DISP_E_EXCEPTION) {
        if (excep != nullptr) {
          *excep = EXCEPINFO{};
          excep->scode = E_FAIL;
          excep->bstrSource = ::SysAllocString(kProgId);
          if (o.description) {
            excep->bstrDescription = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(o.description->data()),
                                                         static_cast<UINT>(o.description->size()));
          }
        }
        return DISP_E_EXCEPTION;
      }
      if (o.hr != S_OK) return o.hr;
      if (result == nullptr) return S_OK;
      ::VariantInit(result);
      return ToVariant(value, result);  // VT_EMPTY after a put or a method
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  ~Driver() = default;

  ObjectCount count_;  // first: counted until the core is gone too
  std::atomic<ULONG> refs_{1};
  const bool refuses_dispatch_ = drvemu::RefusalsFromEnvironment().dispatch;
  drvemu::DriverObject core_;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory: its references keep nothing alive (clients lock the server).
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Driver* d = nullptr;
    try {
      if (const HRESULT refused = drvemu::RefusedCreation(); refused != S_OK) return refused;
      d = new Driver;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
    const HRESULT hr = d->QueryInterface(riid, ppv);
    d->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }
};

Factory g_factory;

// Registry --------------------------------------------------------------------------------

// Owns an HKEY.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_ != nullptr) ::RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* put() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

bool KeyExists(HKEY root, const std::wstring& path) {
  Key k;
  return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

// The default (or named) text value of a key; empty when there is none.
std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr) {
  DWORD size = 0;
  if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return {};
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) return {};
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool WriteText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  Key k;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

const std::wstring kProgIdKey = kProgId;
const std::wstring kClassKey = std::wstring(L"CLSID\\") + kClsidText;

// A place where classes are registered: HKCU or HKLM, Software\Classes.
struct Place {
  HKEY hive;
  const wchar_t* classes;
  std::wstring Path(const std::wstring& sub) const { return std::wstring(classes) + L"\\" + sub; }
};

constexpr wchar_t kClasses[] = L"Software\\Classes";
const Place kUser{HKEY_CURRENT_USER, kClasses};
const Place kMachine{HKEY_LOCAL_MACHINE, kClasses};

// "AddIn.DrvFR" there is ours or free.
bool Claimable(const Place& p) {
  if (!KeyExists(p.hive, p.Path(kProgIdKey))) return true;
  return ReadText(p.hive, p.Path(kProgIdKey + L"\\CLSID")) == kClsidText;
}

void Remove(const Place& p) {
  if (KeyExists(p.hive, p.Path(kProgIdKey)) && ReadText(p.hive, p.Path(kProgIdKey + L"\\CLSID")) == kClsidText) {
    ::RegDeleteTreeW(p.hive, p.Path(kProgIdKey).c_str());
    ::RegDeleteKeyW(p.hive, p.Path(kProgIdKey).c_str());
  }
  if (KeyExists(p.hive, p.Path(kClassKey))) {
    DWORD created = 0;
    DWORD size = sizeof created;
    ::RegGetValueW(p.hive, p.Path(kClassKey).c_str(), kCreatedParent, RRF_RT_REG_DWORD, nullptr, &created, &size);
    ::RegDeleteTreeW(p.hive, p.Path(kClassKey).c_str());
    ::RegDeleteKeyW(p.hive, p.Path(kClassKey).c_str());
    if (created != 0) {
      Key parent;
      DWORD subkeys = 1, values = 1;
      if (::RegOpenKeyExW(p.hive, p.Path(L"CLSID").c_str(), 0, KEY_READ, parent.put()) == ERROR_SUCCESS &&
          ::RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
          subkeys == 0 && values == 0) {
        ::RegDeleteKeyW(p.hive, p.Path(L"CLSID").c_str());
      }
    }
  }
}

bool Write(const Place& p, const std::wstring& module) {
  DWORD created = 0;
  if (KeyExists(p.hive, p.Path(kClassKey))) {  // registered before: keep what that one created
    DWORD size = sizeof created;
    ::RegGetValueW(p.hive, p.Path(kClassKey).c_str(), kCreatedParent, RRF_RT_REG_DWORD, nullptr, &created, &size);
  } else {
    created = KeyExists(p.hive, p.Path(L"CLSID")) ? 0 : 1;
  }
  bool ok = WriteText(p.hive, p.Path(kProgIdKey), nullptr, kDescription) &&
            WriteText(p.hive, p.Path(kProgIdKey + L"\\CLSID"), nullptr, kClsidText) &&
            WriteText(p.hive, p.Path(kClassKey), nullptr, kDescription) &&
            WriteText(p.hive, p.Path(kClassKey + L"\\ProgID"), nullptr, kProgId) &&
            WriteText(p.hive, p.Path(kClassKey + L"\\InprocServer32"), nullptr, module) &&
            WriteText(p.hive, p.Path(kClassKey + L"\\InprocServer32"), L"ThreadingModel", L"Apartment");
  if (ok && created != 0) {
    Key k;
    ok = ::RegOpenKeyExW(p.hive, p.Path(kClassKey).c_str(), 0, KEY_WRITE, k.put()) == ERROR_SUCCESS &&
         ::RegSetValueExW(k.get(), kCreatedParent, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&created),
                          sizeof created) == ERROR_SUCCESS;
  }
  return ok;
}

// COM sees our registration through HKEY_CLASSES_ROOT.
bool Visible(const std::wstring& module) {
  return ReadText(HKEY_CLASSES_ROOT, kProgIdKey + L"\\CLSID") == kClsidText &&
         ReadText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32") == module;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    ::DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  try {
    const std::wstring module = ModulePath();
    if (module.empty()) return SELFREG_E_CLASS;
    for (const Place* p : {&kUser, &kMachine}) {
      // A user without a class root of their own (a new Wine prefix) has no per-user
      // classes: making the root would leave behind a key we cannot tell as ours.
      if (!KeyExists(p->hive, p->classes)) continue;
      if (!Claimable(*p)) return SELFREG_E_CLASS;  // another class holds "AddIn.DrvFR" there
      if (Write(*p, module) && Visible(module)) return S_OK;
      Remove(*p);
    }
    return SELFREG_E_CLASS;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

STDAPI DllUnregisterServer() {
  try {
    Remove(kUser);
    Remove(kMachine);
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
