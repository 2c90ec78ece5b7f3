// The computer's host name.
#pragma once

#include <string>

#include "pkg/util/error.h"

namespace platform {

// Windows: the physical DNS host name; Linux: gethostname.
util::Result<std::string> HostName();

}  // namespace platform
