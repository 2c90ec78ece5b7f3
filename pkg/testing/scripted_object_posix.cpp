// Scripted objects in the stand-in runtime.
#include "pkg/platform/automation_standin.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/scripted_object_internal.h"
#include "pkg/util/text.h"

namespace test {

using namespace platform::com;

namespace {

// Forwards each request to the shared State, adding its own number so that the record tells
// objects apart. Its shared_ptr keeps script and record alive after the ScriptedClass is gone.
class ScriptedObject : public standin::Object {
 public:
  ScriptedObject(std::shared_ptr<ScriptedClass::State> state, int number)
      : state_(std::move(state)), number_(number) {
    state_->CountReferences(1);  // the stand-in counts references itself: one per live object here
  }
  ~ScriptedObject() override {
    state_->CountReferences(-1);
    state_->Destroyed();
  }

  bool HasDispatch() const override { return state_->HasDispatch(); }

  Hresult GetIDsOfNames(std::u16string_view name, int32_t* dispid) override { return state_->Lookup(name, dispid); }

  Hresult Invoke(int32_t dispid, uint16_t flags, const standin::DispParams& params, Variant* result,
                 standin::ExcepInfo* excep) override {
    InvokeOutcome out = state_->Invoke(number_, dispid, flags, params.args, params.named_ids);
    // On failure `result` is left untouched, and the description is passed on only if the script
    // gave one and the caller supplied a place for it.
    if (out.hr < 0) {
      if (excep != nullptr && out.description) excep->description = util::Utf8ToUtf16(*out.description);
      return out.hr;
    }
    if (result != nullptr) *result = std::move(out.result);
    return out.hr;
  }

 private:
  std::shared_ptr<ScriptedClass::State> state_;
  const int number_;
};

}  // namespace

struct ScriptedClass::Registration {
  std::string progid;
  util::Error error;
  ~Registration() { standin::UnregisterClass(progid); }
};

// The hosting choice has no effect here, so the parameter is unnamed.
ScriptedClass::ScriptedClass(std::string progid, Hosting) : state_(std::make_shared<State>()) {
  state_->progid = std::move(progid);
  registration_ = std::make_unique<Registration>();
  registration_->progid = state_->progid;
  // Weak, so that the registered maker does not keep the State alive by itself.
  std::weak_ptr<State> weak = state_;
  standin::RegisterClass(state_->progid, [weak](Hresult* failure) -> standin::Object* {
    std::shared_ptr<State> s = weak.lock();
    if (!s) {
      *failure = kREGDB_E_CLASSNOTREG;
      return nullptr;
    }
    int number = 0;
    // Create counts the object as alive before it exists; the destructor of ScriptedObject takes
    // that count back.
    if (const Hresult hr = s->Create(&number); hr != kS_OK) {
      *failure = hr;
      return nullptr;
    }
    return new ScriptedObject(std::move(s), number);
  });
}

// Unregisters while state_ is still held.
ScriptedClass::~ScriptedClass() { registration_.reset(); }

std::string ScriptedClass::ClassId() const { return standin::ClassId(state_->progid); }
// Nothing sets this error here, so it stays empty.
const util::Error& ScriptedClass::RegistrationError() const { return registration_->error; }

}  // namespace test
