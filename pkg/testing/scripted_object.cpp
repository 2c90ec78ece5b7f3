/*
 * Plays the script of a fake automation class and keeps the record of how it was used, independent
 * of the platform. An object passes a member name to State::Lookup, which gives out a dispatch id,
 * and then that id to State::Invoke, which turns it back into a name, applies the script to the
 * shared properties and records the access. The ScriptedClass methods edit the script or copy out
 * of the record. Apart from progid(), they all take the State's one mutex, as the State methods
 * do. That mutex is not recursive, so no method here calls another one that locks.
 */
#include "pkg/testing/scripted_object.h"

#include "pkg/testing/scripted_object_internal.h"
#include "pkg/util/text.h"

namespace test {

using namespace platform::com;

// Ids are given in the order names are first asked for: "Connect" then "Password" get 1 and 2, and
// "Connect" again gets 1. Names are never removed, so an id stays valid as long as the State.
Hresult ScriptedClass::State::Lookup(std::u16string_view name16, int32_t* dispid) {
  const std::string name = util::Utf16ToUtf8(name16);
  std::lock_guard<std::mutex> lock(mu);
  // Checked before the known names, so a name made unknown after its first lookup fails from then
  // on. Invoke does not look here: an id obtained earlier still works.
  if (unknown.count(name) != 0) return kDISP_E_UNKNOWNNAME;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      *dispid = static_cast<int32_t>(i + 1);
      return kS_OK;
    }
  }
  names.push_back(name);
  *dispid = static_cast<int32_t>(names.size());
  return kS_OK;
}

// Checks run from the form of the call to the script: id, flags, arguments, then Fail(), then the
// behaviour. A call turned away before the Fail() step leaves no entry in the record.
InvokeOutcome ScriptedClass::State::Invoke(int object, int32_t dispid, uint16_t flags, const std::vector<Variant>& args,
                                           const std::vector<int32_t>& named_ids) {
  std::lock_guard<std::mutex> lock(mu);
  InvokeOutcome out;
  if (dispid < 1 || static_cast<size_t>(dispid) > names.size()) {
    out.hr = kDISP_E_MEMBERNOTFOUND;
    return out;
  }
  const std::string& name = names[dispid - 1];
  Access access;
  access.name = name;
  access.object = object;
  // The flags are compared whole, so a combination such as method plus property get lands in the
  // default branch.
  switch (flags) {
    case kDISPATCH_PROPERTYPUT:
      access.kind = Access::Kind::kPut;
      if (args.size() != 1 || named_ids.size() != 1 || named_ids[0] != kDISPID_PROPERTYPUT) {
        ++refused_puts;
        out.hr = kDISP_E_PARAMNOTFOUND;
        return out;
      }
      access.value = args[0];
      break;
    case kDISPATCH_PROPERTYGET:
      access.kind = Access::Kind::kGet;
      break;
    case kDISPATCH_METHOD:
      access.kind = Access::Kind::kCall;
      break;
    default:
      out.hr = kDISP_E_MEMBERNOTFOUND;
      return out;
  }
  if (access.kind != Access::Kind::kPut && (!args.empty() || !named_ids.empty())) {
    out.hr = kDISP_E_BADPARAMCOUNT;
    return out;
  }
  // Comes after the argument checks, so a malformed call gets its own error even for a member set
  // to fail. A failed put is recorded with its value, but the property keeps the old one.
  if (auto f = failures.find(name); f != failures.end()) {
    out.hr = f->second.hr;
    out.description = f->second.description;
    access.failed = true;
    record.push_back(std::move(access));
    return out;
  }
  switch (access.kind) {
    case Access::Kind::kPut:
      properties.insert_or_assign(name, args[0]);
      break;
    case Access::Kind::kGet:
      if (auto p = properties.find(name); p != properties.end()) out.result = p->second;
      access.value = out.result;
      break;
    case Access::Kind::kCall:
      if (auto b = behaviours.find(name); b != behaviours.end()) {
        const Behaviour& how = b->second;
        for (const auto& [key, value] : how.set) properties.insert_or_assign(key, value);
        // Applied after `set`, so it wins: with "ResultCode" 5 in `set` and result_code 0, the
        // property ends as 0.
        if (how.result_code) properties.insert_or_assign("ResultCode", Variant::I4(*how.result_code));
        if (how.result_description) {
          properties.insert_or_assign("ResultCodeDescription", Variant::Text(*how.result_description));
        }
        if (how.run) how.run(properties);
        // The property changes above stay even when the call fails. A success code other than
        // kS_OK is not passed on.
        if (how.fail < 0) {
          out.hr = how.fail;
          out.description = how.description;
          out.deferred = how.deferred;
          access.failed = true;
        }
      }
      break;
  }
  record.push_back(std::move(access));
  return out;
}

// A refused creation uses up no number, so the objects made are numbered 1, 2, 3 without gaps.
Hresult ScriptedClass::State::Create(int* number) {
  std::lock_guard<std::mutex> lock(mu);
  if (create_failure != kS_OK) return create_failure;
  *number = ++created;
  ++alive;
  return kS_OK;
}

void ScriptedClass::State::Destroyed() {
  std::lock_guard<std::mutex> lock(mu);
  --alive;
}

bool ScriptedClass::State::HasDispatch() const {
  std::lock_guard<std::mutex> lock(mu);
  return has_dispatch;
}

void ScriptedClass::State::CountForeignCall() {
  std::lock_guard<std::mutex> lock(mu);
  ++foreign_calls;
}

void ScriptedClass::State::CountReferences(int delta) {
  std::lock_guard<std::mutex> lock(mu);
  references += delta;
}

// Needs no lock: the constructor sets the ProgID and nothing changes it later.
const std::string& ScriptedClass::progid() const { return state_->progid; }

void ScriptedClass::Set(std::string name, Variant value) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->properties.insert_or_assign(std::move(name), std::move(value));
}

// A property that was never set and one holding an empty Variant look the same here.
Variant ScriptedClass::Get(std::string_view name) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->properties.find(name);
  return it == state_->properties.end() ? Variant() : it->second;
}

void ScriptedClass::OnCall(std::string method, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->behaviours.insert_or_assign(std::move(method), std::move(behaviour));
}

void ScriptedClass::Fail(std::string name, Hresult hr, std::optional<std::string> description) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Any success code lifts the failure; for a name without one this does nothing.
  if (hr >= 0) {
    if (auto it = state_->failures.find(name); it != state_->failures.end()) state_->failures.erase(it);
    return;
  }
  state_->failures.insert_or_assign(std::move(name), State::Failure{hr, std::move(description)});
}

void ScriptedClass::MakeUnknown(std::string name) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->unknown.insert(std::move(name));
}

void ScriptedClass::FailCreate(Hresult hr) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->create_failure = hr;
}

void ScriptedClass::WithoutDispatch() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->has_dispatch = false;
}

std::vector<Access> ScriptedClass::Accesses() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->record;
}

std::vector<Access> ScriptedClass::Puts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<Access> out;
  for (const Access& a : state_->record) {
    if (a.kind == Access::Kind::kPut) out.push_back(a);
  }
  return out;
}

std::vector<std::string> ScriptedClass::Calls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::string> out;
  for (const Access& a : state_->record) {
    if (a.kind == Access::Kind::kCall) out.push_back(a.name);
  }
  return out;
}

// The script, the properties and the object counts stay, so the next object continues the
// numbering.
void ScriptedClass::ClearRecord() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->record.clear();
  state_->refused_puts = 0;
  state_->foreign_calls = 0;
}

int ScriptedClass::RefusedPuts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->refused_puts;
}

int ScriptedClass::ForeignCalls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->foreign_calls;
}

int ScriptedClass::Created() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->created;
}

int ScriptedClass::Alive() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->alive;
}

int ScriptedClass::References() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->references;
}

}  // namespace test
