// The shared part of a scripted class: its script and record, which the platform's
// objects forward to. Include only from the scripted object's own files.
#pragma once

#include <mutex>
#include <set>

#include "pkg/testing/scripted_object.h"

namespace test {

// The outcome of one invocation.
struct InvokeOutcome {
  platform::com::Hresult hr = platform::com::kS_OK;
  std::optional<std::string> description;
  bool deferred = false;
  platform::com::Variant result;
};

struct ScriptedClass::State {
  std::string progid;

  mutable std::mutex mu;
  Properties properties;
  std::map<std::string, Behaviour, std::less<>> behaviours;
  struct Failure {
    platform::com::Hresult hr;
    std::optional<std::string> description;
  };
  std::map<std::string, Failure, std::less<>> failures;
  std::set<std::string, std::less<>> unknown;
  std::vector<std::string> names;  // dispatch id n is names[n - 1]
  platform::com::Hresult create_failure = platform::com::kS_OK;
  bool has_dispatch = true;

  std::vector<Access> record;
  int refused_puts = 0;
  int foreign_calls = 0;
  int created = 0;
  int alive = 0;
  int references = 0;

  platform::com::Hresult Lookup(std::u16string_view name, int32_t* dispid);
  InvokeOutcome Invoke(int object, int32_t dispid, uint16_t flags, const std::vector<platform::com::Variant>& args,
                       const std::vector<int32_t>& named_ids);
  // The number of a new object (1 for the first), or the failure that stops it.
  platform::com::Hresult Create(int* number);
  void Destroyed();
  bool HasDispatch() const;
  void CountForeignCall();
  void CountReferences(int delta);
};

// ScriptedClass's constructor, destructor and ClassId are the platform's part.

}  // namespace test
