/*
 * Implements the file layer on Win32 calls, widening the UTF-8 paths it is given for the W
 * functions. WriteFileAtomic fills and flushes a temporary file beside the target, closes it and
 * moves it into place with ReplaceFileW or MoveFileExW, falling back on WriteFile for targets that
 * must be written in place or when the move fails. Errors carry the GetLastError code through
 * PathError, and an empty util::Error means success. Some operations have no counterpart here:
 * creation modes are ignored, permissions are a fixed value and SyncDir does nothing. NarrowPath
 * serves callers that can pass only narrow file names.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "pkg/platform/flush_gate.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/fs_testing.h"
#include "pkg/platform/win32_util.h"

namespace platform {

const char kPathSeparator = '\\';

using win::PathError;
using win::UniqueHandle;
using win::Widen;

util::Result<std::string> ReadFile(const std::string& path) {
  const std::wstring wpath = Widen(path);
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  // A directory is reported as a failed "read" here instead of a failed "open" below. When the
  // attributes cannot be had, CreateFileW is left to give the reason.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return PathError("read", path, ERROR_ACCESS_DENIED);
  }
  UniqueHandle h(::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return PathError("open", path, ::GetLastError());
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return PathError("read", path, ::GetLastError());
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

// Writes in place: CREATE_ALWAYS empties an existing file at the open, so a later failure leaves
// it cut short. Others may read the file meanwhile, but not write it.
util::Error WriteFile(const std::string& path, std::string_view data, int /*mode*/) {
  UniqueHandle h(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return PathError("open", path, ::GetLastError());
  while (!data.empty()) {
    // The call takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // pieces of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h.get(), data.data(), chunk, &n, nullptr)) return PathError("write", path, ::GetLastError());
    data.remove_prefix(n);
  }
  if (!::CloseHandle(h.release())) return PathError("close", path, ::GetLastError());
  return {};
}

namespace {

// Returns the bare Win32 code so that the caller can close and delete the temporary file before it
// builds the error.
DWORD WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return ::GetLastError();
    data.remove_prefix(n);
  }
  return ERROR_SUCCESS;
}

// The number of names of an existing file; 0 when it cannot be told.
DWORD LinkCount(const std::wstring& path) {
  // Access 0 asks for metadata only and all sharing is granted, so the count can usually be had
  // while another program has the file open.
  UniqueHandle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return 0;
  return info.nNumberOfLinks;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// Until the move the target is untouched, and a failed write, flush or close deletes the temporary
// file and returns the error. The flush comes before the move, so that the target's name does not
// come to stand for text still held in the cache.
util::Error WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  const std::wstring wpath = Widen(path);
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  // Only ERROR_FILE_NOT_FOUND means a free name in an existing directory. With a missing
  // directory, for one, the in-place write supplies the error.
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return WriteFile(path, data, mode);
  // a link is written through, a hard-linked file for all its names, a directory and
  // a read-only file as the in-place write treats them (it fails and changes nothing)
  constexpr DWORD kInPlace = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  // A count of 0, when the number of names cannot be told, also differs from 1 and leads to the
  // in-place write.
  if (exists && ((attrs & kInPlace) != 0 || LinkCount(wpath) != 1)) {
    return WriteFile(path, data, mode);
  }
  const std::string tmp = path + std::string(kAtomicTempSuffix);
  const std::wstring wtmp = Widen(tmp);
  // CREATE_ALWAYS takes over and empties a temporary file left by a stopped write. Share mode 0
  // keeps others from opening it while it is being filled.
  UniqueHandle h(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    const DWORD err = ::GetLastError();
    // on a full disk the in-place write would truncate the old text and then find no
    // room for the new one: leave the file as it is
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) return PathError("create", tmp, err);
    return WriteFile(path, data, mode);
  }
  // The split only gives the hook a point in the middle: 5 bytes go as 2 and 3.
  const size_t half = data.size() / 2;
  DWORD err = WriteAll(h.get(), data.substr(0, half));
  if (err == ERROR_SUCCESS) {
    internal::RunAtomicWriteHook(AtomicWritePoint::kTempHalfWritten);
    err = WriteAll(h.get(), data.substr(half));
  }
  if (err == ERROR_SUCCESS) {
    FlushScope flushing;
    if (!flushing.entered()) {
      err = ERROR_OPERATION_ABORTED;
    } else if (!::FlushFileBuffers(h.get())) {
      err = ::GetLastError();
    }
  }
  if (err != ERROR_SUCCESS) {
    // The handle shares nothing, so DeleteFileW would fail while it is open.
    h.reset();
    ::DeleteFileW(wtmp.c_str());
    return PathError("write", tmp, err);
  }
  internal::RunAtomicWriteHook(AtomicWritePoint::kTempFlushed);
  // Closed before the move for the same reason: an open handle without delete sharing would block
  // it.
  if (!::CloseHandle(h.release())) {
    err = ::GetLastError();
    ::DeleteFileW(wtmp.c_str());
    return PathError("close", tmp, err);
  }
  bool moved = false;
  if (exists) {
    // ReplaceFileW needs an existing target and carries properties of the old file over to the new
    // one, which a plain move would not do. A new name therefore takes the other branch.
    moved = ::ReplaceFileW(wpath.c_str(), wtmp.c_str(), nullptr, 0, nullptr, nullptr) != 0;
    // without a backup name this can leave the target gone and the new text under the
    // temporary name: finish the move then
    if (!moved && !Exists(wpath) && Exists(wtmp)) {
      moved = ::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
  } else {
    moved = ::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  // The last resort once the move has failed: the temporary file goes and the text is written
  // straight into the target.
  if (!moved) {
    ::DeleteFileW(wtmp.c_str());
    return WriteFile(path, data, mode);
  }
  return {};
}

util::Error RemoveFile(const std::string& path) {
  const std::wstring wpath = Widen(path);
  // A link to a directory (a symbolic link, a junction: see list_dir.h) goes as a
  // directory does; RemoveDirectoryW removes the link itself, never what it points at.
  // Only a link with its tag: Wine deletes the target of a Unix link it shows without
  // one.
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW fd;
    const HANDLE h = ::FindFirstFileW(wpath.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      ::FindClose(h);
      // For a reparse point the find data holds the tag in dwReserved0. The attributes alone
      // cannot tell a link from other kinds of reparse point.
      if (win::IsLinkTag(fd.dwReserved0)) {
        if (!::RemoveDirectoryW(wpath.c_str())) return PathError("remove", path, ::GetLastError());
        return {};
      }
    }
  }
  // Plain directories also end up here, and DeleteFileW refuses them.
  if (!::DeleteFileW(wpath.c_str())) return PathError("remove", path, ::GetLastError());
  return {};
}

namespace {

// The text in the code page of the narrow file functions; nullopt when a character has
// no exact form there.
std::optional<std::string> ToFileCodePage(const std::wstring& wide) {
  const UINT cp = ::AreFileApisANSI() ? ::GetACP() : ::GetOEMCP();
  // WideCharToMultiByte rejects a length of 0, so an empty text would otherwise look like a failed
  // conversion.
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  // UTF-8 holds every character; it takes neither the flag nor the question
  const DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* used_default = cp == CP_UTF8 ? nullptr : &lossy;
  // The first call only measures and notes whether a character had to be replaced; a lossy result
  // is refused, since it would name a different file.
  const int n = ::WideCharToMultiByte(cp, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(cp, flags, wide.data(), size, out.data(), n, nullptr, used_default);
  if (lossy) return std::nullopt;
  return out;
}

}  // namespace

// Tries the whole path first, then the short form of its directory with the last part unchanged:
// for "C:\dir\a.db" only "C:\dir" is shortened. The last part need not exist yet, but a character
// in it that the code page lacks still ends in the error.
util::Result<std::string> NarrowPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (auto narrow = ToFileCodePage(wide)) return *narrow;
  const size_t cut = wide.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) {
    const std::wstring dir = wide.substr(0, cut);
    // Without a buffer the call returns the size including the terminating null; on success the
    // second call returns the length without it. So got < n means that the name fitted, and resize
    // drops the spare character.
    const DWORD n = ::GetShortPathNameW(dir.c_str(), nullptr, 0);
    if (n > 0) {
      std::wstring shorter(n, L'\0');
      const DWORD got = ::GetShortPathNameW(dir.c_str(), shorter.data(), n);
      if (got > 0 && got < n) {
        shorter.resize(got);
        if (auto narrow = ToFileCodePage(shorter + wide.substr(cut))) return *narrow;
      }
    }
  }
  return util::Errorf("путь {} нельзя передать библиотеке: в кодовой странице {} нет всех его знаков, а короткого "
                      "имени (8.3) у папки нет",
                      path, ::AreFileApisANSI() ? ::GetACP() : ::GetOEMCP());
}

util::Error MakeDirs(const std::string& path, int mode) {
  const std::wstring wpath = Widen(path);
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return PathError("mkdir", path, ERROR_DIRECTORY);
  }
  const std::string parent = DirName(path);
  // The recursion stops at a drive: for "C:\a" the parent may end in a colon, and a drive cannot
  // be created.
  if (!parent.empty() && parent != path && parent.back() != ':') {
    if (auto err = MakeDirs(parent, mode)) return err;
  }
  if (!::CreateDirectoryW(wpath.c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    const DWORD again = ::GetFileAttributesW(wpath.c_str());
    // Another process may have made the directory since the first check; that counts as success,
    // while a file of that name does not.
    if (err == ERROR_ALREADY_EXISTS && again != INVALID_FILE_ATTRIBUTES && (again & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

// The attributes are those of the entry itself, so a link whose target is gone still exists.
bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

util::Error RenameFile(const std::string& from, const std::string& to, bool replace) {
  // Without the flag an existing target makes the move fail. Copying is not allowed in either
  // case, so a file cannot be moved to another volume this way.
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), flags)) return PathError("rename", from, ::GetLastError());
  return {};
}

// Reports success without doing anything, so callers can use the same sequence on both platforms.
util::Error SyncDir(const std::string&) { return {}; }

namespace {
// The File class keeps its handle as an integer, and -1, its closed state, is also the value of
// INVALID_HANDLE_VALUE.
HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

util::Result<File> File::Open(const std::string& path, Mode mode, int /*perm*/) {
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case Mode::kRead:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case Mode::kAppend:
      // Append-only access: every write lands at the end of the file.
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kTruncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Sharing reads, writes and deletes lets others open, rename or delete the file while this
  // handle is held.
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, ::GetLastError());
  File f;
  f.handle_ = reinterpret_cast<intptr_t>(h);
  f.path_ = path;
  return f;
}

util::Result<size_t> File::Read(char* buffer, size_t size) {
  if (!is_open()) return PathError("read", path_, ERROR_INVALID_HANDLE);
  DWORD n = 0;
  // A larger request is cut to 1 GiB, so callers must go by the returned count, not by the size
  // they asked for.
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(AsHandle(handle_), buffer, chunk, &n, nullptr)) return PathError("read", path_, ::GetLastError());
  return static_cast<size_t>(n);
}

util::Error File::Write(std::string_view data) {
  if (!is_open()) return PathError("write", path_, ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), data.data(), chunk, &n, nullptr)) {
      return PathError("write", path_, ::GetLastError());
    }
    data.remove_prefix(n);
  }
  return {};
}

util::Result<int64_t> File::Size() const {
  if (!is_open()) return PathError("stat", path_, ERROR_INVALID_HANDLE);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) return PathError("stat", path_, ::GetLastError());
  return static_cast<int64_t>(size.QuadPart);
}

// An open file reports 0600 whatever its real access rights are, and SetPermissions accepts a
// value without applying it, so a value set is not read back.
util::Result<int> File::Permissions() const {
  if (!is_open()) return PathError("stat", path_, ERROR_INVALID_HANDLE);
  return 0600;
}

util::Error File::SetPermissions(int /*perm*/) {
  if (!is_open()) return PathError("chmod", path_, ERROR_INVALID_HANDLE);
  return {};
}

util::Error File::Sync() {
  if (!is_open()) return PathError("flush", path_, ERROR_INVALID_HANDLE);
  FlushScope flushing;
  // A refused flush is an error, so the caller does not take the data for flushed.
  if (!flushing.entered()) return PathError("flush", path_, ERROR_OPERATION_ABORTED);
  if (!::FlushFileBuffers(AsHandle(handle_))) return PathError("flush", path_, ::GetLastError());
  return {};
}

util::Error File::Close() {
  if (!is_open()) return {};
  // The handle is cleared before the close, so even after a failure a second Close does nothing
  // and reports success.
  const HANDLE h = AsHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) return PathError("close", path_, ::GetLastError());
  return {};
}

}  // namespace platform
