/*
 * Cuts the byte stream of a link into lines, keeping bytes after a newline for the next call.
 */
#include "emu/link.h"

namespace drvemu {

Link::Read Link::ReadLine(Clock::time_point deadline) {
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      Read r{Status::kLine, buffer_.substr(0, nl), {}};
      buffer_.erase(0, nl + 1);
      return r;
    }
    // Checked only when no newline is buffered; the unfinished line is dropped whole.
    if (buffer_.size() > kMaxLine) {
      buffer_.clear();
      return {Status::kFailed, {}, "line too long"};
    }
    std::string error;
    switch (ReadSome(buffer_, deadline, &error)) {
      case Got::kData: break;
      case Got::kTimeout: return {Status::kTimeout, {}, {}};
      case Got::kClosed: return {Status::kClosed, {}, {}};
      case Got::kFailed: return {Status::kFailed, {}, std::move(error)};
    }
  }
}

}  // namespace drvemu
