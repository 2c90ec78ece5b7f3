#include "report/scan.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <variant>

#include "pkg/platform/walk.h"

namespace report {
namespace {

// Files are read in batches: the records of one batch are parsed at once, then brought
// together in walk order before the next batch, so that no more than one batch of
// records that are not current is held at a time.
constexpr size_t kBatch = 4096;

void LoadBatch(const std::vector<std::string>& paths, std::vector<std::variant<Record, Problem>>& out, int threads) {
  out.assign(paths.size(), Problem{});
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = LoadRecord(paths[i]);
  };
  const int extra = std::min<int>(threads, static_cast<int>(paths.size())) - 1;
  std::vector<std::thread> pool;
  for (int t = 0; t < extra; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace

int ReadingThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

Scan ScanDirectories(const std::vector<std::string>& dirs, int threads) {
  Scan scan;
  FleetBuilder fleet;
  std::vector<std::string> batch;
  std::vector<std::variant<Record, Problem>> loaded;
  auto flush = [&] {
    LoadBatch(batch, loaded, threads);
    for (auto& item : loaded) {
      if (auto* record = std::get_if<Record>(&item)) {
        fleet.Add(std::move(*record));
        ++scan.records;
      } else {
        scan.problems.push_back(std::move(std::get<Problem>(item)));
      }
    }
    batch.clear();
    loaded.clear();
  };
  for (const std::string& dir : dirs) {
    platform::WalkTree(
        dir,
        [&](const std::string& path, std::string_view name) {
          if (!IsRecordName(name)) return;
          batch.push_back(path);
          if (batch.size() == kBatch) flush();
        },
        [&](const std::string& where, const util::Error& error) {
          scan.unreadable_directory = true;
          scan.problems.push_back({where, "не удалось прочитать каталог: " + error.message()});
        });
  }
  flush();
  std::stable_sort(scan.problems.begin(), scan.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.path < b.path; });
  scan.registers = fleet.Take();
  return scan;
}

}  // namespace report
