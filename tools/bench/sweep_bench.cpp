// Benchmark of the network sweep: a full sweep of both RNDIS networks on port 7778, as
// the program runs it, timed against the bound ceil(508 / 50) x the network time-out,
// with the peak number of threads and the peak memory.
//
// It sends to 192.168.137.0/24 and 192.168.138.0/24, so it runs only inside a private
// network namespace, and refuses to start where a default route exists:
//   netns-run -- build/release/sweep_bench             (black hole: every connect times out)
//   netns-run --refuse -- build/release/sweep_bench    (every connect is refused)
//   sweep_bench [--timeout-ms N] [--runs N]

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
#include <psapi.h>
#include <tlhelp32.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/logging/log_testing.h"
#include "pkg/shtrih/search_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32

// True when the routing table has a default route (destination 0.0.0.0/0). Under Wine
// this is the table of the Linux network namespace the program runs in.
bool HasDefaultRoute() {
  ULONG size = 0;
  if (::GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return true;  // cannot tell
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  if (::GetIpForwardTable(table, &size, FALSE) != NO_ERROR) return true;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwForwardDest == 0 && table->table[i].dwForwardMask == 0) return true;
  }
  return false;
}

long ThreadCount() {
  const DWORD pid = ::GetCurrentProcessId();
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  long n = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snap, &entry); more; more = ::Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == pid) ++n;
  }
  ::CloseHandle(snap);
  return n;
}

struct Memory {
  long rss_kb, peak_rss_kb, peak_virtual_kb;
};
constexpr const char* kVirtualLabel = "peak committed";
Memory MemoryNow() {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
    return {-1, -1, -1};
  }
  return {static_cast<long>(pmc.WorkingSetSize / 1024), static_cast<long>(pmc.PeakWorkingSetSize / 1024),
          static_cast<long>(pmc.PeakPagefileUsage / 1024)};
}

#else

// True when the routing table has a default route (destination 0.0.0.0/0 or ::/0).
bool HasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  if (!routes) return true;  // cannot tell: assume the worst
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000") return true;
  }
  std::ifstream routes6("/proc/net/ipv6_route");
  while (std::getline(routes6, line)) {
    if (line.rfind("00000000000000000000000000000000 00", 0) == 0 && line.find(" lo") == std::string::npos) return true;
  }
  return false;
}

// A value of /proc/self/status ("Threads", "VmHWM", ...), as a number; -1 when absent.
long StatusValue(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

long ThreadCount() { return StatusValue("Threads"); }

struct Memory {
  long rss_kb, peak_rss_kb, peak_virtual_kb;
};
constexpr const char* kVirtualLabel = "peak virtual";
Memory MemoryNow() { return {StatusValue("VmRSS"), StatusValue("VmHWM"), StatusValue("VmPeak")}; }

#endif

void RaiseMax(std::atomic<int>& max, int value) {
  int seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  long timeout_ms = 200;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--timeout-ms" && i + 1 < argc) {
      timeout_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: sweep_bench [--timeout-ms N] [--runs N]\n");
      return 2;
    }
  }
  if (timeout_ms <= 0 || runs <= 0) {
    std::fprintf(stderr, "sweep_bench: the time-out and the number of runs must be positive\n");
    return 2;
  }
  if (HasDefaultRoute()) {
    std::fprintf(stderr, "sweep_bench: a default route exists; run me inside netns-run only\n");
    return 2;
  }

  std::atomic<int> log_lines{0};
  logging::CaptureForTesting([&](std::string_view) { ++log_lines; });

  shtrih::SearchPlan plan;
  plan.listPorts = [] { return util::Result<std::vector<std::string>>(std::vector<std::string>{}); };
  plan.sweep = shtrih::RndisSweep(shtrih::kDefaultPassword);
  const size_t probes = shtrih::sweepAddresses(plan.sweep).size();
  std::atomic<int> active{0}, max_active{0};
  const int32_t password = plan.sweep.password;
  plan.sweep.probe = [&](const std::string& address, int32_t port, std::chrono::nanoseconds t,
                         shtrih::ResultChannel& results) {
    RaiseMax(max_active, ++active);
    shtrih::checkIP(address, port, t, results, password);
    --active;
  };

  const std::chrono::milliseconds timeout(timeout_ms);
  const long rounds = static_cast<long>((probes + plan.sweep.slots - 1) / plan.sweep.slots);
  const double bound_ms = static_cast<double>(rounds * timeout_ms);
  const long threads_before = ThreadCount();
  const long rss_before = MemoryNow().rss_kb;

  std::printf("sweep: %zu addresses on port %d, %d at once, time-out %ld ms; bound %ld x %ld ms = %.0f ms\n", probes,
              plan.sweep.port, plan.sweep.slots, timeout_ms, rounds, timeout_ms, bound_ms);
  std::printf("threads before the sweep: %ld (this one and the sampler make %ld with it)\n", threads_before,
              threads_before + 1);

  bool all_ok = true;
  for (int run = 1; run <= runs; ++run) {
    std::atomic<bool> sampling{true};
    std::atomic<long> peak_threads{0};
    std::thread sampler([&] {
      while (sampling) {
        const long n = ThreadCount();
        if (n > peak_threads) peak_threads = n;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    max_active = 0;
    log_lines = 0;
    const auto start = Clock::now();
    auto found = shtrih::SearchWith(plan, timeout, timeout);
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sampling = false;
    sampler.join();
    const Memory memory = MemoryNow();

    // main, sampler, sweep task and closer task besides the probes
    const long probe_threads = peak_threads - (threads_before + 1) - 2;
    const double ratio = wall_ms / bound_ms;
    const bool ok = ratio <= 1.10 && max_active <= plan.sweep.slots && probe_threads <= plan.sweep.slots;
    all_ok = all_ok && ok;
    std::printf(
        "run %d: wall %.1f ms = %.3f x bound; probes at once (counted): %d; peak threads: %ld (probe threads at most "
        "%ld); found %zu; log lines %d; peak resident %ld kB (before %ld kB), %s %ld kB -> %s\n",
        run, wall_ms, ratio, max_active.load(), peak_threads.load(), probe_threads, found.value.size(),
        log_lines.load(), memory.peak_rss_kb, rss_before, kVirtualLabel, memory.peak_virtual_kb, ok ? "within target" : "OVER TARGET");
  }
  logging::CaptureForTesting({});
  return all_ok ? 0 : 1;
}
