/*
 * Writes the text to the chosen stream's descriptor in a loop, since one write may take only part
 * of it.
 */
#include <unistd.h>

#include <cerrno>

#include "pkg/platform/console.h"

namespace platform {

bool WriteStream(Stream stream, std::string_view utf8) {
  const int fd = stream == Stream::kStdout ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same remainder is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    utf8.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace platform
