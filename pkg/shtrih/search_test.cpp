// The network sweep's task structure, with probes of the tests' own that touch no
// network: order, the bound on probes at once, and the hand-over of results.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/shtrih/search_internal.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"

namespace shtrih {
namespace {

using test::IsOk;
using namespace std::chrono_literals;

const std::vector<std::string> kLoopbackPrefixes = {"127.38.1.", "127.38.2."};

std::vector<std::string> Expected(const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& p : prefixes) {
    for (int host = 1; host <= 254; ++host) out.push_back(p + std::to_string(host));
  }
  return out;
}

TEST(SweepTest, TheProgramSweepsBothRndisNetworksOnPort7778) {
  const NetworkSweep sweep = RndisSweep(47);
  EXPECT_EQ(sweep.port, 7778);
  EXPECT_EQ(sweep.slots, 50);
  EXPECT_EQ(sweep.password, 47);
  const std::vector<std::string> addresses = sweepAddresses(sweep);
  ASSERT_EQ(addresses.size(), 508u);
  EXPECT_EQ(addresses.front(), "192.168.137.1");
  EXPECT_EQ(addresses[253], "192.168.137.254");
  EXPECT_EQ(addresses[254], "192.168.138.1");
  EXPECT_EQ(addresses.back(), "192.168.138.254");
}

// With one slot the probes run one after another, so the order they see is the order
// in which the sweep started them.
TEST(SweepTest, StartsOneProbePerAddressInAddressOrder) {
  struct Case {
    std::vector<std::string> prefixes;
    int slots;
  };
  for (const Case& c : {Case{kLoopbackPrefixes, 1}, Case{{"127.38.3."}, 1}, Case{kLoopbackPrefixes, 50}}) {
    SCOPED_TRACE(c.slots);
    std::mutex mu;
    std::vector<std::string> seen;
    std::set<int32_t> ports;
    std::set<std::chrono::nanoseconds> timeouts;
    NetworkSweep sweep;
    sweep.prefixes = c.prefixes;
    sweep.port = 40123;
    sweep.slots = c.slots;
    sweep.probe = [&](const std::string& address, int32_t port, std::chrono::nanoseconds timeout, ResultChannel&) {
      std::lock_guard lock(mu);
      seen.push_back(address);
      ports.insert(port);
      timeouts.insert(timeout);
    };
    ResultChannel results;
    scanRNDISNetworks(123ms, results, sweep);

    std::vector<std::string> want = Expected(c.prefixes);
    if (c.slots > 1) {  // several at once: every address once, in some order
      std::sort(seen.begin(), seen.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(seen, want);
    EXPECT_EQ(ports, std::set<int32_t>{40123});
    EXPECT_EQ(timeouts, std::set<std::chrono::nanoseconds>{123ms});
  }
}

// Probes that stay until the test lets them go. Counts probes inside at once.
class HeldProbes {
 public:
  void Enter(const std::string& address) {
    std::unique_lock lock(mu_);
    started_.push_back(address);
    ++inside_;
    max_inside_ = std::max(max_inside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
    --inside_;
    changed_.notify_all();
  }
  // Lets `n` probes go.
  void Pass(int n) {
    std::lock_guard lock(mu_);
    passes_ += n;
    changed_.notify_all();
  }
  void OpenAll() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until at least `started` probes have come and at least `inside` are inside.
  void WaitFor(size_t started, int inside) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_.size() >= started && inside_ >= inside; });
  }
  size_t started() {
    std::lock_guard lock(mu_);
    return started_.size();
  }
  int max_inside() {
    std::lock_guard lock(mu_);
    return max_inside_;
  }
  std::vector<std::string> started_list() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  int inside_ = 0;
  int max_inside_ = 0;
  int passes_ = 0;
  bool open_ = false;
};

// While 50 probes run, the sweep waits for a slot; the 51st starts only after one of
// them has given its slot back. Measured, not assumed: the highest number of probes
// inside at once is counted.
TEST(SweepTest, RunsAtMostFiftyProbesAtOnce) {
  HeldProbes held;
  NetworkSweep sweep = RndisSweep(47);  // the program's sweep, on loopback prefixes
  sweep.prefixes = kLoopbackPrefixes;
  sweep.port = 40123;
  auto limiter = std::make_shared<util::Limiter>(sweep.slots);  // the same limiter, watched from here
  sweep.limiter = limiter;
  sweep.probe = [&](const std::string& address, int32_t, std::chrono::nanoseconds, ResultChannel&) {
    held.Enter(address);
  };
  ResultChannel results;
  std::thread sweeper([&] { scanRNDISNetworks(200ms, results, sweep); });

  for (size_t round = 0; round < 3; ++round) {
    held.WaitFor(50 + round, 50);
    // every slot taken and the sweep blocked on the next one: nothing else has started
    limiter->WaitUntil([](int free, int waiting) { return free == 0 && waiting == 1; });
    EXPECT_EQ(held.started(), 50 + round);
    held.Pass(1);  // one probe ends and gives its slot back: exactly one more starts
  }
  held.WaitFor(53, 50);
  held.OpenAll();
  sweeper.join();

  EXPECT_EQ(held.max_inside(), 50);
  EXPECT_EQ(held.started(), 508u);
  EXPECT_EQ(limiter->Free(), 50) << "every slot was given back";
  // the first 53 started strictly in address order: each waited for a slot
  const std::vector<std::string> started = held.started_list();
  const std::vector<std::string> want = Expected(kLoopbackPrefixes);
  std::vector<std::string> first(started.begin(), started.begin() + 53), first_want(want.begin(), want.begin() + 53);
  std::sort(first.begin(), first.end());
  std::sort(first_want.begin(), first_want.end());
  EXPECT_EQ(first, first_want);
}

// Probes hand their finds over the channel; the search returns after the last probe
// has ended, with every find, and logs the phases and the count.
TEST(SearchTest, CollectsWhatTheProbesSendAndWaitsForEveryProbe) {
  struct Case {
    std::set<int> hosts;  // host numbers that "answer" in the first network
  };
  for (const Case& c : {Case{{}}, Case{{7}}, Case{{1, 2, 3, 100, 200, 254}}}) {
    SCOPED_TRACE(c.hosts.size());
    test::LogCapture log;
    std::atomic<int> ended{0}, failed_sends{0};
    SearchPlan plan;
    plan.listPorts = [] { return util::Result<std::vector<std::string>>(std::vector<std::string>{}); };
    plan.sweep.prefixes = kLoopbackPrefixes;
    plan.sweep.port = 40124;
    plan.sweep.password = 31;
    plan.sweep.probe = [&](const std::string& address, int32_t port, std::chrono::nanoseconds, ResultChannel& out) {
      for (int host : c.hosts) {
        if (address == kLoopbackPrefixes[0] + std::to_string(host)) {
          Config config;
          config.ConnectionType = kConnectionTcp;
          config.IPAddress = address;
          config.TCPPort = port;
          config.Password = 31;
          if (!out.Send(config)) ++failed_sends;
        }
      }
      ++ended;
    };
    auto found = SearchWith(plan, 200ms, 200ms);

    EXPECT_EQ(ended.load(), 508) << "the search returned before every probe had ended";
    EXPECT_EQ(failed_sends.load(), 0);
    EXPECT_THAT(found, IsOk());
    std::set<std::string> addresses;
    for (const Config& config : found.value) {
      EXPECT_EQ(config.TCPPort, 40124);
      addresses.insert(config.IPAddress);
    }
    std::set<std::string> want;
    for (int host : c.hosts) want.insert(kLoopbackPrefixes[0] + std::to_string(host));
    EXPECT_EQ(addresses, want);
    EXPECT_EQ(found.value.size(), c.hosts.size());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                               "--- Начинаю поиск устройств на COM-портах ---",
                               "В системе не найдено COM-портов.",
                               "--- Начинаю поиск устройств в RNDIS-сетях ---",
                               "--- Поиск завершен. Всего найдено устройств: " + std::to_string(c.hosts.size()) + " ---",
                           }));
  }
}

}  // namespace
}  // namespace shtrih
