#include "report/scan.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "pkg/platform/walk.h"

namespace report {
namespace {

struct Batch {
  std::vector<std::string> paths;
  std::vector<Loaded> loaded;  // one per path, once loaded
};

// Loads one batch at a time on threads of its own. Not safe for concurrent use.
class Loader {
 public:
  explicit Loader(int threads) : buffers_(static_cast<size_t>(std::max(threads, 1))) {}
  ~Loader() { Wait(); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Starts loading the batch's files into batch.loaded.
  // REQUIRES: no batch is being loaded (Wait after each Start); `batch` outlives the load.
  void Start(Batch& batch) {
    batch.loaded.assign(batch.paths.size(), Loaded{});
    next_ = 0;
    const size_t n = std::min(buffers_.size(), batch.paths.size());
    for (size_t t = 0; t < n; ++t) {
      pool_.emplace_back([this, &batch, &buffers = buffers_[t]] {
        for (size_t i; (i = next_.fetch_add(1)) < batch.paths.size();) {
          batch.loaded[i] = LoadRecord(batch.paths[i], buffers);
        }
      });
    }
  }

  // Waits until the batch started last is loaded.
  void Wait() {
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

 private:
  std::vector<LoadBuffers> buffers_;  // one per thread, kept from batch to batch
  std::vector<std::thread> pool_;
  std::atomic<size_t> next_{0};
};

}  // namespace

int ReadingThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

// The work goes in batches of files through three stages at once: the walk gathers the
// paths of one batch, while the loading threads read and parse the files of the batch
// before, and another thread brings the records of the batch before that together, in
// walk order. No more than two batches of records that are not current are held at a
// time.
Scan ScanDirectories(const std::vector<std::string>& dirs, Day today, int threads, size_t batch_size) {
  Scan scan;
  std::vector<Problem> directory_problems;  // the walk's own, apart from the merging thread's
  FleetBuilder fleet(today);
  Batch batches[3];
  Batch* walking = &batches[0];
  Batch* loading = &batches[1];
  Batch* merging = &batches[2];
  auto bring_together = [&scan, &fleet](Batch& batch) {
    for (Loaded& item : batch.loaded) {
      if (item.record) {
        fleet.Add(std::move(*item.record));
        ++scan.records;
      }
      for (Problem& p : item.problems) scan.problems.push_back(std::move(p));
    }
    batch.paths.clear();
    batch.loaded.clear();
  };
  std::jthread merger;
  Loader loader(threads);  // declared after the batches: it stops before they go
  // Each stage passes its batch on: the walked one to be loaded, the loaded one to be
  // brought together.
  auto pass_on = [&] {
    loader.Wait();
    if (merger.joinable()) merger.join();
    std::swap(merging, loading);
    std::swap(loading, walking);
    loader.Start(*loading);
    merger = std::jthread(bring_together, std::ref(*merging));
  };
  for (const std::string& dir : dirs) {
    const std::string root = platform::WalkRootPath(dir);
    platform::WalkTree(
        dir,
        [&](const std::string& path, std::string_view name) {
          if (!IsRecordName(name)) return;
          walking->paths.push_back(path);
          if (walking->paths.size() >= batch_size) pass_on();
        },
        [&](const std::string& where, const util::Error& error) {
          if (where != root) {
            directory_problems.push_back(
                {ProblemKind::kDirectoryUnreadable, where, "не удалось прочитать каталог: " + error.message()});
          } else if (error.is_not_found()) {
            directory_problems.push_back(
                {ProblemKind::kRootUnreadable, where, "каталог для отчёта не найден: " + error.message()});
          } else {
            directory_problems.push_back(
                {ProblemKind::kRootUnreadable, where, "не удалось прочитать каталог для отчёта: " + error.message()});
          }
        });
  }
  pass_on();  // the last batch to be loaded
  pass_on();  // ... and brought together
  merger.join();
  scan.problems.insert(scan.problems.end(), std::make_move_iterator(directory_problems.begin()),
                       std::make_move_iterator(directory_problems.end()));
  std::stable_sort(scan.problems.begin(), scan.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.path < b.path; });
  scan.registers = fleet.Take();
  return scan;
}

}  // namespace report
