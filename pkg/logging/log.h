// The program-wide log.
//
// Every message is one line: "YYYY/MM/DD HH:MM:SS message\n" in local time, UTF-8,
// nothing else added. A line is written whole, with one write per destination under
// one lock, so lines of different threads never interleave; their order is the order
// in which the threads reached the log.
//
// Destinations: the standard error stream from the start of the process; after
// SwitchToConsoleAndFile, the standard output stream and then the file. A line that
// the console does not take is not offered to the file either.
//
// Message formats are constant fmt strings; data always goes in as arguments.
//
// Tests take the lines instead of the streams through log_testing.h (test::LogCapture
// in pkg/testing/log_capture.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace logging {

// A destination that takes whole lines (a log file writer). Write reports whether the
// line was taken; failures are not reported further. The log calls Write under its
// lock, so one line at a time.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual bool Write(std::string_view line) = 0;
};

// Writes a fixed text as one line.
void Line(std::string_view message);

// Writes a formatted message as one line.
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes one line and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// From now on every line goes to the standard output stream, then to `file`. The
// writer lives until the process ends (threads may still be logging at exit).
void SwitchToConsoleAndFile(std::unique_ptr<LineWriter> file);

// The one way the process ends: takes the log's lock (so no line is cut half-way and
// no later line starts), then ends the process at once with `status`, waiting for no
// thread and running no destructors.
[[noreturn]] void Exit(int status);

// The line the log writes for `message` now: the local time's prefix, the message as
// one line (AppendOneLine), LF. For a writer that takes a line before it joins the log.
std::string MakeLine(std::string_view message);

// Appends a message as it goes into a line: every CR, LF or CR LF in it becomes one
// blank, so that a message is always exactly one line.
void AppendOneLine(std::string& out, std::string_view message);

// The line prefix for a local time: "YYYY/MM/DD HH:MM:SS ".
std::string FormatLinePrefix(int year, int month, int day, int hour, int minute, int second);

}  // namespace logging
