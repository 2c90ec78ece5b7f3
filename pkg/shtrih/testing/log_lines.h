// Tests only: the log's lines, without their time prefix and line break.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/log.h"

namespace shtrih::testing {

class LogLines {
 public:
  LogLines() {
    logging::CaptureForTesting([this](std::string_view line) {
      // "YYYY/MM/DD HH:MM:SS " in front, "\n" at the end
      std::string text(line.size() >= 20 ? line.substr(20) : line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(text));
    });
  }
  ~LogLines() { logging::CaptureForTesting({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that contain `part`, in order.
  std::vector<std::string> containing(std::string_view part) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace shtrih::testing
