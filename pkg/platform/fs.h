// The file system, as the program uses it. Paths are UTF-8 text relative to the
// working directory (or absolute); on Windows they go through the wide-character API.
// "Does not exist" is told apart from every other failure by Error::is_not_found().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"

namespace platform {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// dir + separator + name.
std::string JoinPath(std::string_view dir, std::string_view name);

// The whole content of a file.
util::Result<std::string> ReadFile(const std::string& path);

// Writes data as the whole content of the file: created with `mode` when missing,
// otherwise truncated and rewritten in place (one write of the whole text).
util::Error WriteFile(const std::string& path, std::string_view data, int mode = 0644);

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
// All entries of a directory but "." and "..", sorted by name in ascending byte order.
util::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes a file (not a directory).
util::Error RemoveFile(const std::string& path);

// Creates the directory and its missing parents with `mode`; an existing directory is
// no error, an existing file of that name is.
util::Error MakeDirs(const std::string& path, int mode = 0755);

// The directory part of a path ("" when it has none).
std::string DirName(std::string_view path);

}  // namespace platform
