// The device search from the inside: the serial probe, the network sweep and the
// probe of one address. Package-private; the tests and the sweep benchmark reach it
// here, with their own port list, address prefixes and port, so that they touch
// nothing but loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/shtrih/config.h"
#include "pkg/util/error.h"
#include "pkg/util/sync.h"

namespace shtrih {

// ---- serial ports ----

// The serial speeds tried on every port, in order: baud and the driver's code.
struct SerialSpeed {
  int32_t baud;
  int32_t code;
};
inline constexpr SerialSpeed kProbeSpeeds[] = {{115200, 6}, {4800, 1}};

// The names of the serial ports (platform::ListSerialPorts in the program).
using PortLister = std::function<util::Result<std::vector<std::string>>()>;

// The port number of a listed name: upper-cased, "COM" cut off the front when it is
// there, the rest a signed decimal 32-bit number. None when the rest is no such number.
std::optional<int32_t> comPortNumber(std::string_view name);

// Probes one port at each speed in turn; the Config of the first speed that answers,
// or "некорректное имя порта: %s" / "устройство не найдено на порту %s".
util::Result<Config> findOnComPort(const std::string& portName, std::chrono::nanoseconds serialTimeout,
                                   int32_t password);

// The serial phase: lists the ports and appends a Config for each one that answers.
void searchComPorts(const PortLister& listPorts, std::chrono::nanoseconds serialTimeout, int32_t password,
                    std::vector<Config>& found);

// ---- networks ----

// Confirmed registers travel from the probes to the searching task by copy.
using ResultChannel = util::Channel<Config>;

// The probe of one address (checkIP in the program).
using Probe = std::function<void(const std::string& address, int32_t port, std::chrono::nanoseconds timeout,
                                 ResultChannel& results)>;

struct NetworkSweep {
  std::vector<std::string> prefixes;  // each swept with the host numbers 1 to 254
  int32_t port = 0;
  int32_t password = 0;
  int slots = 50;  // probes at once
  Probe probe;     // empty: checkIP
  // Tests: the limiter to use instead of a new one of `slots` slots.
  std::shared_ptr<util::Limiter> limiter;
};

// The networks and port of the program's sweep.
NetworkSweep RndisSweep(int32_t password);

// The addresses a sweep probes, in order: each prefix with the host numbers 1 to 254.
std::vector<std::string> sweepAddresses(const NetworkSweep& sweep);

// Probes one address: a bare TCP connect within the time-out, then a driver connection;
// sends the Config of a confirmed register and waits until it is taken.
void checkIP(const std::string& address, int32_t port, std::chrono::nanoseconds timeout, ResultChannel& results,
             int32_t password);

// Starts one probe per address in address order, at most `slots` at once, and returns
// when every probe it started has ended.
void scanRNDISNetworks(std::chrono::nanoseconds timeout, ResultChannel& results, const NetworkSweep& sweep);

// ---- the whole search ----

struct SearchPlan {
  PortLister listPorts;
  NetworkSweep sweep;
};

// SearchDevices over the ports and networks of `plan`.
util::Result<std::vector<Config>> SearchWith(const SearchPlan& plan, std::chrono::nanoseconds serialTimeout,
                                             std::chrono::nanoseconds networkTimeout);

}  // namespace shtrih
