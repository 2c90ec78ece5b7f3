// Scripted objects as real COM objects: an IDispatch of ours behind a class factory
// registered with CoRegisterClassObject, found through its ProgID in the registry.
#include <atomic>
#include <future>
#include <thread>

#include "pkg/platform/com_win32.h"
#include "pkg/platform/win32_util.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/scripted_object_internal.h"
#include "pkg/util/text.h"

namespace test {

using namespace platform::com;

namespace {

// Gives the description held in pvReserved on demand, as objects that defer it do.
HRESULT STDAPICALLTYPE FillInDescription(EXCEPINFO* excep) {
  auto* text = static_cast<std::u16string*>(excep->pvReserved);
  if (text != nullptr) {
    excep->bstrDescription = win::UniqueBstr::FromUtf16(*text).release();
    delete text;
    excep->pvReserved = nullptr;
  }
  excep->pfnDeferredFillIn = nullptr;
  return S_OK;
}

class ScriptedDispatch final : public IDispatch {
 public:
  ScriptedDispatch(std::shared_ptr<ScriptedClass::State> state, int number)
      : state_(std::move(state)), number_(number) {
    state_->CountReferences(1);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || (iid == IID_IDispatch && state_->HasDispatch())) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    state_->CountReferences(1);
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    state_->CountReferences(-1);
    const ULONG left = --refs_;
    if (left == 0) {
      state_->Destroyed();
      delete this;
    }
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

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (iid != IID_NULL || lcid != LOCALE_USER_DEFAULT || count != 1) state_->CountForeignCall();
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(names[0]), ::lstrlenW(names[0]));
    int32_t id = 0;
    const Hresult hr = state_->Lookup(name, &id);
    ids[0] = hr == S_OK ? id : DISPID_UNKNOWN;
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (hr != S_OK) return hr;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT*) override {
    if (iid != IID_NULL) {
      state_->CountForeignCall();
      return DISP_E_UNKNOWNINTERFACE;
    }
    if (lcid != LOCALE_USER_DEFAULT) state_->CountForeignCall();
    std::vector<Variant> args;
    std::vector<int32_t> named;
    if (params != nullptr) {
      for (UINT i = 0; i < params->cArgs; ++i) args.push_back(win::FromVariant(params->rgvarg[i]));
      for (UINT i = 0; i < params->cNamedArgs; ++i) named.push_back(params->rgdispidNamedArgs[i]);
    }
    InvokeOutcome out = state_->Invoke(number_, id, flags, args, named);
    if (FAILED(out.hr)) {
      if (excep != nullptr) {
        *excep = EXCEPINFO{};
        excep->scode = out.hr;
        if (out.description) {
          std::u16string text = util::Utf8ToUtf16(*out.description);
          if (out.deferred) {
            excep->pvReserved = new std::u16string(std::move(text));
            excep->pfnDeferredFillIn = &FillInDescription;
          } else {
            excep->bstrDescription = win::UniqueBstr::FromUtf16(text).release();
          }
        }
      }
      return out.hr;
    }
    if (result != nullptr) {
      ::VariantInit(result);
      if (const Hresult hr = win::ToVariant(out.result, result); FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  ~ScriptedDispatch() = default;

  std::shared_ptr<ScriptedClass::State> state_;
  const int number_;
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  explicit Factory(std::weak_ptr<ScriptedClass::State> state) : state_(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    std::shared_ptr<ScriptedClass::State> state = state_.lock();
    if (!state) return E_UNEXPECTED;
    int number = 0;
    if (const Hresult hr = state->Create(&number); FAILED(hr)) return hr;
    auto* obj = new ScriptedDispatch(std::move(state), number);
    const HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() = default;

  std::weak_ptr<ScriptedClass::State> state_;
  std::atomic<ULONG> refs_{1};
};

// The default value of `root`\`path`, if the key exists.
std::optional<std::wstring> ReadDefault(HKEY root, const std::wstring& path) {
  wchar_t buf[256];
  DWORD size = sizeof(buf);
  DWORD type = 0;
  if (::RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, &type, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

bool WriteDefault(HKEY root, const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG rc = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// A ProgID key written for the class, and put back as it was afterwards.
struct ProgIdKey {
  HKEY root = nullptr;
  std::wstring progid_path;      // the ProgID's key under root
  bool existed = false;          // the ProgID's key was there before
  std::optional<std::wstring> previous;  // its CLSID value before

  void Restore() {
    if (root == nullptr) return;
    if (!existed) {
      ::RegDeleteTreeW(root, progid_path.c_str());
    } else if (previous) {
      WriteDefault(root, progid_path + L"\\CLSID", *previous);
    } else {
      ::RegDeleteTreeW(root, (progid_path + L"\\CLSID").c_str());
    }
    root = nullptr;
  }
};

ProgIdKey WriteProgId(HKEY root, const std::wstring& progid_path, const std::wstring& clsid) {
  ProgIdKey k;
  HKEY probe = nullptr;
  k.existed = ::RegOpenKeyExW(root, progid_path.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS;
  if (probe != nullptr) ::RegCloseKey(probe);
  k.previous = ReadDefault(root, progid_path + L"\\CLSID");
  if (WriteDefault(root, progid_path + L"\\CLSID", clsid)) {
    k.root = root;
    k.progid_path = progid_path;
  }
  return k;
}

}  // namespace

struct ScriptedClass::Registration {
  Hosting hosting = Hosting::kOwnApartment;
  CLSID clsid{};
  std::wstring clsid_text;
  util::Error error;
  ProgIdKey user_key, classes_key;
  DWORD cookie = 0;  // kCallerApartment
  std::thread server;  // kOwnApartment
  platform::win::UniqueHandle stop;
};

ScriptedClass::ScriptedClass(std::string progid, Hosting hosting)
    : state_(std::make_shared<State>()), registration_(std::make_unique<Registration>()) {
  state_->progid = std::move(progid);
  Registration& r = *registration_;
  r.hosting = hosting;
  if (HRESULT hr = ::CoCreateGuid(&r.clsid); FAILED(hr)) {
    r.error = util::Wrap(HresultError(hr), "CoCreateGuid");
    return;
  }
  wchar_t text[64];
  ::StringFromGUID2(r.clsid, text, 64);
  r.clsid_text = text;

  // The ProgID: per user, as a program without administrator rights registers it; where
  // the system does not show per-user classes (Wine), in the machine's classes as well.
  const std::wstring progid_w = platform::win::Widen(state_->progid);
  r.user_key = WriteProgId(HKEY_CURRENT_USER, L"Software\\Classes\\" + progid_w, r.clsid_text);
  if (ReadDefault(HKEY_CLASSES_ROOT, progid_w + L"\\CLSID") != r.clsid_text) {
    r.classes_key = WriteProgId(HKEY_CLASSES_ROOT, progid_w, r.clsid_text);
  }
  if (ReadDefault(HKEY_CLASSES_ROOT, progid_w + L"\\CLSID") != r.clsid_text) {
    r.error = util::Error::New("the ProgID could not be registered");
    return;
  }

  auto* factory = new Factory(state_);
  if (hosting == Hosting::kCallerApartment) {
    const HRESULT hr = ::CoRegisterClassObject(r.clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &r.cookie);
    if (FAILED(hr)) r.error = util::Wrap(HresultError(hr), "CoRegisterClassObject");
    factory->Release();  // COM holds its own reference while registered
    return;
  }
  r.stop = platform::win::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::promise<HRESULT> registered;
  std::future<HRESULT> result = registered.get_future();
  r.server = std::thread([&r, factory, &registered] {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
      hr = ::CoRegisterClassObject(r.clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    factory->Release();
    registered.set_value(hr);
    if (SUCCEEDED(hr)) {
      ::WaitForSingleObject(r.stop.get(), INFINITE);
      ::CoRevokeClassObject(cookie);
    }
    ::CoUninitialize();
  });
  if (const HRESULT hr = result.get(); FAILED(hr)) r.error = util::Wrap(HresultError(hr), "CoRegisterClassObject");
}

ScriptedClass::~ScriptedClass() {
  Registration& r = *registration_;
  if (r.cookie != 0) ::CoRevokeClassObject(r.cookie);
  if (r.server.joinable()) {
    ::SetEvent(r.stop.get());
    r.server.join();
  }
  r.classes_key.Restore();
  r.user_key.Restore();
}

std::string ScriptedClass::ClassId() const { return platform::win::Narrow(registration_->clsid_text); }
const util::Error& ScriptedClass::RegistrationError() const { return registration_->error; }

}  // namespace test
