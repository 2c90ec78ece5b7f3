/*
 * Numbers driver objects and records their events as JSON lines in one process-wide, bounded
 * queue, copying each line to a file when one is configured. A refused put raises its counter and
 * then takes the same path as the other events.
 */
#include "emu/journal.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace drvemu {
namespace {

constexpr size_t kKeep = 100000;

struct State {
  std::mutex mu;
  std::deque<std::string> lines;
};

// Never destroyed: objects may be released by threads still running at exit.
State& Journal() {
  static State* state = new State;
  return *state;
}

std::atomic<int64_t> refused_puts{0};
std::atomic<int64_t> objects_made{0};

}  // namespace

int64_t RefusedPuts() { return refused_puts.load(); }

std::vector<std::string> JournalLines() {
  State& s = Journal();
  std::lock_guard lock(s.mu);
  return {s.lines.begin(), s.lines.end()};
}

namespace journal {

int64_t NextObject() { return ++objects_made; }

void Write(int64_t object, nlohmann::json event) {
  event["pid"] = ProcessId();
  event["object"] = object;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default strict handler would throw
  // here.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  State& s = Journal();
  std::lock_guard lock(s.mu);
  s.lines.push_back(line);
  if (s.lines.size() > kKeep) s.lines.pop_front();
  // Still under the lock, so this process's lines reach the file in queue order.
  if (const std::string path = PathFromEnvironment(); !path.empty()) AppendLine(path, line + "\n");
}

void RefusedPut(int64_t object, const std::string& property, const std::string& reason) {
  ++refused_puts;
  Write(object, {{"event", "put-refused"}, {"property", property}, {"reason", reason}});
}

}  // namespace journal
}  // namespace drvemu
