// comcheck raw COMMAND...: drives the registered "AddIn.DrvFR" step by step and prints
// one JSON line per step, for the test to compare with its bench.
//   new                      a new object (the previous one stays until "release")
//   release                  releases the current object
//   put:NAME=TYPE:VALUE      TYPE one of I4, I8, BSTR, BOOL
//   call:NAME                {"step":..,"hr":..,"description":..}  (the exception's description)
//   get:NAME                 {"step":..,"hr":..,"vt":..,"value":..}
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/util/text.h"
#include "tests/com/comcheck.h"

namespace comcheck {
namespace {

// The cast reads wchar_t as UTF-16 code units, which holds on Windows, where wchar_t is 16 bits
// wide.
std::string Narrow(const std::wstring& w) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring Widen(const std::string& s) {
  const std::u16string u = util::Utf8ToUtf16(s);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

// Maps the variant to a JSON value by its vt tag. VT_BOOL comes out as the raw number, so
// VARIANT_TRUE prints as -1, and a type not listed prints as null.
nlohmann::json ValueOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_I8: return v.llVal;
    case VT_BOOL: return v.boolVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_BSTR:
      // A null BSTR is a valid empty string. SysStringLen gives the stored length, so text after
      // an embedded NUL is kept.
      return Narrow(std::wstring(v.bstrVal != nullptr ? v.bstrVal : L"", v.bstrVal != nullptr ? ::SysStringLen(v.bstrVal) : 0));
    default: return nullptr;
  }
}

void Print(const nlohmann::json& j) {
  // Indent -1 keeps the object on one line. Bytes that are not valid UTF-8 are replaced instead of
  // making dump throw.
  std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  // Flushed after each step, so finished steps stay readable even if a later one hangs or crashes.
  std::fflush(stdout);
}

}  // namespace

int Raw(int argc, wchar_t** argv) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CLSID clsid;
  if (FAILED(::CLSIDFromProgID(L"AddIn.DrvFR", &clsid))) {
    std::fprintf(stderr, "AddIn.DrvFR is not registered\n");
    return 1;
  }
  std::vector<IDispatch*> objects;
  IDispatch* d = nullptr;
  // Starts at 0: argv holds the steps alone, without a program name.
  for (int i = 0; i < argc; ++i) {
    const std::string step = Narrow(argv[i]);
    nlohmann::json out = {{"step", step}};
    // Only the first colon splits verb from argument; "put:ComNumber=I4:3" gives "put" and
    // "ComNumber=I4:3". Without a colon the whole step is the verb.
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::wstring arg = colon == std::string::npos ? L"" : Widen(step.substr(colon + 1));
    if (verb == "new") {
      IDispatch* obj = nullptr;
      out["hr"] = ::CoCreateInstance(clsid, nullptr, 0x15, IID_IDispatch, reinterpret_cast<void**>(&obj));
      if (obj != nullptr) objects.push_back(obj);
      // A failed creation leaves d null, so a following put, call or get ends the run with status
      // 2.
      d = obj;
    } else if (verb == "release") {
      if (!objects.empty()) {
        objects.back()->Release();
        objects.pop_back();
      }
      // The object created before the released one becomes current again.
      d = objects.empty() ? nullptr : objects.back();
    } else if (d == nullptr) {
      std::fprintf(stderr, "%s: no object\n", step.c_str());
      return 2;
    } else if (verb == "put") {
      const auto eq = arg.find(L'=');
      // Searched from the equals sign, so the value may hold colons itself. For
      // "ConnectionType=I4:6", eq is 14 and colon2 is 17, which gives type "I4" and value "6".
      const auto colon2 = arg.find(L':', eq);
      const std::wstring name = arg.substr(0, eq);
      const std::wstring type = arg.substr(eq + 1, colon2 - eq - 1);
      const std::wstring value = arg.substr(colon2 + 1);
      VARIANT v;
      ::VariantInit(&v);
      if (type == L"I4") {
        v = I4(std::stol(value));
      } else if (type == L"I8") {
        v = I8(std::stoll(value));
      } else if (type == L"BOOL") {
        // The number is passed on as written, so -1 is VARIANT_TRUE and other values can be tried
        // too.
        v = Bool(static_cast<VARIANT_BOOL>(std::stol(value)));
      } else {
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocString(value.c_str());
      }
      out["hr"] = Put(d, name.c_str(), v, true);
      ::VariantClear(&v);
    } else if (verb == "call") {
      std::wstring description;
      out["hr"] = Call(d, arg.c_str(), &description);
      out["description"] = Narrow(description);
    } else if (verb == "get") {
      VARIANT v;
      out["hr"] = Get(d, arg.c_str(), &v);
      out["vt"] = v.vt;
      out["value"] = ValueOf(v);
      ::VariantClear(&v);
    } else {
      std::fprintf(stderr, "%s: unknown step\n", step.c_str());
      return 2;
    }
    // A failing HRESULT is printed like any other and does not stop the run.
    Print(out);
  }
  // Objects without a "release" step of their own are released here, before COM is shut down.
  for (IDispatch* obj : objects) obj->Release();
  ::CoUninitialize();
  return 0;
}

}  // namespace comcheck
