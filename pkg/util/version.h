// The version text of the project's programs: the collector shows it in its banner and
// hands it to the update check, the fleet report prints it for --version.
#pragma once

namespace util {

inline constexpr const char* kVersion = "0.1.5-dev";

}  // namespace util
