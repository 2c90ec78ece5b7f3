// The register connection over the driver object "AddIn.DrvFR".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/platform/automation.h"
#include "pkg/shtrih/config.h"
#include "pkg/shtrih/driver.h"
#include "pkg/shtrih/fiscal_info.h"

namespace shtrih {

inline constexpr const char* kDriverProgID = "AddIn.DrvFR";

// The one implementation of Driver.
//
// Invariant: while `connected` is true, this comDriver holds one reference to the driver
// object, COM is initialised (single-threaded apartment) on the thread that ran Connect,
// and that thread carries one pin level for this connection; while it is false it holds
// none of these. Every call on a connected comDriver comes from that thread.
class comDriver : public Driver {
 public:
  explicit comDriver(Config config) : config(std::move(config)) {}
  // A temporary comDriver that only holds an interface (for checkError in the search).
  explicit comDriver(platform::com::Dispatch dispatch) : dispatch(std::move(dispatch)) {}
  ~comDriver() override;

  util::Error Connect() override;
  void Disconnect() override;
  util::Result<std::shared_ptr<FiscalInfo>> GetFiscalInfo() override;

  // The driver's result code of the last operation, as an error.
  util::Error checkError() const;
  // One property get; the error is the automation layer's, unwrapped.
  util::Result<platform::com::Variant> getPropertyVariant(std::string_view name) const;
  util::Result<std::string> getPropertyString(std::string_view name) const;
  util::Result<int32_t> getPropertyInt32(std::string_view name) const;

  Config config;
  platform::com::Dispatch dispatch;
  bool connected = false;

 private:
  // Calls "Disconnect", releases the object, leaves the apartment, unpins the thread and
  // logs; also run by a failed Connect.
  void disconnectSequence();
};

}  // namespace shtrih
