// The shared part of a scripted class: its script and record, which the platform's
// objects forward to. Include only from the scripted object's own files.
#pragma once

#include <mutex>
#include <set>

#include "pkg/platform/scripted_object.h"

namespace platform::com::testing {

inline constexpr int32_t kDispidPropertyPut = -3;
inline constexpr uint16_t kFlagMethod = 1;
inline constexpr uint16_t kFlagPropertyGet = 2;
inline constexpr uint16_t kFlagPropertyPut = 4;

// The outcome of one invocation.
struct InvokeOutcome {
  Hresult hr = kS_OK;
  std::optional<std::string> description;
  bool deferred = false;
  Variant result;
};

struct ScriptedClass::State {
  std::string progid;

  mutable std::mutex mu;
  Properties properties;
  std::map<std::string, Behaviour, std::less<>> behaviours;
  struct Failure {
    Hresult hr;
    std::optional<std::string> description;
  };
  std::map<std::string, Failure, std::less<>> failures;
  std::set<std::string, std::less<>> unknown;
  std::vector<std::string> names;  // dispatch id n is names[n - 1]
  Hresult create_failure = kS_OK;
  bool has_dispatch = true;

  std::vector<Access> record;
  int refused_puts = 0;
  int foreign_calls = 0;
  int created = 0;
  int alive = 0;
  int references = 0;

  Hresult Lookup(std::u16string_view name, int32_t* dispid);
  InvokeOutcome Invoke(int object, int32_t dispid, uint16_t flags, const std::vector<Variant>& args,
                       const std::vector<int32_t>& named_ids);
  // The number of a new object (1 for the first), or the failure that stops it.
  Hresult Create(int* number);
  void Destroyed();
  bool HasDispatch() const;
  void CountForeignCall();
  void CountReferences(int delta);
};

// ScriptedClass's constructor, destructor and ClassId are the platform's part.

}  // namespace platform::com::testing
