// Service settings (service.json), the log set-up and the update check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

inline constexpr const char* kServiceFile = "service.json";

struct ServiceConfig {
  std::string LogLevel;   // "log_level": echoed in the set-up message only
  int32_t LogDays = 0;    // "log_days": maximum age of log backups; 0 or less means 7
  std::string UpdateURL;  // "update_url": empty means no update check
  std::optional<int32_t> RegisterPassword;  // "register_password": missing or null means 47
};

struct ServiceFile {
  ServiceConfig Service;  // "service"
};

// The settings, or none when the file is missing, unreadable or unparseable (the last
// two with a warning).
std::optional<ServiceFile> loadServiceConfig();

// Switches the log to the console and the log file when settings were loaded; never
// fails the run.
void setupLogger(const std::optional<ServiceFile>& settings);

// Logs what the update check would do. Runs as a task of its own.
void checkForUpdates(std::string version, std::string updateURL);

// The register password the settings give (47 without settings or key).
int32_t RegisterPassword(const std::optional<ServiceFile>& settings);

}  // namespace app
