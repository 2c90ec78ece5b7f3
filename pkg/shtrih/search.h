// The device search: serial ports first, then the two RNDIS networks.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "pkg/shtrih/config.h"
#include "pkg/util/error.h"

namespace shtrih {

// Finds the registers the workstation can reach and returns a Config for each, serial
// finds first. Every failure inside is logged or skipped: the error is always empty.
util::Result<std::vector<Config>> SearchDevices(std::chrono::nanoseconds serialTimeout,
                                                std::chrono::nanoseconds networkTimeout, int32_t password);

}  // namespace shtrih
