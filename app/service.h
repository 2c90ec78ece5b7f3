// Service settings (service.json), the log set-up and the update check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/log.h"
#include "pkg/util/error.h"

namespace app {

inline constexpr const char* kServiceFile = "service.json";

// The log file: logs/fiskarium.log, rotated at 5 MiB, ten backups kept.
inline constexpr const char* kLogsDir = "logs";
inline constexpr const char* kLogFileName = "fiskarium.log";
inline constexpr int64_t kLogMaxSize = 5 * 1024 * 1024;
inline constexpr int kLogMaxBackups = 10;
inline constexpr int32_t kDefaultLogDays = 7;

struct ServiceConfig {
  std::string LogLevel;   // "log_level": echoed in the set-up message only
  int32_t LogDays = 0;    // "log_days": maximum age of log backups; 0 or less means 7
  std::string UpdateURL;  // "update_url": empty means no update check
  // "register_password": a number or a text holding a decimal integer within 32 bits;
  // missing or null means 47.
  std::optional<int32_t> RegisterPassword;
  // Set when "register_password" held any other value (the password is then 47 and the
  // rest of the settings stay in force). Names the key, never the value.
  util::Error RegisterPasswordError;
};

struct ServiceFile {
  ServiceConfig Service;  // "service"
  // The warnings loadServiceConfigFrom gave about these settings. They reach the console
  // when the file is loaded, before there is a log file; setupLogger writes them into
  // the log file too, ahead of its first line.
  std::vector<std::string> Warnings;
};

// The settings in the text of a service.json. Errors never quote a value; an unusable
// register password fails nothing (see RegisterPasswordError).
util::Result<ServiceFile> ParseServiceFile(std::string_view content);

// The settings, or none when the file is missing, unreadable or unparseable (the last
// two with a warning). An unusable register password gives a warning of its own (kept
// in Warnings).
std::optional<ServiceFile> loadServiceConfig();
// The same for the settings file at `path`, which the warnings name.
std::optional<ServiceFile> loadServiceConfigFrom(const std::string& path);

// Switches the log to the console and the log file when settings were loaded, the
// settings' Warnings written into the file first; never fails the run.
void setupLogger(const std::optional<ServiceFile>& settings);

// Hands the log file writer to the log (logging::SwitchToConsoleAndFile in the program).
using LogInstaller = std::function<void(std::unique_ptr<logging::LineWriter>)>;
// setupLogger with the log directory and the hand-over given.
void setupLoggerIn(const std::optional<ServiceFile>& settings, const std::string& logsDir,
                   const LogInstaller& install);

// The days of log backups the settings keep (7 for 0 or less).
int32_t LogDays(const ServiceConfig& config);

// Logs what the update check would do. Runs as a task of its own.
void checkForUpdates(std::string version, std::string updateURL);

// The update check the settings ask for: its version and address. None without
// settings (no task at all); with settings always one, even for an empty address.
struct UpdateCheck {
  std::string version;
  std::string updateURL;
};
std::optional<UpdateCheck> updateCheckFor(const std::optional<ServiceFile>& settings, std::string_view version);

// Starts the update check the settings ask for as a task of its own that nobody waits
// for; true when one was started.
bool startUpdateCheck(const std::optional<ServiceFile>& settings, std::string_view version);

// The register password the settings give (47 without settings or key).
int32_t RegisterPassword(const std::optional<ServiceFile>& settings);

}  // namespace app
