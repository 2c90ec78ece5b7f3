/*
 * Implements the file layer on POSIX and Linux calls: whole-file reads and writes, replacement
 * through a temporary file, path operations and the File handle. WriteFileAtomic writes a
 * temporary file beside the target, flushes it, renames it over the target and then flushes the
 * directory; where that route is unsuitable it hands over to WriteFile. Failed calls become a
 * util::Error through PathError, and an empty util::Error means success. Flushes run inside a
 * FlushScope, which can refuse entry; the refusal is reported as ECANCELED, except for the
 * directory flush after a rename, which is then skipped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pkg/platform/flush_gate.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/fs_testing.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

// ENOENT and ENOTDIR both become kNotFound, since either way the path leads to nothing. The errno
// comes in as a value, so a caller that cleans up first must save it before.
util::Error PathError(const char* op, const std::string& path, int err) {
  return util::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)),
                          err == ENOENT || err == ENOTDIR ? util::ErrorKind::kNotFound : util::ErrorKind::kOther,
                          err);
}

// Sole owner of a descriptor. Copies are forbidden because two owners would close the same number
// twice. A negative value means none, so the result of a failed open can be wrapped directly.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

util::Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", path, errno);
  struct stat st {};
  // A directory can be opened read-only, so it is turned away here. A failed fstat is not fatal:
  // the read below reports its own error.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal came before any byte was transferred, so repeating the call loses nothing.
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Writes in place: O_TRUNC empties the file at the open, so a later failure leaves it cut short.
// The mode counts only when the file is created.
util::Error WriteFile(const std::string& path, std::string_view data, int mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return PathError("open", path, errno);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    // A write may take only part of the data: if 60 of 100 bytes are accepted, the next round
    // offers the other 40.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so the result is checked. Releasing
  // first keeps the destructor from closing again.
  if (::close(fd.release()) != 0) return PathError("close", path, errno);
  return {};
}

namespace {

// Writes all of data to fd.
int WriteAll(int fd, std::string_view data) {
  // The errno is returned bare so that the caller can remove the temporary file before it builds
  // the error.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Creates the temporary file anew (a leftover file or link of that name is removed
// first, never written through). -1 when it cannot be made.
int CreateTemp(const std::string& tmp, int mode) {
  // The first round may meet a leftover and remove it, the second then creates the file. A name
  // taken again in between ends in -1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Errors other than EEXIST are final, and errno stays set for the caller, which tells a full
    // disk from the rest.
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(tmp.c_str()) != 0) return -1;
  }
  return -1;
}

// Makes the rename itself durable; a failure here changes nothing already done.
void SyncDirectory(const std::string& path) {
  // A bare name such as "f.json" has no directory part, so the current directory is flushed.
  std::string dir = DirName(path);
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FlushScope flushing;
  if (fd.get() >= 0 && flushing.entered()) ::fsync(fd.get());
}

}  // namespace

// The order of steps carries the guarantee: the data is flushed before the rename, so the name
// never points at text that may not have reached the disk. Until the rename the target is
// untouched, and a failed write, flush or close of the temporary file removes that file and
// returns the error.
util::Error WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  struct stat old {};
  bool exists = false;
  // lstat looks at the name itself, so a symbolic link is seen as a link and not as the plain file
  // behind it.
  if (::lstat(path.c_str(), &old) == 0) {
    exists = true;
    // a link is written through, a hard-linked file for all its names, anything but a
    // plain file as the in-place write treats it
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return WriteFile(path, data, mode);
    // a file we may not write stays as the in-place write leaves it: unchanged
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return WriteFile(path, data, mode);
  } else if (errno != ENOENT) {
    // Only ENOENT means a free name. For other failures the in-place write produces the error that
    // the caller gets.
    return WriteFile(path, data, mode);
  }
  // The suffix keeps the temporary file in the target's directory, hence normally on the same file
  // system, as rename requires.
  const std::string tmp = path + std::string(kAtomicTempSuffix);
  Fd fd(CreateTemp(tmp, mode));
  if (fd.get() < 0) {
    const int err = errno;
    // on a full disk the in-place write would truncate the old text and then find no
    // room for the new one: leave the file as it is
    if (err == ENOSPC || err == EDQUOT) return PathError("create", tmp, err);
    return WriteFile(path, data, mode);
  }
  auto drop_temp = [&] {
    ::close(fd.release());
    ::unlink(tmp.c_str());
  };
  // The rename puts a new file under the old name, so the old owner and mode have to be copied
  // onto it first.
  if (exists) {
    struct stat made {};
    bool kept = ::fstat(fd.get(), &made) == 0;
    if (kept && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
      kept = ::fchown(fd.get(), old.st_uid, old.st_gid) == 0;
    }
    // The mode is set after the owner because a change of owner can clear the set-user-ID and
    // set-group-ID bits. The mask drops the file type: 0100640 becomes 0640.
    if (kept) kept = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    if (!kept) {
      drop_temp();
      return WriteFile(path, data, mode);
    }
  }
  // The text is split only to give the hook a point in the middle: 5 bytes go as 2 and 3, an empty
  // text as two empty parts.
  const size_t half = data.size() / 2;
  int err = WriteAll(fd.get(), data.substr(0, half));
  if (err == 0) {
    internal::RunAtomicWriteHook(AtomicWritePoint::kTempHalfWritten);
    err = WriteAll(fd.get(), data.substr(half));
  }
  // EINVAL: a file system that cannot flush; the text is written all the same
  if (err == 0) {
    FlushScope flushing;
    if (!flushing.entered()) {
      err = ECANCELED;
    } else if (::fsync(fd.get()) != 0 && errno != EINVAL) {
      err = errno;
    }
  }
  if (err != 0) {
    drop_temp();
    return PathError("write", tmp, err);
  }
  internal::RunAtomicWriteHook(AtomicWritePoint::kTempFlushed);
  // Closed before the rename, so that an error reported this late still leaves the old file in
  // place.
  if (::close(fd.release()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return PathError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return WriteFile(path, data, mode);
  }
  SyncDirectory(path);
  return {};
}

util::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, errno);
  return {};
}

util::Result<std::string> NarrowPath(const std::string& path) { return path; }

// Creates missing parents first: for "a/b/c" the calls go down to "a", then make each level on the
// way back. An empty parent, or one equal to the path, ends the recursion. A link to a directory
// counts as a directory because stat follows it.
util::Error MakeDirs(const std::string& path, int mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  if (!parent.empty() && parent != path) {
    if (auto err = MakeDirs(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may have made the directory since the check above, which is as good as
    // having made it here.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

// A dangling symbolic link counts as existing.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

util::Error RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from, errno);
    return {};
  }
  // The kernel checks the target and renames in one step, so a file that appears at the last
  // moment is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return PathError("rename", from, err);
  // A file system without the no-replace rename: a new link fails when the name
  // exists, and the old name goes only once the new one stands.
  if (::link(from.c_str(), to.c_str()) != 0) return PathError("rename", from, errno);
  if (::unlink(from.c_str()) != 0) return PathError("rename", from, errno);
  return {};
}

// Takes the directory itself and reports each failure, unlike SyncDirectory, which takes a file's
// path and ignores them.
util::Error SyncDir(const std::string& path) {
  Fd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", path, errno);
  FlushScope flushing;
  if (!flushing.entered()) return PathError("fsync", path, ECANCELED);
  if (::fsync(fd.get()) != 0) return PathError("fsync", path, errno);
  return {};
}

util::Result<File> File::Open(const std::string& path, Mode mode, int perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kAppend: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case Mode::kTruncate: flags |= O_WRONLY | O_TRUNC | O_CREAT; break;
  }
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  if (fd < 0) return PathError("open", path, errno);
  File f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

// May return fewer bytes than asked for; with a nonzero size, 0 means the end of the file.
util::Result<size_t> File::Read(char* buffer, size_t size) {
  if (!is_open()) return PathError("read", path_, EBADF);
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return PathError("read", path_, errno);
  }
}

util::Error File::Write(std::string_view data) {
  if (!is_open()) return PathError("write", path_, EBADF);
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

util::Result<int64_t> File::Size() const {
  if (!is_open()) return PathError("stat", path_, EBADF);
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return PathError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

util::Result<int> File::Permissions() const {
  if (!is_open()) return PathError("stat", path_, EBADF);
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return PathError("stat", path_, errno);
  return static_cast<int>(st.st_mode & 07777);
}

util::Error File::SetPermissions(int perm) {
  if (!is_open()) return PathError("chmod", path_, EBADF);
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(perm)) != 0) return PathError("chmod", path_, errno);
  return {};
}

util::Error File::Sync() {
  if (!is_open()) return PathError("fsync", path_, EBADF);
  FlushScope flushing;
  if (!flushing.entered()) return PathError("fsync", path_, ECANCELED);
  if (::fsync(static_cast<int>(handle_)) != 0) return PathError("fsync", path_, errno);
  return {};
}

util::Error File::Close() {
  if (!is_open()) return {};
  // The handle is cleared before the close, so a second Close does nothing. On Linux the
  // descriptor is gone even after EINTR, so that is neither retried nor reported.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return {};
}

}  // namespace platform
