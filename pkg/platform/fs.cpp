/*
 * Holds the parts of the file layer that are the same on each platform: joining and splitting
 * paths, handing over a File's handle, and the hook through which tests step into an atomic write.
 * In a File, a handle_ of -1 means that nothing is open.
 */
#include "pkg/platform/fs.h"

#include <functional>
#include <utility>

#include "pkg/platform/fs_testing.h"

namespace platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += kPathSeparator;
  out += name;
  return out;
}

namespace {
std::function<void(AtomicWritePoint)>& AtomicWriteHook() {
  // Never deleted, so the hook can still be asked for while static objects are being destroyed. It
  // starts empty, and an empty hook is not called.
  static auto* hook = new std::function<void(AtomicWritePoint)>();
  return *hook;
}
}  // namespace

void SetAtomicWriteHookForTesting(std::function<void(AtomicWritePoint)> hook) { AtomicWriteHook() = std::move(hook); }

void internal::RunAtomicWriteHook(AtomicWritePoint point) {
  if (AtomicWriteHook()) AtomicWriteHook()(point);
}

std::string DirName(std::string_view path) {
  // Windows accepts both separators, so the last of either kind counts: a\b/c has the directory
  // a\b.
  const size_t pos = path.find_last_of(kPathSeparator == '/' ? std::string_view("/") : std::string_view("/\\"));
  if (pos == std::string_view::npos) return "";
  return std::string(path.substr(0, pos));
}

std::string BaseName(std::string_view path) {
  const size_t pos = path.find_last_of(kPathSeparator == '/' ? std::string_view("/") : std::string_view("/\\"));
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

// A destructor cannot report a failure to close; a caller who needs to know calls Close first.
File::~File() { (void)Close(); }

// The source is left with -1, so the handle has one owner.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check, assigning a File to itself would close the handle it is meant to keep.
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool File::is_open() const { return handle_ != -1; }

}  // namespace platform
