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
#include <thread>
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

// Hands the Config of a confirmed register over, by copy, to the searching task and
// waits until it has been taken; false when it could not be handed over.
using Deliver = std::function<bool(Config config)>;

// The probe of one address (checkIP in the program).
using Probe = std::function<void(const std::string& address, int32_t port, std::chrono::nanoseconds timeout,
                                 const Deliver& deliver)>;

// Starts `body` on a new thread held in `thread`; false when no thread could be had.
using ThreadStarter = std::function<bool(std::thread& thread, std::function<void()> body)>;

struct NetworkSweep {
  std::vector<std::string> prefixes;  // each swept with the host numbers 1 to 254
  int32_t port = 0;
  int32_t password = 0;
  int slots = 50;  // probes at once
  Probe probe;     // empty: checkIP
  // Tests: the limiter to use instead of a new one of `slots` slots.
  std::shared_ptr<util::Limiter> limiter;
  // Tests: how the search starts its threads (empty: a std::thread, false when the
  // system has none to give).
  ThreadStarter startThread;
};

// The networks and port of the program's sweep.
NetworkSweep RndisSweep(int32_t password);

// The addresses a sweep probes, in order: each prefix with the host numbers 1 to 254.
std::vector<std::string> sweepAddresses(const NetworkSweep& sweep);

// Probes one address: a bare TCP connect within the time-out, then a driver connection;
// delivers the Config of a confirmed register, then disconnects.
void checkIP(const std::string& address, int32_t port, std::chrono::nanoseconds timeout, const Deliver& deliver,
             int32_t password);

// Starts one probe per address in address order, at most `slots` at once, and returns
// when every probe it started has ended. A probe that gets no thread of its own runs
// on the calling thread.
void scanRNDISNetworks(std::chrono::nanoseconds timeout, const Deliver& deliver, const NetworkSweep& sweep);

// ---- the whole search ----

struct SearchPlan {
  PortLister listPorts;
  NetworkSweep sweep;
};

// SearchDevices over the ports and networks of `plan`.
std::vector<Config> SearchWith(const SearchPlan& plan, std::chrono::nanoseconds serialTimeout,
                               std::chrono::nanoseconds networkTimeout);

}  // namespace shtrih
