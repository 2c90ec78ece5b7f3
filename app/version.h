#pragma once

#include "pkg/util/version.h"

namespace app {

// The program's version text, shown in the banner and handed to the update check.
inline constexpr const char* kVersion = util::kVersion;

}  // namespace app
