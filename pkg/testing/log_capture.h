// The messages of the program's log while a LogCapture lives: each line without its
// time prefix and line break, in the order the log took them. Lines come from any
// thread; every method may be called from any thread. One LogCapture at a time.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/log_testing.h"

namespace test {

class LogCapture {
 public:
  // `also` receives each message as well, as "log: message" (for tests that interleave
  // log lines with other events); it must outlive the capture.
  explicit LogCapture(std::vector<std::string>* also = nullptr) : also_(also) {
    logging::CaptureForTesting([this](std::string_view line) {
      std::string message = Message(line);
      std::lock_guard lock(mu_);
      if (also_ != nullptr) also_->push_back("log: " + message);
      messages_.push_back(std::move(message));
    });
  }
  ~LogCapture() { logging::CaptureForTesting({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
  }

 private:
  // The message of one line "YYYY/MM/DD HH:MM:SS message\n"; a line of another form is
  // kept whole, so that a comparison shows it.
  static std::string Message(std::string_view line) {
    constexpr size_t kPrefix = 20;
    if (line.size() <= kPrefix || line.back() != '\n' || line[4] != '/' || line[10] != ' ' || line[19] != ' ') {
      return std::string(line);
    }
    return std::string(line.substr(kPrefix, line.size() - kPrefix - 1));
  }

  mutable std::mutex mu_;
  std::vector<std::string>* also_;
  std::vector<std::string> messages_;
};

}  // namespace test
