#include "pkg/platform/fs.h"

namespace platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += kPathSeparator;
  out += name;
  return out;
}

namespace {
std::function<void(AtomicWritePoint)>& AtomicWriteHook() {
  static auto* hook = new std::function<void(AtomicWritePoint)>();
  return *hook;
}
}  // namespace

void SetAtomicWriteHookForTesting(std::function<void(AtomicWritePoint)> hook) { AtomicWriteHook() = std::move(hook); }

void internal::RunAtomicWriteHook(AtomicWritePoint point) {
  if (AtomicWriteHook()) AtomicWriteHook()(point);
}

std::string DirName(std::string_view path) {
  const size_t pos = path.find_last_of(kPathSeparator == '/' ? std::string_view("/") : std::string_view("/\\"));
  if (pos == std::string_view::npos) return "";
  return std::string(path.substr(0, pos));
}

}  // namespace platform
