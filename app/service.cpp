#include "app/service.h"

#include "pkg/logging/log.h"
#include "pkg/shtrih/config.h"

namespace app {

// Not built yet: settings, the log file and the update check.
std::optional<ServiceFile> loadServiceConfig() {
  logging::Line("loadServiceConfig: ещё не реализовано");
  return std::nullopt;
}

void setupLogger(const std::optional<ServiceFile>&) { logging::Line("setupLogger: ещё не реализовано"); }

void checkForUpdates(std::string, std::string) {}

int32_t RegisterPassword(const std::optional<ServiceFile>& settings) {
  if (settings && settings->Service.RegisterPassword) return *settings->Service.RegisterPassword;
  return shtrih::kDefaultPassword;
}

}  // namespace app
