/*
 * Reads a directory with opendir and readdir, taking an entry's kind from its d_type, and asks
 * lstat when the file system leaves that open. Sorting waits until the whole directory is read; a
 * read that breaks off returns the error alone. FollowLinks reads no directory and takes the mode
 * from stat.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pkg/platform/list_dir.h"

namespace platform {
namespace {

// Only ENOENT counts as not found; ENOTDIR, EACCES and ELOOP become kOther and keep their number.
util::Error PathError(const char* op, const std::string& path, int err) {
  return util::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)),
                          err == ENOENT ? util::ErrorKind::kNotFound : util::ErrorKind::kOther, err);
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  // Comes up for modes from lstat; stat has resolved the links, so FollowLinks never returns
  // kLink.
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// The kind the directory gives; a file system that gives none is asked for the entry
// itself.
EntryKind KindOf(const std::string& dir, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kDirectory;
    case DT_LNK: return EntryKind::kLink;
    case DT_UNKNOWN: break;
    default: return EntryKind::kOther;
  }
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::kOther;  // gone meanwhile
  return KindOfMode(st.st_mode);
}

// Closes the stream on every way out of ListDir; copying is barred because two owners would close
// it twice.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

}  // namespace

util::Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  Dir dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return PathError("open", path, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    // Cleared on every round: a failed lstat in KindOf leaves errno set, and the normal end of the
    // directory would then pass for a read error.
    errno = 0;  // readdir reports its failure only here
    const struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return PathError("readdir", path, errno);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const EntryKind kind = KindOf(path, e->d_name, e->d_type);
    entries.push_back({e->d_name, kind});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

util::Result<EntryKind> FollowLinks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  return KindOfMode(st.st_mode);
}

}  // namespace platform
