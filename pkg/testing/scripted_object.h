// A scripted automation object for tests: a class registered under a ProgID whose
// objects answer property puts, property gets and method calls from a script.
//
//   test::ScriptedClass drv("AddIn.DrvFR");
//   drv.Set("SerialNumber", Variant::Text("0012345678"));
//   drv.OnCall("FNGetSerial", {.set = {{"SerialNumber", Variant::Text("99")}}, .result_code = 0});
//   drv.OnCall("Connect", {.fail = kDISP_E_EXCEPTION, .description = "нет связи"});
//   ... run the code under test ...
//   EXPECT_EQ(drv.Calls(), (std::vector<std::string>{"Connect", "Disconnect"}));
//
// The objects share the script and its record, so every object made from the class
// (several connections, several threads) sees the same properties; each access records
// the number of the object that took it.
//
// Members: every name is a member, except those made unknown (lookup fails with
// DISP_E_UNKNOWNNAME). Names match exactly (letter case included), so a misspelt
// name in the code under test shows as a separate property.
//   put:  stores the value; refused (DISP_E_PARAMNOTFOUND, counted, not recorded) unless
//         it carries exactly one argument named DISPID_PROPERTYPUT
//   get:  the stored value (VT_EMPTY when never set); DISP_E_BADPARAMCOUNT with arguments
//   call: the method's behaviour (none: nothing happens, the call succeeds)
//
// Linux: objects of the stand-in runtime, made on the calling thread.
// Windows: an IDispatch object of ours behind CoRegisterClassObject, the ProgID found
// by CLSIDFromProgID through HKCU\Software\Classes (and HKEY_CLASSES_ROOT where the
// system does not merge the two, as Wine); see Hosting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/platform/automation.h"
#include "pkg/util/error.h"

namespace test {

using Properties = std::map<std::string, platform::com::Variant, std::less<>>;

// What a method call does, in this order: `set`, `result_code`, `result_description`,
// `run`; then the call fails when `fail` is a failure code (a method with a failure of
// Fail() fails before any of this).
struct Behaviour {
  std::vector<std::pair<std::string, platform::com::Variant>> set{};  // properties the call sets
  std::optional<int32_t> result_code{};                // "ResultCode" as VT_I4
  std::optional<std::string> result_description{};     // "ResultCodeDescription" as text
  // Anything else, on the properties (it must not call the ScriptedClass: the script is
  // locked while it runs).
  std::function<void(Properties&)> run{};
  platform::com::Hresult fail = platform::com::kS_OK;  // the call itself fails with this
  std::optional<std::string> description{};  // and the exception's description
  bool deferred = false;  // Windows: the description is given through pfnDeferredFillIn
};

// One access the object took.
struct Access {
  enum class Kind { kPut, kGet, kCall };
  Kind kind = Kind::kCall;
  std::string name;
  platform::com::Variant value;  // put: the value put; get: the value returned; call: empty
  int object = 0;  // which object (1 for the first one made)
  bool failed = false;

  bool operator==(const Access&) const = default;
};

// Where objects of the class live (Windows; on Linux objects always live on the thread
// that makes them).
enum class Hosting {
  // Served from an apartment of the class's own (a multi-threaded apartment on a thread
  // of its own, registered for local-server activation): any thread, any apartment
  // reaches it, calls come through COM's proxies. For code that initialises COM itself.
  kOwnApartment,
  // Registered in the calling thread's apartment (in-process activation): only that
  // apartment reaches it, and calls come straight in as the caller made them. The
  // caller must have initialised COM and keeps the class on that thread.
  kCallerApartment,
};

// One ScriptedClass per ProgID at a time.
class ScriptedClass {
 public:
  explicit ScriptedClass(std::string progid, Hosting hosting = Hosting::kOwnApartment);
  ~ScriptedClass();  // unregisters; objects still alive keep working
  ScriptedClass(const ScriptedClass&) = delete;
  ScriptedClass& operator=(const ScriptedClass&) = delete;

  const std::string& progid() const;
  // Why the class could not be registered (Windows); no error on Linux.
  const util::Error& RegistrationError() const;
  // Windows: the class-id string the ProgID points to. Linux: the stand-in's one.
  std::string ClassId() const;

  // --- script ---
  void Set(std::string name, platform::com::Variant value);
  platform::com::Variant Get(std::string_view name) const;  // the value now (puts land here too)
  void OnCall(std::string method, Behaviour behaviour);
  // Every access of the member (put, get or call) fails (kS_OK: works again).
  void Fail(std::string name, platform::com::Hresult hr, std::optional<std::string> description = std::nullopt);
  // The name is no member.
  void MakeUnknown(std::string name);
  // Making an object fails with `hr` (kS_OK: succeeds again).
  void FailCreate(platform::com::Hresult hr);
  // The objects give no automation interface (QueryInterface(IID_IDispatch) fails).
  void WithoutDispatch();

  // --- record ---
  std::vector<Access> Accesses() const;
  std::vector<Access> Puts() const;
  std::vector<std::string> Calls() const;  // names of the methods called, in order
  void ClearRecord();
  int RefusedPuts() const;  // puts without the one named DISPID_PROPERTYPUT argument
  // Windows: lookups and invocations with another locale than LOCALE_USER_DEFAULT, an
  // interface id other than IID_NULL or more than one name; always 0 on Linux.
  int ForeignCalls() const;
  int Created() const;  // objects made so far
  int Alive() const;    // objects alive now
  // Windows: references the objects hold now, every AddRef and Release counted.
  // Linux: the stand-in counts references itself; this is Alive().
  int References() const;

  struct State;
  struct Registration;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Registration> registration_;
};

}  // namespace test
