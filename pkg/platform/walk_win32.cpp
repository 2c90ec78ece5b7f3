/*
 * Walks a directory tree with a stack of pending directories instead of recursion. Each directory
 * is listed completely and sorted, and its files go to on_file before any of its subdirectories is
 * opened. A directory that cannot be listed goes to on_error, and the walk continues with the rest
 * of the stack.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/walk.h"
#include "pkg/platform/win32_util.h"

namespace platform {

void WalkTree(const std::string& root, const FileVisitor& on_file, const WalkErrorVisitor& on_error) {
  std::vector<std::string> pending{internal::WalkRoot(root)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW fd;
    const std::string pattern = (dir.empty() || dir.back() == '\\' || dir.back() == '/') ? dir + "*" : dir + "\\*";
    HANDLE h = ::FindFirstFileExW(win::Widen(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      const DWORD attrs = ::GetFileAttributesW(win::Widen(dir).c_str());
      // a file of that name exists: that is no missing directory
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) err = ERROR_DIRECTORY;
      // For an existing directory, not found only means that nothing matched the pattern, so it
      // counts as empty and is no error.
      if (err != ERROR_FILE_NOT_FOUND || attrs == INVALID_FILE_ATTRIBUTES) on_error(dir, win::PathError("open", dir, err));
      continue;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    do {
      std::string name = win::Narrow(fd.cFileName);
      // In a do-while, continue still evaluates the condition, so the next entry is fetched.
      if (name == "." || name == "..") continue;
      const bool is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // a directory that is a reparse point (a link or a junction) is not followed
      if (is_dir && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      entries.emplace_back(std::move(name), is_dir);
    } while (::FindNextFileW(h, &fd));
    // Read before FindClose, which may overwrite it.
    const DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
      // Entries gathered before the failure are dropped, so a partial listing is never visited.
      on_error(dir, win::PathError("readdir", dir, err));
      continue;
    }
    std::sort(entries.begin(), entries.end());
    const size_t first_dir = pending.size();
    for (const auto& [name, is_dir] : entries) {
      if (is_dir) {
        pending.push_back(internal::JoinUnder(dir, name));
      } else {
        on_file(internal::JoinUnder(dir, name), name);
      }
    }
    // The stack pops from the back: subdirectories pushed as a, b are turned into b, a, so that a
    // and everything below it comes first.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_dir), pending.end());
  }
}

}  // namespace platform
