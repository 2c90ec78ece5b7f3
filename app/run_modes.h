// The program's entry and its two run modes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pkg/shtrih/config.h"

namespace app {

// Stationary mode over the content of connect.json, with its fall-backs to discovery.
void runConfigMode(std::string_view content, int32_t password);

// Discovery mode: search, poll, and write the outcome into connect.json. When nothing
// was found, the empty list is written only if the driver object can be created; without
// it the run says so and writes nothing, so that the next run searches again (the line
// blames a missing driver or the other bitness only when the failure means that:
// shtrih::DriverNotInstalled).
void runDiscoveryMode(int32_t password);

// The search of a discovery run (SearchDevices in the program).
using Search = std::function<std::vector<shtrih::Config>()>;
// runDiscoveryMode over the given search.
void runDiscoveryModeWith(const Search& search);

// The whole run; ends the process (status 0, or 1 after the one fatal message).
[[noreturn]] void Main();

}  // namespace app
