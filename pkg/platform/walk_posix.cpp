/*
 * Walks a directory tree with a stack of pending directories instead of recursion, so depth costs
 * no call stack. Each directory is read to its end and closed before a visitor sees its files, so
 * one descriptor at most is open at a time. Its entries are then sorted, files are visited and
 * subdirectories stacked. A directory that fails to open or read goes to on_error, none of its
 * files are visited, and the walk continues.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/walk.h"

namespace platform {
namespace {

enum class Kind { kFile, kDir, kOther };

util::Error OpenError(const std::string& path, int err) {
  return util::Error::New(fmt::format("open {}: {}", path, std::strerror(err)),
                          err == ENOENT ? util::ErrorKind::kNotFound : util::ErrorKind::kOther, err);
}

// What an entry is; `path` is called only for the entries that need a look at the file.
template <typename PathFn>
Kind KindOf(const PathFn& path, unsigned char type) {
  struct stat st {};
  switch (type) {
    case DT_REG: return Kind::kFile;
    case DT_DIR: return Kind::kDir;
    case DT_LNK:
      // a link counts only when it leads to a plain file
      return ::stat(path().c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
    case DT_UNKNOWN:
      // Some file systems do not fill in the type. lstat looks at the entry itself, so a link to a
      // directory is seen as a link and not walked into.
      if (::lstat(path().c_str(), &st) != 0) return Kind::kOther;
      if (S_ISDIR(st.st_mode)) return Kind::kDir;
      // This goes one level deep at most, as the DT_LNK case settles the answer itself.
      if (S_ISLNK(st.st_mode)) return KindOf(path, DT_LNK);
      return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
    default: return Kind::kOther;
  }
}

}  // namespace

void WalkTree(const std::string& root, const FileVisitor& on_file, const WalkErrorVisitor& on_error) {
  std::vector<std::string> pending{internal::WalkRoot(root)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      on_error(dir, OpenError(dir, errno));
      continue;
    }
    std::vector<std::pair<std::string, Kind>> entries;
    int err = 0;
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(d);
      if (e == nullptr) {
        // Saved at once, because closedir may change errno.
        err = errno;
        break;
      }
      std::string name = e->d_name;
      // Following these would list the same directory again or climb out of the tree.
      if (name == "." || name == "..") continue;
      const Kind kind = KindOf([&] { return internal::JoinUnder(dir, name); }, e->d_type);
      if (kind != Kind::kOther) entries.emplace_back(std::move(name), kind);
    }
    ::closedir(d);
    if (err != 0) {
      on_error(dir, util::Error::New(fmt::format("readdir {}: {}", dir, std::strerror(err)), util::ErrorKind::kOther, err));
      continue;
    }
    std::sort(entries.begin(), entries.end());
    const size_t first_dir = pending.size();
    for (const auto& [name, kind] : entries) {
      if (kind == Kind::kFile) {
        on_file(internal::JoinUnder(dir, name), name);
      } else {
        pending.push_back(internal::JoinUnder(dir, name));
      }
    }
    // Reverses only what this directory added, since the stack is taken from its end. With x
    // already waiting, subdirectories a and b leave x, b, a: a comes next with all below it, then
    // b, then x.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_dir), pending.end());
  }
}

}  // namespace platform
