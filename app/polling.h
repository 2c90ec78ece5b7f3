// Polling the registers of a run, and writing their records.
#pragma once

#include <memory>
#include <vector>

#include "pkg/shtrih/config.h"
#include "pkg/shtrih/fiscal_info.h"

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

}  // namespace app
