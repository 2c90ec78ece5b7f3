#include "pkg/logging/log.h"

#include <mutex>

#include "pkg/platform/clock.h"
#include "pkg/platform/console.h"
#include "pkg/platform/process.h"

namespace logging {
namespace {

// Lives until the process ends: threads may log while the process exits, so it is
// never destroyed.
struct State {
  std::mutex mu;
  bool to_stdout_and_file = false;
  LineWriter* file = nullptr;
  std::function<void(std::string_view)> capture;
};

State& state() {
  static State* s = new State();
  return *s;
}

void WriteLocked(State& s, std::string_view line) {
  if (s.capture) {
    s.capture(line);
    return;
  }
  if (!s.to_stdout_and_file) {
    platform::WriteStream(platform::Stream::kStderr, line);
    return;
  }
  if (!platform::WriteStream(platform::Stream::kStdout, line)) return;
  if (s.file != nullptr) s.file->Write(line);
}

std::string MakeLine(std::string_view message) {
  const platform::CivilTime t = platform::LocalNow();
  std::string line = FormatLinePrefix(t.year, t.month, t.day, t.hour, t.minute, t.second);
  line.append(message);
  line += '\n';
  return line;
}

}  // namespace

std::string FormatLinePrefix(int year, int month, int day, int hour, int minute, int second) {
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", year, month, day, hour, minute, second);
}

void Line(std::string_view message) {
  std::string line = MakeLine(message);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  WriteLocked(s, line);
}

void Fatal(std::string_view message) {
  std::string line = MakeLine(message);
  State& s = state();
  s.mu.lock();  // held until the process is gone
  WriteLocked(s, line);
  platform::QuickExit(1);
}

void Exit(int status) {
  state().mu.lock();  // held until the process is gone
  platform::QuickExit(status);
}

void SwitchToConsoleAndFile(std::unique_ptr<LineWriter> file) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.to_stdout_and_file = true;
  s.file = file.release();  // never destroyed: see State
}

void CaptureForTesting(std::function<void(std::string_view line)> capture) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.capture = std::move(capture);
}

}  // namespace logging
