/*
 * Offers the emulated driver as a creatable class under kProgID. RegisterStandin installs a
 * factory that first asks RefusedCreation and then allocates a StandinDriver, whose GetIDsOfNames
 * and Invoke forward to its own DriverObject and turn exceptions into result codes.
 * RegisterStandin must run before an object is requested by that id.
 */
#include <cstdlib>
#include <new>

#include "emu/drvemu.h"
#include "pkg/platform/automation_standin.h"

namespace drvemu {
namespace {

namespace standin = platform::com::standin;

class StandinDriver final : public standin::Object {
 public:
  bool HasDispatch() const override { return !refuses_dispatch_; }

  // No exception leaves the object: the runtime that calls it is another module.
  platform::com::Hresult GetIDsOfNames(std::u16string_view name, int32_t* dispid) override {
    try {
      return core_.GetIDsOfNames(name, dispid);
    } catch (const std::bad_alloc&) {
      return platform::com::kE_OUTOFMEMORY;
    } catch (...) {
      return platform::com::kE_UNEXPECTED;
    }
  }

  platform::com::Hresult Invoke(int32_t dispid, uint16_t flags, const standin::DispParams& params,
                                platform::com::Variant* result, standin::ExcepInfo* excep) override {
    try {
      Outcome o = core_.Invoke(dispid, flags, params.args, params.named_ids, result);
      // excep may be null; the description is then dropped, while hr still reports the failure.
      if (o.hr == platform::com::kDISP_E_EXCEPTION && excep != nullptr) excep->description = std::move(o.description);
      return o.hr;
    } catch (const std::bad_alloc&) {
      return platform::com::kE_OUTOFMEMORY;
    } catch (...) {
      return platform::com::kE_UNEXPECTED;
    }
  }

 private:
  // Read once at construction, so HasDispatch gives the same answer for the object's whole life.
  const bool refuses_dispatch_ = RefusalsFromEnvironment().dispatch;
  DriverObject core_;
};

}  // namespace

void RegisterStandin() {
  // A workstation without the driver, for tests of the collector.
  if (const char* absent = std::getenv("DRVEMU_ABSENT"); absent != nullptr && *absent != '\0') return;
  standin::RegisterClass(kProgID, [](platform::com::Hresult* failure) -> standin::Object* {
    // Asked before the allocation, so a refused creation makes no object.
    if (const platform::com::Hresult refused = RefusedCreation(); refused != platform::com::kS_OK) {
      *failure = refused;
      return nullptr;
    }
    auto* object = new (std::nothrow) StandinDriver;
    if (object == nullptr) *failure = platform::com::kE_OUTOFMEMORY;
    return object;
  });
}

}  // namespace drvemu
