// The device search: the serial phase, then a sweep of the two RNDIS networks.
//
// Tasks of the network phase, all std::threads:
//   - the searching task (the caller) is the only reader of the result channel;
//   - one sweep task starts one probe task per address, in address order, each after
//     taking a slot of the limiter, and waits for all of them;
//   - one closer task closes the channel once the sweep task has finished;
//   - each probe task runs checkIP, gives its slot back, and counts itself finished.
// A probe that reaches Connect does its COM work on its own thread, from Connect to
// Disconnect. The sweep joins every probe thread before it returns, so no thread of the
// search outlives SearchDevices.

#include "pkg/shtrih/search.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "pkg/logging/log.h"
#include "pkg/platform/serial_ports.h"
#include "pkg/platform/tcp.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/search_internal.h"

namespace shtrih {

using logging::Line;
using logging::Printf;

namespace {

constexpr int kFirstHost = 1;
constexpr int kLastHost = 254;

// Starts a thread; false when the system could not make one.
template <typename F>
bool StartThread(std::thread& thread, F&& body) {
  try {
    thread = std::thread(std::forward<F>(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The probe threads of one sweep. A probe marks itself finished just before it gives
// its slot back; the sweep joins the finished ones before it starts the next probe, so
// no more threads exist than slots, and joins the rest at the end.
class ProbeThreads {
 public:
  explicit ProbeThreads(size_t count) : threads_(count) {}
  ~ProbeThreads() { JoinAll(); }

  std::thread& at(size_t index) { return threads_[index]; }

  void MarkFinished(size_t index) {
    std::lock_guard lock(mu_);
    finished_.push_back(index);
  }

  // Each of these threads is past its last wait; joining it only waits for its exit.
  void JoinFinished() {
    std::vector<size_t> finished;
    {
      std::lock_guard lock(mu_);
      finished.swap(finished_);
    }
    for (size_t index : finished) {
      if (threads_[index].joinable()) threads_[index].join();
    }
  }

  void JoinAll() {
    JoinFinished();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<size_t> finished_;
};

}  // namespace

NetworkSweep RndisSweep(int32_t password) {
  NetworkSweep sweep;
  sweep.prefixes = {"192.168.137.", "192.168.138."};
  sweep.port = 7778;
  sweep.password = password;
  sweep.slots = 50;
  return sweep;
}

std::vector<std::string> sweepAddresses(const NetworkSweep& sweep) {
  std::vector<std::string> addresses;
  addresses.reserve(sweep.prefixes.size() * (kLastHost - kFirstHost + 1));
  for (const std::string& prefix : sweep.prefixes) {
    for (int host = kFirstHost; host <= kLastHost; ++host) addresses.push_back(prefix + std::to_string(host));
  }
  return addresses;
}

void checkIP(const std::string& address, int32_t port, std::chrono::nanoseconds timeout, ResultChannel& results,
             int32_t password) {
  const std::string endpoint = fmt::format("{}:{}", address, port);
  {
    auto conn = platform::DialTcp(endpoint, timeout);
    if (!conn.ok()) return;  // refused, unreachable or timed out: not logged
    (void)conn.value.Close();
  }
  Printf("Найден открытый порт на {}. Проверяю совместимость...", endpoint);

  Config config;
  config.ConnectionType = kConnectionTcp;
  config.IPAddress = address;
  config.TCPPort = port;
  config.Password = password;
  comDriver driver(config);
  if (driver.Connect()) return;  // a failed Connect has given back all it took
  Printf("!!! Найдено и подтверждено устройство по TCP/IP: {}", endpoint);
  results.Send(config);  // waits until the searching task has taken it
  driver.Disconnect();
}

void scanRNDISNetworks(std::chrono::nanoseconds timeout, ResultChannel& results, const NetworkSweep& sweep) {
  util::WaitCounter running;
  std::shared_ptr<util::Limiter> limiter = sweep.limiter ? sweep.limiter : std::make_shared<util::Limiter>(sweep.slots);
  const Probe probe = sweep.probe ? sweep.probe
                                  : Probe([password = sweep.password](const std::string& address, int32_t port,
                                                                      std::chrono::nanoseconds t, ResultChannel& r) {
                                      checkIP(address, port, t, r, password);
                                    });
  const std::vector<std::string> addresses = sweepAddresses(sweep);
  ProbeThreads threads(addresses.size());

  for (size_t index = 0; index < addresses.size(); ++index) {
    running.Add();
    limiter->Acquire();
    threads.JoinFinished();
    auto task = [&, index] {
      probe(addresses[index], sweep.port, timeout, results);
      threads.MarkFinished(index);
      limiter->Release();
      running.Done();  // the last act
    };
    // Without a thread of its own the probe still runs, on this one.
    if (!StartThread(threads.at(index), task)) task();
  }
  running.Wait();
  threads.JoinAll();
}

util::Result<std::vector<Config>> SearchWith(const SearchPlan& plan, std::chrono::nanoseconds serialTimeout,
                                             std::chrono::nanoseconds networkTimeout) {
  std::vector<Config> found;
  searchComPorts(plan.listPorts, serialTimeout, plan.sweep.password, found);

  Line("--- Начинаю поиск устройств в RNDIS-сетях ---");
  ResultChannel results;
  util::WaitCounter sweeping;
  sweeping.Add();
  util::Error error;
  // The closer is started first: should the sweep fail to start, nothing has been
  // started that the closer would have to wait for.
  std::thread closer, sweeper;
  if (!StartThread(closer, [&] {
        sweeping.Wait();
        results.Close();
      })) {
    error = util::Error::New("could not start a thread for the network search");
  } else {
    if (!StartThread(sweeper, [&] {
          scanRNDISNetworks(networkTimeout, results, plan.sweep);
          sweeping.Done();
        })) {
      error = util::Error::New("could not start a thread for the network search");
      sweeping.Done();
    }
    while (std::optional<Config> config = results.Receive()) found.push_back(std::move(*config));
  }
  if (sweeper.joinable()) sweeper.join();
  if (closer.joinable()) closer.join();

  Printf("--- Поиск завершен. Всего найдено устройств: {} ---", found.size());
  return util::Result<std::vector<Config>>(std::move(found), error);
}

util::Result<std::vector<Config>> SearchDevices(std::chrono::nanoseconds serialTimeout,
                                                std::chrono::nanoseconds networkTimeout, int32_t password) {
  SearchPlan plan;
  plan.listPorts = platform::ListSerialPorts;
  plan.sweep = RndisSweep(password);
  return SearchWith(plan, serialTimeout, networkTimeout);
}

}  // namespace shtrih
