#pragma once

namespace app {

// The program's version text, shown in the banner and handed to the update check.
inline constexpr const char* kVersion = "0.1.5-dev";

}  // namespace app
