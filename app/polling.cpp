#include "app/polling.h"

#include "pkg/logging/log.h"

namespace app {

// Not built yet.
std::vector<PolledDevice> processDevices(const std::vector<shtrih::Config>&, const shtrih::DriverConstructor&) {
  logging::Line("processDevices: ещё не реализовано");
  return {};
}

}  // namespace app
