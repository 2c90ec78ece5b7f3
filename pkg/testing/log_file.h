// Helpers for the tests of the log file: a clock that tests set, UTC times from their
// parts, reading back gzip files, and text made of whole lines.
#pragma once

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/logging/rotating_file.h"

namespace test {

// A clock the test moves by hand; copies share the time.
class FakeClock {
 public:
  explicit FakeClock(logging::StampTime start)
      : ms_(std::make_shared<std::atomic<int64_t>>(start.time_since_epoch().count())) {}
  logging::TimeSource source() const {
    auto ms = ms_;
    return [ms] { return logging::SystemTime(std::chrono::milliseconds(ms->load())); };
  }
  logging::StampTime now() const { return logging::StampTime(std::chrono::milliseconds(ms_->load())); }
  void set(logging::StampTime t) { ms_->store(t.time_since_epoch().count()); }
  void advance(std::chrono::milliseconds d) { ms_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<int64_t>> ms_;
};

// A UTC time from its calendar parts.
inline logging::StampTime Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return logging::StampTime(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours{h} + minutes{mi} +
         seconds{s} + milliseconds{ms};
}

// The content of a gzip file, or none when it is not one whole gzip stream (every
// member is read; trailing bytes fail it).
inline std::optional<std::string> Gunzip(const std::string& compressed) {
  std::string out;
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::vector<char> buf(1 << 16);
  int rc = Z_OK;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);  // a next member
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Deterministic text of a given size made of whole lines.
inline std::string Lines(const std::string& tag, size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += tag + " line " + std::to_string(i) + " Привет, журнал\n";
  out.resize(size);
  return out;
}

}  // namespace test
