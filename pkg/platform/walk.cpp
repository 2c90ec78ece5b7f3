#include "pkg/platform/walk.h"

#include "pkg/platform/fs.h"

namespace platform::internal {

std::string WalkRoot(std::string_view root) {
  auto is_separator = [](char c) { return c == '/' || c == kPathSeparator; };
  while (root.size() > 1 && is_separator(root.back())) {
    // "C:\" names the root of a drive, "C:" the drive's current directory
    if (kPathSeparator == '\\' && root.size() == 3 && root[1] == ':') break;
    root.remove_suffix(1);
  }
  return std::string(root);
}

std::string JoinUnder(const std::string& dir, std::string_view name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == kPathSeparator)) return dir + std::string(name);
  return JoinPath(dir, name);
}

}  // namespace platform::internal

namespace platform {

std::string WalkRootPath(std::string_view root) { return internal::WalkRoot(root); }

}  // namespace platform
