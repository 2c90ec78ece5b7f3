/*
 * Asks gethostname into a zeroed buffer, whose last byte is withheld from the call so that the
 * name stays terminated.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "pkg/platform/host.h"

namespace platform {

util::Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return util::Error::New(std::string("gethostname: ") + std::strerror(errno), util::ErrorKind::kOther, errno);
  }
  return std::string(buf);
}

}  // namespace platform
