// The file system, as the program uses it. Paths are UTF-8 text relative to the
// working directory (or absolute); on Windows they go through the wide-character API.
// "Does not exist" is told apart from every other failure by Error::is_not_found().
#pragma once

#include <functional>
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

// The suffix of the temporary file that WriteFileAtomic writes beside its target. It is
// one fixed name per target, so a leftover of a stopped write is simply reused.
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";

// Writes data as the whole content of the file so that the file holds, at every moment
// and also after the process or the machine stopped half-way, either its old or its new
// whole text: the data goes to path + kAtomicTempSuffix, is flushed to disk and moved
// over the file (Windows: ReplaceFileW for an existing file, MoveFileExW for a new one).
// A new file gets `mode`; an existing file keeps its mode and owner (Windows: its
// attributes and access rights). Where no replacement can be made (the temporary file
// cannot be created, the file is a symbolic link, has several hard links or is no
// plain file, its owner cannot be kept, the move is refused), the file is written in
// place as WriteFile does.
util::Error WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644);

// Tests: `hook` is called at these points of every WriteFileAtomic that goes through a
// temporary file (an empty function: no hook). A test ends the process there to see
// what a crash leaves behind.
enum class AtomicWritePoint {
  kTempHalfWritten,  // the first half of the data is in the temporary file
  kTempFlushed,      // the whole data is in the temporary file, flushed, not yet moved
};
void SetAtomicWriteHookForTesting(std::function<void(AtomicWritePoint)> hook);

namespace internal {
// Runs the test hook, if one is set.
void RunAtomicWriteHook(AtomicWritePoint point);
}  // namespace internal

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
// All entries of a directory but "." and "..", sorted by name in ascending byte order.
// Fails as "does not exist" only when the directory (or a component of its path) is
// missing, not when the path names a file.
util::Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes a file (not a directory).
util::Error RemoveFile(const std::string& path);

// Creates the directory and its missing parents with `mode`; an existing directory is
// no error, an existing file of that name is.
util::Error MakeDirs(const std::string& path, int mode = 0755);

// The directory part of a path ("" when it has none).
std::string DirName(std::string_view path);

}  // namespace platform
