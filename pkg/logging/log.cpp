#include "pkg/logging/log.h"

#include <functional>
#include <mutex>

#include "pkg/logging/log_testing.h"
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

}  // namespace

std::string MakeLine(std::string_view message) {
  const platform::CivilTime t = platform::LocalNow();
  std::string line = FormatLinePrefix(t.year, t.month, t.day, t.hour, t.minute, t.second);
  AppendOneLine(line, message);
  line += '\n';
  return line;
}

void AppendOneLine(std::string& out, std::string_view message) {
  // A message is one line whatever its data hold (a system text of several lines, a
  // file or register value with a line break): each CR, LF or CR LF becomes one blank.
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += c;
    }
  }
}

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
