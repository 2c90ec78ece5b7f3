// Scripted objects as real COM objects: an IDispatch of ours (pkg/dispatch, the COM
// plumbing they share with the driver emulator) behind a class factory registered with
// CoRegisterClassObject, found through its ProgID in the registry.
#include <future>
#include <thread>

#include "pkg/dispatch/object_win32.h"
#include "pkg/platform/com_win32.h"
#include "pkg/platform/win32_util.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/scripted_object_internal.h"
#include "pkg/util/text.h"

namespace test {

using namespace platform::com;

namespace {

// One scripted object: the class's script and record behind the COM plumbing of
// pkg/dispatch.
class ScriptedDispatch final : public dispatch::Object {
 public:
  ScriptedDispatch(std::shared_ptr<ScriptedClass::State> state, int number)
      : state_(std::move(state)), number_(number) {
    state_->CountReferences(1);  // the first reference
  }

 private:
  // Lowers only the count of live objects; changes to the reference count arrive through
  // Referenced().
  ~ScriptedDispatch() override { state_->Destroyed(); }

  HRESULT IdOfName(std::u16string_view name, int32_t* id) override { return state_->Lookup(name, id); }

  dispatch::Reply Call(int32_t id, uint16_t flags, const std::vector<Variant>& args,
                       const std::vector<int32_t>& named) override {
    InvokeOutcome out = state_->Invoke(number_, id, flags, args, named);
    dispatch::Reply reply;
    reply.hr = out.hr;
    reply.result = std::move(out.result);
    // Every failure carries exception details, also one from the checks in Invoke such as an
    // unknown id; the description is added only when the script has one.
    if (FAILED(out.hr)) {
      reply.exception.emplace();
      reply.exception->scode = out.hr;
      reply.exception->deferred = out.deferred;
      if (out.description) reply.exception->description = util::Utf8ToUtf16(*out.description);
    }
    return reply;
  }

  bool GivesDispatch() const override { return state_->HasDispatch(); }
  void Unusual() override { state_->CountForeignCall(); }
  void Referenced(int delta) override { state_->CountReferences(delta); }

  std::shared_ptr<ScriptedClass::State> state_;
  const int number_;
};

// Makes the numbered objects on request. It holds the State weakly, so a factory that outlives
// both the ScriptedClass and its objects answers E_UNEXPECTED.
class Factory final : public dispatch::Factory {
 public:
  explicit Factory(std::weak_ptr<ScriptedClass::State> state) : state_(std::move(state)) {}

 private:
  ~Factory() override = default;

  HRESULT Make(dispatch::Object** made) override {
    std::shared_ptr<ScriptedClass::State> state = state_.lock();
    if (!state) return E_UNEXPECTED;
    int number = 0;
    if (const Hresult hr = state->Create(&number); FAILED(hr)) return hr;
    *made = new ScriptedDispatch(std::move(state), number);
    return S_OK;
  }

  std::weak_ptr<ScriptedClass::State> state_;
};

// The default value of `root`\`path`, if the key exists.
std::optional<std::wstring> ReadDefault(HKEY root, const std::wstring& path) {
  // Room for 255 characters and the terminator. A longer value, or one that is not REG_SZ, makes
  // the read fail and counts as absent.
  wchar_t buf[256];
  DWORD size = sizeof(buf);
  DWORD type = 0;
  if (::RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, &type, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

// Creates the missing keys along the path. The size is in bytes and includes the terminator: a
// class id of 38 characters is written as 39 * 2 = 78 bytes.
bool WriteDefault(HKEY root, const std::wstring& path, const std::wstring& value) {
  platform::win::UniqueKey key;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// A ProgID key written for the class, and put back as it was afterwards.
struct ProgIdKey {
  // Null when nothing was written or it has already been restored; Restore() then does nothing.
  HKEY root = nullptr;
  std::wstring progid_path;      // the ProgID's key under root
  bool existed = false;          // the ProgID's key was there before
  std::optional<std::wstring> previous;  // its CLSID value before

  // Three cases: a ProgID key that was not there goes entirely, an earlier CLSID value is written
  // back, and a key that had no readable CLSID value loses just that subkey.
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
  platform::win::UniqueKey probe;
  // The earlier state must be read before WriteDefault, which creates the key and would make it
  // look as if it had been there all along.
  k.existed = ::RegOpenKeyExW(root, progid_path.c_str(), 0, KEY_READ, probe.out()) == ERROR_SUCCESS;
  k.previous = ReadDefault(root, progid_path + L"\\CLSID");
  // `root` is set only after a successful write, so a failed one leaves nothing for Restore() to
  // do.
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

// Order matters: class id, then the registry, then the class object. An error ends the constructor
// early but leaves an object that can be destroyed as usual, with the reason in
// RegistrationError().
ScriptedClass::ScriptedClass(std::string progid, Hosting hosting)
    : state_(std::make_shared<State>()), registration_(std::make_unique<Registration>()) {
  state_->progid = std::move(progid);
  Registration& r = *registration_;
  r.hosting = hosting;
  // A fresh id for each ScriptedClass, so the read-backs below cannot mistake an older
  // registration of the same ProgID for this one.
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
  // Reads back through the view that covers all classes; a missing value also differs from the
  // text and leads to the second write.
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
  // Manual-reset, so a stop signalled before the server thread starts waiting is not lost.
  r.stop = platform::win::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::promise<HRESULT> registered;
  std::future<HRESULT> result = registered.get_future();
  // The thread uses `r` by reference; that holds because the Registration is on the heap and the
  // destructor joins the thread before it goes.
  r.server = std::thread([&r, factory, &registered] {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
      hr = ::CoRegisterClassObject(r.clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    // Drops the constructor's reference whether or not registration worked; after a failure no
    // other is left to free the factory.
    factory->Release();
    registered.set_value(hr);
    if (SUCCEEDED(hr)) {
      ::WaitForSingleObject(r.stop.get(), INFINITE);
      ::CoRevokeClassObject(cookie);
    }
    ::CoUninitialize();
  });
  // Blocks until the thread has reported, so the class can be used once the constructor returns
  // without an error. The code may also come from CoInitializeEx.
  if (const HRESULT hr = result.get(); FAILED(hr)) r.error = util::Wrap(HresultError(hr), "CoRegisterClassObject");
}

// Stops new activations first and then restores the registry. After an early error there is
// neither a cookie nor a thread, and both steps are skipped.
ScriptedClass::~ScriptedClass() {
  Registration& r = *registration_;
  if (r.cookie != 0) ::CoRevokeClassObject(r.cookie);
  if (r.server.joinable()) {
    ::SetEvent(r.stop.get());
    r.server.join();
  }
  // Undone in the reverse order of writing, since the state saved in classes_key was read after
  // user_key had been written.
  r.classes_key.Restore();
  r.user_key.Restore();
}

// Empty if CoCreateGuid failed; after a later error it still gives the id.
std::string ScriptedClass::ClassId() const { return platform::win::Narrow(registration_->clsid_text); }
const util::Error& ScriptedClass::RegistrationError() const { return registration_->error; }

}  // namespace test
