// Benchmark of the network sweep: a full sweep of both RNDIS networks on port 7778, as
// the program runs it, timed against the bound ceil(508 / 50) x the network time-out,
// with the peak number of threads and the peak memory.
//
// It sends to 192.168.137.0/24 and 192.168.138.0/24, so it runs only inside a private
// network namespace: it refuses to start where a default route exists and, on Linux and
// under x86_64 Wine, outside a named network namespace such as netns-run makes (the
// Windows programs run under Wine through scripts/wine-run or scripts/wine-x86-run, which
// start them inside one):
//   netns-run -- build/release/sweep_bench             (black hole: every connect times out)
//   netns-run --refuse -- build/release/sweep_bench    (every connect is refused)
//   sweep_bench [--timeout-ms N] [--runs N]

#ifdef _WIN32
// FILE_ID_INFO (Windows 8), used only under Wine, where it is always there.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
#include <psapi.h>
#include <tlhelp32.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

#ifdef _WIN64
// The identity of a Unix file as Wine shows it (its device and inode), by a path of
// Wine's \\?\unix namespace; false when it cannot be opened.
bool UnixFileIdentity(const std::wstring& unix_path, FILE_ID_INFO& id) {
  const std::wstring path = L"\\\\?\\unix" + unix_path;
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0;
  ::CloseHandle(file);
  return ok;
}

// True when this program runs on Windows itself, or under Wine in a named network
// namespace (one that `ip netns add` made, as netns-run does): the namespace of
// /proc/self is one of those /run/netns holds. Wine opens files in its wine server, the
// process that also makes the program's sockets, so the namespace seen is theirs.
bool InNamedNetworkNamespace() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) return true;  // Windows
  FILE_ID_INFO self{};
  if (!UnixFileIdentity(L"\\proc\\self\\ns\\net", self)) return false;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(L"\\\\?\\unix\\run\\netns\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    FILE_ID_INFO named{};
    found = UnixFileIdentity(L"\\run\\netns\\" + name, named) &&
            named.VolumeSerialNumber == self.VolumeSerialNumber &&
            std::memcmp(&named.FileId, &self.FileId, sizeof self.FileId) == 0;
  } while (!found && ::FindNextFileW(find, &entry));
  ::FindClose(find);
  return found;
}

#endif  // _WIN64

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

// True when this process runs in a named network namespace (one that `ip netns add`
// made, as netns-run does), never the machine's own: its namespace is one of those
// /run/netns holds.
bool InNamedNetworkNamespace() {
  struct stat self {};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    struct stat named {};
    if (::stat(entry.path().c_str(), &named) == 0 && named.st_dev == self.st_dev && named.st_ino == self.st_ino) {
      return true;
    }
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
#if !defined(_WIN32) || defined(_WIN64)
  // (The i686 program runs here only in the i386 root of scripts/wine-x86-run, which
  // shows no /run/netns; that script checks the namespace before it enters the root.)
  if (!InNamedNetworkNamespace()) {
    std::fprintf(stderr, "sweep_bench: not in a named network namespace; run me inside netns-run only\n");
    return 2;
  }
#endif

  std::atomic<int> log_lines{0};
  logging::CaptureForTesting([&](std::string_view) { ++log_lines; });

  shtrih::SearchPlan plan;
  plan.listPorts = [] { return util::Result<std::vector<std::string>>(std::vector<std::string>{}); };
  plan.sweep = shtrih::RndisSweep(shtrih::kDefaultPassword);
  const size_t probes = shtrih::sweepAddresses(plan.sweep).size();
  std::atomic<int> active{0}, max_active{0};
  const int32_t password = plan.sweep.password;
  plan.sweep.probe = [&](const std::string& address, int32_t port, std::chrono::nanoseconds t,
                         const shtrih::Deliver& deliver) {
    RaiseMax(max_active, ++active);
    shtrih::checkIP(address, port, t, deliver, password);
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
        run, wall_ms, ratio, max_active.load(), peak_threads.load(), probe_threads, found.size(),
        log_lines.load(), memory.peak_rss_kb, rss_before, kVirtualLabel, memory.peak_virtual_kb, ok ? "within target" : "OVER TARGET");
  }
  logging::CaptureForTesting({});
  return all_ok ? 0 : 1;
}
