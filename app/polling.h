// Polling the registers of a run, and writing their records.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/shtrih/config.h"
#include "pkg/shtrih/driver.h"
#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/error.h"

namespace app {

// One register that answered with data.
struct PolledDevice {
  shtrih::Config Config;                     // as polled, password included
  std::shared_ptr<shtrih::FiscalInfo> Info;  // never null; SerialNumber never empty
};

// Polls every register one after another (connect, collect, disconnect), then writes
// one record per register that gave data. Returns those registers, in input order.
std::vector<PolledDevice> processDevices(const std::vector<shtrih::Config>& configs,
                                         const shtrih::DriverConstructor& newDriver);

// The same, with the computer's host name read through `hostName` (tests).
using HostNameReader = std::function<util::Result<std::string>()>;
std::vector<PolledDevice> processDevices(const std::vector<shtrih::Config>& configs,
                                         const shtrih::DriverConstructor& newDriver, const HostNameReader& hostName);

}  // namespace app
