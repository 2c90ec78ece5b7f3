// The file system, as the program uses it. Paths are UTF-8 text relative to the
// working directory (or absolute); on Windows they go through the wide-character API.
// "Does not exist" is told apart from every other failure by Error::is_not_found().
//
// No fake: tests run in a fresh WorkDir (pkg/testing/work_dir.h); they stop a write at
// its crash points through fs_testing.h.
#pragma once

#include <cstddef>
#include <cstdint>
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
// place as WriteFile does; but not when the temporary file cannot be made because the
// disk is full (or the quota used up): the write then fails and the file stays as it
// was, where an in-place write would have truncated it and found no room for the rest.
util::Error WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644);

// Removes a file (not a directory). A link (list_dir.h says what is one) is removed
// itself, never its target, also when it points at a directory.
util::Error RemoveFile(const std::string& path);

// Creates the directory and its missing parents with `mode`; an existing directory is
// no error, an existing file of that name is.
util::Error MakeDirs(const std::string& path, int mode = 0755);

// The path as the C library's narrow file functions (fopen, open) take it, for a library
// that opens files by name. Linux: the path itself. Windows: in the code page of the
// system's narrow file functions (the ANSI code page; UTF-8 where the system runs with
// it), which must hold every character of the path; otherwise, when the volume keeps
// short (8.3) names, the short name of the existing directory with the last part of the
// path, which must then hold only such characters. An error when neither can name it.
util::Result<std::string> NarrowPath(const std::string& path);

// The directory part of a path ("" when it has none).
std::string DirName(std::string_view path);

// The last part of a path (the whole path when it has no directory part).
std::string BaseName(std::string_view path);

// Whether anything (a file, a directory) exists at the path. False also when the
// system cannot tell.
bool PathExists(const std::string& path);

// Renames a file within its file system. With `replace` an existing file of the new
// name is replaced in one step; without it the rename fails when the new name exists
// (never overwriting it).
util::Error RenameFile(const std::string& from, const std::string& to, bool replace);

// Makes the renames and removals done in a directory durable (fsync of the directory
// on Linux; nothing to do on Windows, whose file systems commit them in order).
util::Error SyncDir(const std::string& path);

// An open file, owned: closed when dropped. Not safe for concurrent use.
class File {
 public:
  enum class Mode {
    kRead,      // an existing file, read from the start
    kAppend,    // every write goes to the end; created with `perm` when missing
    kTruncate,  // written from the start; created with `perm` when missing, else emptied
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static util::Result<File> Open(const std::string& path, Mode mode, int perm = 0644);

  bool is_open() const;
  // Up to `size` bytes; 0 at the end of the file.
  util::Result<size_t> Read(char* buffer, size_t size);
  // All of `data`, with one write call where the system takes it whole.
  util::Error Write(std::string_view data);
  // The file's current size in bytes.
  util::Result<int64_t> Size() const;
  // The file's permission bits (the mode's low twelve bits). Windows: 0600 for every
  // file; access rights there are no bits and come from the directory.
  util::Result<int> Permissions() const;
  // Gives the file exactly these permission bits, whatever the file-creation mask.
  // Windows: nothing to do.
  util::Error SetPermissions(int perm);
  // Flushes the content to the storage device.
  util::Error Sync();
  // Closes the file, reporting a failure to close.
  util::Error Close();

 private:
  intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
  std::string path_;      // for messages
};

}  // namespace platform
