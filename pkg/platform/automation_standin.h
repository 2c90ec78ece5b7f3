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
//   - An object is called only from the thread that created it (RPC_E_WRONG_THREAD),
//     and only while the apartment it was made in lasts (CO_E_NOTINITIALIZED once the
//     thread has none, RPC_E_WRONG_THREAD in a later apartment of the same thread).
//     Release is allowed from any thread.
//   - A registered class also answers to its class-id string ("{...}", see ClassId):
//     the ProgID lookup fails for it, the class-id reading finds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/platform/automation.h"

namespace platform::com::standin {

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

  // The thread that made the object, and its apartment there (0: none; each new
  // apartment of any thread gets a new number).
  std::thread::id thread() const { return thread_; }
  uint64_t apartment() const { return apartment_; }

 private:
  std::atomic<int> refs_{1};
  const std::thread::id thread_;
  const uint64_t apartment_;
};

// Makes a new object (one reference), or returns null: CoCreateInstance then fails
// with `*failure` (E_OUTOFMEMORY when left unset).
using Factory = std::function<Object*(Hresult* failure)>;

// Registers a class under a ProgID, replacing one registered before.
void RegisterClass(std::string progid, Factory factory);
void UnregisterClass(std::string_view progid);
// The class-id string of a registered class ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// fixed for a ProgID); empty when the ProgID is not registered.
std::string ClassId(std::string_view progid);

// The calling thread's apartment reference count (0: no apartment).
int ApartmentRefs();
// The number of the calling thread's apartment (0: no apartment).
uint64_t CurrentApartment();
// Stand-in objects alive now, in every thread.
int LiveObjects();

// The stand-in's system texts; empty for an HRESULT without one.
std::string MessageText(Hresult hr);

}  // namespace platform::com::standin
