// Helpers for the tests of the log file: a scratch directory, a clock that tests set,
// and reading back gzip files and directories.
#pragma once

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/logging/rotating_file.h"
#include "pkg/platform/process.h"

namespace logging::testing {

namespace fs = std::filesystem;

// Paths as the program's UTF-8 text, and back.
inline std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
inline fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "fisk-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++);
    if (info != nullptr) name += std::string("-") + info->name();
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // A path inside, as the program's UTF-8 text.
  std::string operator/(const std::string& name) const { return Utf8(path_ / PathOf(name)); }

 private:
  fs::path path_;
};

// A clock the test moves by hand; copies share the time.
class FakeClock {
 public:
  explicit FakeClock(StampTime start) : ms_(std::make_shared<std::atomic<int64_t>>(start.time_since_epoch().count())) {}
  TimeSource source() const {
    auto ms = ms_;
    return [ms] { return SystemTime(std::chrono::milliseconds(ms->load())); };
  }
  StampTime now() const { return StampTime(std::chrono::milliseconds(ms_->load())); }
  void set(StampTime t) { ms_->store(t.time_since_epoch().count()); }
  void advance(std::chrono::milliseconds d) { ms_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<int64_t>> ms_;
};

// A UTC time from its calendar parts.
inline StampTime Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return StampTime(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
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

// The names of the entries of a directory.
inline std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(Utf8(e.path().filename()));
  return out;
}

// Deterministic text of a given size made of whole lines.
inline std::string Lines(const std::string& tag, size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += tag + " line " + std::to_string(i) + " Привет, журнал\n";
  out.resize(size);
  return out;
}

}  // namespace logging::testing
