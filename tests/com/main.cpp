// comcheck: checks of drvemu.dll through real COM, run under Wine by
// test_com_path.py beside this file.
//
//   comcheck unload DLL     the DLL's entry points called directly: object and lock
//                           counts, also with 50 apartments at once, and DllCanUnloadNow
//   comcheck strict         the registered "AddIn.DrvFR": refused puts and their results
//   comcheck raw STEP...    the registered object step by step (raw.cpp)
//   comcheck collect ...    the collector's register access (collect.cpp)
//
// Prints one line per check ("ok NAME" or "FAIL NAME: ..."); exit status 0 when all
// passed.
#include <windows.h>
#include <oaidl.h>
#include <objbase.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/dll/clsid.h"
#include "emu/driver_object.h"
#include "tests/com/comcheck.h"

namespace comcheck {

// Raised by Check and read for the exit status of Unload and Strict. It has no lock, so the worker
// threads in Unload hand back an HRESULT each and the main thread does the checking.
int failures = 0;

void Check(bool ok, const std::string& name, const std::string& detail) {
  if (ok) {
    std::printf("ok %s\n", name.c_str());
  } else {
    ++failures;
    std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
  }
  // Flushed per line, so that a crash inside the DLL still leaves the earlier results in a piped
  // output.
  std::fflush(stdout);
}

void CheckHr(HRESULT got, HRESULT want, const std::string& name) {
  // Exact equality, not SUCCEEDED: S_OK and S_FALSE are both successes, yet mean opposite things
  // for DllCanUnloadNow.
  Check(got == want, name, "HRESULT 0x" + Hex(got) + ", expected 0x" + Hex(want));
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
  return text;
}

DISPID IdOf(IDispatch* d, const wchar_t* name, HRESULT* hr) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  *hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

HRESULT Put(IDispatch* d, const wchar_t* name, VARIANT value, bool named) {
  HRESULT hr;
  const DISPID id = IdOf(d, name, &hr);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  // COM wants the new value of a property put labelled with DISPID_PROPERTYPUT. With named false
  // the label is missing, which lets Strict test that such a put is refused.
  DISPPARAMS params{&value, named ? &put : nullptr, 1, named ? 1u : 0u};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT Get(IDispatch* d, const wchar_t* name, VARIANT* out) {
  HRESULT hr;
  const DISPID id = IdOf(d, name, &hr);
  if (FAILED(hr)) return hr;
  // The VariantInit that follows frees nothing, so a VARIANT holding a string must be cleared
  // before it is passed here again.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ::VariantInit(out);
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

HRESULT Call(IDispatch* d, const wchar_t* name, std::wstring* description) {
  HRESULT hr;
  const DISPID id = IdOf(d, name, &hr);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Zeroed, so that strings the object does not fill in stay null, which SysFreeString accepts.
  // Those it does fill in belong to the caller: the description is copied first, then all three
  // are freed, even when the text was not asked for.
  EXCEPINFO excep{};
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, &excep, nullptr);
  if (description != nullptr && excep.bstrDescription != nullptr) description->assign(excep.bstrDescription);
  ::SysFreeString(excep.bstrDescription);
  ::SysFreeString(excep.bstrSource);
  ::SysFreeString(excep.bstrHelpFile);
  return hr;
}

// The tag is part of what is tested: Timeout takes VT_I8 and refuses the same number as VT_I4.
VARIANT I4(LONG v) {
  VARIANT x;
  ::VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

VARIANT I8(LONGLONG v) {
  VARIANT x;
  ::VariantInit(&x);
  x.vt = VT_I8;
  x.llVal = v;
  return x;
}

// Takes the raw value, so that Bool(1) can be made as well: VARIANT_TRUE is -1, and 1 is neither
// of the two proper values.
VARIANT Bool(VARIANT_BOOL v) {
  VARIANT x;
  ::VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = v;
  return x;
}

namespace {

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The counts of the DLL, as DllCanUnloadNow shows them.
int Unload(const wchar_t* path) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE dll = ::LoadLibraryW(path);
  Check(dll != nullptr, "load", "LoadLibrary failed");
  if (dll == nullptr) return 1;
  auto can_unload = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllCanUnloadNow")));
  auto get_class = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllGetClassObject")));
  // GetProcAddress matches the exact name, so an export with stdcall decoration would not be
  // found. The two registration functions are looked up but not called.
  Check(can_unload != nullptr && get_class != nullptr && ::GetProcAddress(dll, "DllRegisterServer") != nullptr &&
            ::GetProcAddress(dll, "DllUnregisterServer") != nullptr,
        "entry points by plain names", "GetProcAddress failed");
  if (can_unload == nullptr || get_class == nullptr) return 1;

  CheckHr(can_unload(), S_OK, "idle: can unload");
  const CLSID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* none = nullptr;
  CheckHr(get_class(other, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE, "another class id");
  const CLSID ours = DRVEMU_CLSID_INIT;
  IClassFactory* factory = nullptr;
  CheckHr(get_class(ours, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK, "class object");
  if (factory == nullptr) return 1;

  IDispatch* d = nullptr;
  CheckHr(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK, "create");
  CheckHr(can_unload(), S_FALSE, "an object alive: cannot unload");
  CheckHr(factory->LockServer(TRUE), S_OK, "lock");
  // The lock was taken before the object goes, so the S_FALSE expected next can come only from the
  // lock.
  if (d != nullptr) d->Release();
  CheckHr(can_unload(), S_FALSE, "locked: cannot unload");
  CheckHr(factory->LockServer(FALSE), S_OK, "unlock");
  // The factory is still held here, so its own reference is expected not to count.
  CheckHr(can_unload(), S_OK, "released and unlocked: can unload");

  // 50 apartments at once, each with its own objects.
  constexpr int kThreads = 50;
  // mu guards created and go, which form a gate: each thread reports in and waits with its object,
  // and the main thread opens the gate once it has seen all 50.
  std::mutex mu;
  std::condition_variable cv;
  int created = 0;
  bool go = false;
  // Sized in advance and written by each thread in its own slot only, so it needs no lock; it is
  // read after the joins.
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      IDispatch* obj = nullptr;
      HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&obj));
      {
        std::unique_lock lock(mu);
        // Counted even when creation failed, or the main thread would wait for ever.
        ++created;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
      }
      for (int round = 0; obj != nullptr && SUCCEEDED(hr) && round < 20; ++round) {
        VARIANT v;
        hr = Get(obj, L"DriverMajorVersion", &v);
        // A wrong type or value becomes a failure code, which ends the rounds and reaches results.
        if (SUCCEEDED(hr) && (v.vt != VT_I4 || v.lVal != drvemu::kVersion.major)) hr = E_UNEXPECTED;
        ::VariantClear(&v);
        if (SUCCEEDED(hr)) hr = Put(obj, L"TableNumber", I4(round), true);
        IDispatch* extra = nullptr;  // objects come and go beside the long-lived one
        if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&extra));
        if (extra != nullptr) extra->Release();
      }
      if (obj != nullptr) obj->Release();
      results[i] = hr;
      ::CoUninitialize();
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return created == kThreads; });
    // Asked with mu held and go still false, so no thread can have released its object yet.
    CheckHr(can_unload(), S_FALSE, "50 apartments hold objects: cannot unload");
    go = true;
    cv.notify_all();
  }
  for (auto& t : threads) t.join();
  int bad = 0;
  for (HRESULT hr : results) bad += hr == S_OK ? 0 : 1;
  Check(bad == 0, "50 apartments used their objects", std::to_string(bad) + " failed");
  CheckHr(can_unload(), S_OK, "all released: can unload");
  // The factory's code is in the DLL, so it must be released before FreeLibrary.
  factory->Release();
  ::FreeLibrary(dll);
  ::CoUninitialize();
  return failures == 0 ? 0 : 1;
}

// The registered "AddIn.DrvFR" refuses the puts a careless caller makes.
int Strict() {
  CheckHr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK, "COM");
  CLSID clsid;
  CheckHr(::CLSIDFromProgID(L"AddIn.DrvFR", &clsid), S_OK, "ProgID registered");
  const CLSID ours = DRVEMU_CLSID_INIT;
  Check(IsEqualCLSID(clsid, ours), "ProgID leads to the emulator", "another class id");
  IUnknown* unknown = nullptr;
  CheckHr(::CoCreateInstance(clsid, nullptr, 0x15, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK, "create");
  if (unknown == nullptr) return 1;
  IDispatch* d = nullptr;
  CheckHr(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK, "IDispatch");
  // d holds its own reference from QueryInterface, so this one can go.
  unknown->Release();
  if (d == nullptr) return 1;

  // Type and value are right here; only the label is missing. The next three puts have the label
  // and fail for one reason each: the type, the value, the property.
  CheckHr(Put(d, L"Timeout", I8(200), false), DISP_E_PARAMNOTFOUND, "put without the named argument");
  CheckHr(Put(d, L"Timeout", I4(200), true), DISP_E_TYPEMISMATCH, "Timeout as VT_I4");
  CheckHr(Put(d, L"UseIPAddress", Bool(1), true), E_INVALIDARG, "UseIPAddress 1");
  CheckHr(Put(d, L"ResultCode", I4(0), true), DISP_E_MEMBERNOTFOUND, "put of a read-only property");
  VARIANT v;
  CheckHr(Get(d, L"Timeout", &v), S_OK, "get Timeout");
  // Has to run before the good put: it shows that the default survived the two refused ones.
  Check(v.vt == VT_I8 && v.llVal == drvemu::kDefaultTimeoutMs, "refused puts leave the value", "changed");
  CheckHr(Put(d, L"Timeout", I8(200), true), S_OK, "Timeout as VT_I8");
  CheckHr(Put(d, L"UseIPAddress", Bool(VARIANT_TRUE), true), S_OK, "UseIPAddress VARIANT_TRUE");
  CheckHr(Get(d, L"Timeout", &v), S_OK, "get Timeout again");
  Check(v.vt == VT_I8 && v.llVal == 200, "a good put is kept", "not kept");
  HRESULT hr;
  IdOf(d, L"NoSuchMember", &hr);
  CheckHr(hr, DISP_E_UNKNOWNNAME, "unknown name");
  // Connect without a port: a result code, not a failed call
  CheckHr(Put(d, L"ConnectionType", I4(0), true), S_OK, "ConnectionType");
  CheckHr(Put(d, L"ComNumber", I4(250), true), S_OK, "ComNumber");
  CheckHr(Put(d, L"BaudRate", I4(6), true), S_OK, "BaudRate");
  CheckHr(Call(d, L"Connect", nullptr), S_OK, "Connect to a missing port");
  CheckHr(Get(d, L"ResultCode", &v), S_OK, "ResultCode");
  Check(v.vt == VT_I4 && v.lVal == drvemu::protocol::kNoLink, "no link", "ResultCode " + std::to_string(v.lVal));
  CheckHr(Get(d, L"ResultCodeDescription", &v), S_OK, "ResultCodeDescription");
  Check(v.vt == VT_BSTR && ::SysStringLen(v.bstrVal) > 0, "a description", "none");
  ::VariantClear(&v);
  d->Release();
  ::CoUninitialize();
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace comcheck

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  // The argument count must match too; otherwise control falls through to the usage text and
  // status 2, distinct from the 1 for failed checks.
  if (mode == L"unload" && argc == 3) return comcheck::Unload(argv[2]);
  if (mode == L"strict" && argc == 2) return comcheck::Strict();
  // Skips the program name and the mode, so that the callee's argv[0] is the first step.
  if (mode == L"raw") return comcheck::Raw(argc - 2, argv + 2);
  if (mode == L"collect") return comcheck::Collect(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: comcheck unload DLL | strict | raw STEP... | collect ...\n");
  return 2;
}
