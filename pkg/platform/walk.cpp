#include "pkg/platform/walk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/list_dir.h"

namespace platform {

std::string WalkRootPath(std::string_view root) {
  auto is_separator = [](char c) { return c == '/' || c == kPathSeparator; };
  while (root.size() > 1 && is_separator(root.back())) {
    // "C:\" names the root of a drive, "C:" the drive's current directory
    if (kPathSeparator == '\\' && root.size() == 3 && root[1] == ':') break;
    root.remove_suffix(1);
  }
  return std::string(root);
}

std::string internal::JoinUnder(const std::string& dir, std::string_view name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == kPathSeparator)) return dir + std::string(name);
  return JoinPath(dir, name);
}

void WalkTree(const std::string& root, const FileVisitor& on_file, const WalkErrorVisitor& on_error) {
  std::vector<std::string> pending{WalkRootPath(root)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    const auto listed = ListDir(dir);
    if (listed.error) {
      on_error(dir, listed.error);
      continue;
    }
    // the entries come in name order: files are visited as they come, directories
    // are taken from the end of `pending` in that order too
    const size_t first_dir = pending.size();
    for (const DirEntry& entry : listed.value) {
      std::string path = internal::JoinUnder(dir, entry.name);
      switch (entry.kind) {
        case EntryKind::kFile: on_file(path, entry.name); break;
        case EntryKind::kDirectory: pending.push_back(std::move(path)); break;
        case EntryKind::kLink: {
          // read through a link only when it leads to a plain file; never followed
          // into a directory
          const auto target = FollowLinks(path);
          if (target.ok() && target.value == EntryKind::kFile) on_file(path, entry.name);
          break;
        }
        case EntryKind::kOther: break;
      }
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_dir), pending.end());
  }
}

}  // namespace platform
