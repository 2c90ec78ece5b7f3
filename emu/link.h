// The emulator's link to a register: a TCP connection or a serial port, carrying lines.
//
// Serial ports: Linux opens the device-map entry comN (a symbolic link to a terminal,
// usually a pseudo-terminal) in the directory named by the environment variable
// FISKARIUM_DOSDEVICES, takes an exclusive lock on it, sets raw mode and the speed;
// Windows opens \\.\COMn with SetCommState and COMMTIMEOUTS. Both drop whatever was
// waiting on the line before.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace drvemu {

using Clock = std::chrono::steady_clock;

// The longest line a link reads; a longer one fails the read.
inline constexpr size_t kMaxLine = 1 << 20;

class Link {
 public:
  enum class Status { kLine, kTimeout, kClosed, kFailed };
  struct Read {
    Status status = Status::kFailed;
    std::string line;   // kLine: without its "\n"
    std::string error;  // kFailed: why
  };

  virtual ~Link() = default;
  // Writes all of `data` before the deadline.
  virtual util::Error Send(std::string_view data, Clock::time_point deadline) = 0;
  // The next whole line, waiting until the deadline at most.
  Read ReadLine(Clock::time_point deadline);

 protected:
  enum class Got { kData, kTimeout, kClosed, kFailed };
  // Appends what arrives to `buffer`, waiting until the deadline at most.
  virtual Got ReadSome(std::string& buffer, Clock::time_point deadline, std::string* error) = 0;

 private:
  std::string buffer_;
};

// Errors of the two openers carry in code() the result code the driver reports
// (protocol::kNoLink, kPortBusy or kBadParameters).
util::Result<std::unique_ptr<Link>> OpenTcp(const std::string& ipv4, int32_t port, Clock::time_point deadline);
util::Result<std::unique_ptr<Link>> OpenSerial(int32_t com_number, int32_t bits_per_second,
                                               Clock::time_point deadline);

}  // namespace drvemu
