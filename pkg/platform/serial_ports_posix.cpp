/*
 * Finds serial ports by reading the directory that FISKARIUM_DOSDEVICES names: entries shaped comN
 * are reduced to their numbers, sorted as numbers and returned as COM names. An unset or empty
 * variable, or a directory that does not exist, gives an empty list, while other failures to open
 * or read it are errors.
 */
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkg/platform/serial_ports.h"
#include "pkg/util/text.h"

namespace platform {

namespace {

// N of an entry named comN, or 0 when the name has another shape.
int32_t PortNumber(const char* name) {
  if (std::strncmp(name, "com", 3) != 0) return 0;
  const std::string_view digits(name + 3);
  // Refusing a leading zero gives each port one spelling, so com05 cannot add a second COM5 beside
  // com5.
  if (digits.empty() || digits.front() == '0') return 0;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  const std::optional<int32_t> n = util::ParseInt32(digits);
  return n.value_or(0);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

util::Error ListError(int err) {
  return util::Error::New(fmt::format("{}: {}", kSerialPortsError, std::strerror(err)), util::ErrorKind::kOther, err);
}

}  // namespace

util::Result<std::vector<std::string>> ListSerialPorts() {
  const char* dir_path = std::getenv("FISKARIUM_DOSDEVICES");
  if (dir_path == nullptr || *dir_path == '\0') return std::vector<std::string>{};

  std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_path));
  if (!dir) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return ListError(errno);
  }
  std::vector<int32_t> numbers;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return ListError(errno);
      break;
    }
    if (const int32_t n = PortNumber(entry->d_name); n > 0) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> names;
  names.reserve(numbers.size());
  for (int32_t n : numbers) names.push_back(fmt::format("COM{}", n));
  return names;
}

}  // namespace platform
