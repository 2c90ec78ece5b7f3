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
#include <string>
#include <vector>

#include "pkg/dispatch/object_win32.h"
#include "emu/dll/clsid.h"
#include "emu/drvemu.h"
#include "pkg/platform/win32_util.h"

namespace {

namespace com = platform::com;
using com::Variant;

constexpr CLSID kClsid = DRVEMU_CLSID_INIT;
constexpr wchar_t kClsidText[] = DRVEMU_CLSID_TEXT;
constexpr wchar_t kProgId[] = L"AddIn.DrvFR";
constexpr char16_t kProgId16[] = u"AddIn.DrvFR";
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

// The driver object: the emulator's core behind the COM plumbing of pkg/dispatch.
class Driver final : public dispatch::Object {
 private:
  ~Driver() override = default;

  HRESULT IdOfName(std::u16string_view name, int32_t* id) override { return core_.GetIDsOfNames(name, id); }

  dispatch::Reply Call(int32_t id, uint16_t flags, const std::vector<Variant>& args,
                       const std::vector<int32_t>& named) override {
    dispatch::Reply reply;
    drvemu::Outcome o = core_.Invoke(id, flags, args, named, &reply.result);
    reply.hr = o.hr;
    if (o.hr == DISP_E_EXCEPTION) {
      reply.exception.emplace();
      reply.exception->scode = E_FAIL;
      reply.exception->source = kProgId16;
      reply.exception->description = std::move(o.description);
    }
    return reply;
  }

  bool GivesDispatch() const override { return !refuses_dispatch_; }

  ObjectCount count_;  // first: counted until the core is gone too
  const bool refuses_dispatch_ = drvemu::RefusalsFromEnvironment().dispatch;
  drvemu::DriverObject core_;
};

// One static factory: its references keep nothing alive (clients lock the server).
class Factory final : public dispatch::Factory {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
  HRESULT Make(dispatch::Object** made) override {
    if (const HRESULT refused = drvemu::RefusedCreation(); refused != S_OK) return refused;
    *made = new Driver;
    return S_OK;
  }
};

Factory g_factory;

// Registry --------------------------------------------------------------------------------

bool KeyExists(HKEY root, const std::wstring& path) {
  platform::win::UniqueKey k;
  return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, k.out()) == ERROR_SUCCESS;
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
  platform::win::UniqueKey k;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.out(), nullptr) != ERROR_SUCCESS) {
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
      platform::win::UniqueKey parent;
      DWORD subkeys = 1, values = 1;
      if (::RegOpenKeyExW(p.hive, p.Path(L"CLSID").c_str(), 0, KEY_READ, parent.out()) == ERROR_SUCCESS &&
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
    platform::win::UniqueKey k;
    ok = ::RegOpenKeyExW(p.hive, p.Path(kClassKey).c_str(), 0, KEY_WRITE, k.out()) == ERROR_SUCCESS &&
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
