// The device search: serial ports first, then the two RNDIS networks.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "pkg/shtrih/config.h"

namespace shtrih {

// Finds the registers the workstation can reach and returns a Config for each, serial
// finds first. Every port and every address is probed; one that fails is logged or
// skipped, and nothing fails the search as a whole: where the system gives no thread
// for the network search, the calling thread sweeps the networks itself (that is
// logged), and a probe without a thread of its own runs on the sweeping thread.
// Called from one thread at a time; it starts its own threads and has ended all of
// them when it returns.
std::vector<Config> SearchDevices(std::chrono::nanoseconds serialTimeout, std::chrono::nanoseconds networkTimeout,
                                  int32_t password);

}  // namespace shtrih
