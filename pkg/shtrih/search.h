// The device search: serial ports first, then the two RNDIS networks.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "pkg/shtrih/config.h"
#include "pkg/util/error.h"

namespace shtrih {

// Finds the registers the workstation can reach and returns a Config for each, serial
// finds first. A port or an address that fails is logged or skipped. The error is set
// only when the network search could not be started at all (no thread for it); the
// serial finds are returned with it.
// Called from one thread at a time; it starts its own threads and has ended all of
// them when it returns.
util::Result<std::vector<Config>> SearchDevices(std::chrono::nanoseconds serialTimeout,
                                                std::chrono::nanoseconds networkTimeout, int32_t password);

}  // namespace shtrih
