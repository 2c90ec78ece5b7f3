#include <algorithm>
#include <utility>

#include "pkg/platform/list_dir.h"
#include "pkg/platform/list_dir_win32.h"
#include "pkg/platform/win32_util.h"

namespace platform {

EntryKind win::KindOfFound(DWORD attrs, DWORD tag) {
  // Wine gives a Unix link to a directory no tag
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (IsLinkTag(tag) || tag == 0)) return EntryKind::kLink;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  return EntryKind::kFile;
}

namespace {

class Find {
 public:
  explicit Find(HANDLE h) : h_(h) {}
  ~Find() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  Find(const Find&) = delete;
  Find& operator=(const Find&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

util::Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  const bool has_separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  const std::wstring pattern = win::Widen(has_separator ? path + "*" : path + "\\*");
  WIN32_FIND_DATAW fd;
  // the short names are not needed; the large fetch saves calls into the system
  Find find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                               FIND_FIRST_EX_LARGE_FETCH));
  if (find.get() == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(win::Widen(path).c_str());
    // a file of that name exists: that is no missing directory
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) err = ERROR_DIRECTORY;
    // the root of an empty drive has not even "." and ".."
    if (err == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES) return std::vector<DirEntry>{};
    return win::PathError("open", path, err);
  }
  std::vector<DirEntry> entries;
  do {
    std::string name = win::Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({std::move(name), win::KindOfFound(fd.dwFileAttributes, fd.dwReserved0)});
  } while (::FindNextFileW(find.get(), &fd));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) return win::PathError("readdir", path, err);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

util::Result<EntryKind> FollowLinks(const std::string& path) {
  // opened without FILE_FLAG_OPEN_REPARSE_POINT: the system follows every link; a
  // directory opens only with backup semantics, and reading attributes needs no right
  // to the data
  win::UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win::PathError("stat", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::PathError("stat", path, ::GetLastError());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
}

}  // namespace platform
