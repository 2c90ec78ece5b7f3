#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "emu/journal.h"

namespace drvemu::journal {

std::string PathFromEnvironment() {
  const char* path = std::getenv("DRVEMU_JOURNAL");
  return path != nullptr ? path : "";
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // a journal that cannot be written is no reason to fail the driver
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

int64_t ProcessId() { return ::getpid(); }

}  // namespace drvemu::journal
