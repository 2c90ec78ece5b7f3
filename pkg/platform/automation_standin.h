// The Linux stand-in of the automation runtime: what tests and the driver emulator
// use to put objects behind a ProgID. Only Linux code includes this.
//
// Apartment rules, as on Windows:
//   - CoInitializeSta / CoInitializeDefault: S_OK on a thread without an apartment,
//     S_FALSE (and one more reference) on a thread that has one; CoUninitialize gives
//     one reference back, and the apartment ends with the last one.
//   - CreateInstance needs an apartment on the calling thread (CO_E_NOTINITIALIZED),
//     and a registered ProgID (CO_E_CLASSSTRING when the text is neither a registered
//     ProgID nor a class-id string, REGDB_E_CLASSNOTREG for an unknown class id).
//   - An object is called only from the thread that created it (RPC_E_WRONG_THREAD).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/platform/automation.h"

namespace platform::com::standin {

inline constexpr int32_t kDISPID_PROPERTYPUT = -3;
inline constexpr uint16_t kDISPATCH_METHOD = 1;
inline constexpr uint16_t kDISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t kDISPATCH_PROPERTYPUT = 4;

struct DispParams {
  std::vector<Variant> args;       // in the order Invoke receives them (last argument first)
  std::vector<int32_t> named_ids;  // dispatch ids of the named arguments
};

struct ExcepInfo {
  std::optional<std::u16string> description;  // none: the object gave no description
};

// What a registered class makes. Reference counted like a COM object: it is made
// with one reference and deletes itself when the last one is released.
class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void AddRef();
  void Release();

  // False: QueryInterface(IID_IDispatch) fails with E_NOINTERFACE.
  virtual bool HasDispatch() const { return true; }
  virtual Hresult GetIDsOfNames(std::u16string_view name, int32_t* dispid) = 0;
  virtual Hresult Invoke(int32_t dispid, uint16_t flags, const DispParams& params, Variant* result,
                         ExcepInfo* excep) = 0;

 private:
  std::atomic<int> refs_{1};
};

// Makes a new object (one reference), or returns null: CoCreateInstance then fails
// with `*failure` (E_OUTOFMEMORY when left unset).
using Factory = std::function<Object*(Hresult* failure)>;

// Registers a class under a ProgID, replacing one registered before.
void RegisterClass(std::string progid, Factory factory);
void UnregisterClass(std::string_view progid);

// The calling thread's apartment reference count (0: no apartment).
int ApartmentRefs();
// Stand-in objects alive now, in every thread.
int LiveObjects();

// The stand-in's system texts; empty for an HRESULT without one.
std::string MessageText(Hresult hr);

}  // namespace platform::com::standin
