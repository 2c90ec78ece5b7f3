#include "pkg/shtrih/search.h"

#include "pkg/logging/log.h"

namespace shtrih {

// Not built yet.
util::Result<std::vector<Config>> SearchDevices(std::chrono::nanoseconds, std::chrono::nanoseconds, int32_t) {
  logging::Line("SearchDevices: ещё не реализовано");
  return std::vector<Config>{};
}

}  // namespace shtrih
