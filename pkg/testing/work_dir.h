// A fresh empty working directory for one test, and files read and written whole.
//
// WorkDir's constructor makes a new directory under the system's temporary directory
// and changes into it; the destructor changes back and removes the directory with
// everything in it.
//
// A death test's child process runs the test again from its start (always on Windows):
// while a HandDown guard lives, such a child's WorkDir is the parent's directory, which
// the child neither makes nor removes.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace test {

// A UTF-8 path as the file system's path (on Windows not through the ANSI code page),
// and back.
inline std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

// A path given either as the file system's path or as UTF-8 text.
struct PathArg {
  PathArg(const std::filesystem::path& p) : path(p) {}       // NOLINT: implicit
  PathArg(const std::string& utf8) : path(Utf8Path(utf8)) {}  // NOLINT: implicit
  PathArg(const char* utf8) : PathArg(std::string(utf8)) {}   // NOLINT: implicit
  std::filesystem::path path;
};

// The whole content of a file, or nothing when it cannot be opened.
inline std::optional<std::string> Slurp(const PathArg& file) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes or replaces a file holding exactly `data`.
inline void Put(const PathArg& file, const std::string& data) {
  std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The names of the entries of a directory.
inline std::set<std::string> Names(const PathArg& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) out.insert(Utf8(e.path().filename()));
  return out;
}

class WorkDir {
 public:
  WorkDir() : previous_(std::filesystem::current_path()) {
    if (const char* inherited = std::getenv(kHandDownVariable); inherited != nullptr && *inherited != '\0') {
      path_ = inherited;
      owned_ = false;
      std::filesystem::current_path(path_);
      return;
    }
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("fisk-test-" + std::to_string(random()) + "-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
      if (ec) throw std::filesystem::filesystem_error("create the test directory", path_, ec);
    }
    std::filesystem::current_path(path_);
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The absolute path of `name` inside, as UTF-8 text.
  std::string operator/(const std::string& name) const { return Utf8(path_ / Utf8Path(name)); }

  // Hands this directory down to the child processes of death tests while it lives.
  class HandDown {
   public:
    explicit HandDown(const WorkDir& dir) { Set(dir.path().string().c_str()); }
    ~HandDown() { Set(""); }
    HandDown(const HandDown&) = delete;
    HandDown& operator=(const HandDown&) = delete;

   private:
    static void Set(const char* value) {
#ifdef _WIN32
      ::_putenv_s(kHandDownVariable, value);
#else
      ::setenv(kHandDownVariable, value, 1);
#endif
    }
  };

  // Every file and directory under the working directory, as relative paths with "/"
  // between their parts, in ascending order.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      const std::u8string name = e.path().lexically_relative(path_).generic_u8string();
      out.emplace_back(name.begin(), name.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr const char* kHandDownVariable = "FISK_TEST_WORKDIR";

  std::filesystem::path previous_;
  std::filesystem::path path_;
  bool owned_ = true;
};

}  // namespace test
