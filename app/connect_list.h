// The connection list connect.json: its format, the conversions between its entries
// and Config values, and the two writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/polling.h"
#include "pkg/shtrih/config.h"
#include "pkg/util/error.h"

namespace app {

inline constexpr const char* kConnectFile = "connect.json";

struct ConnectionSettings {
  int32_t TypeConnect = 0;  // "type_connect"
  std::string ComPort;      // "com_port"
  std::string ComBaudrate;  // "com_baudrate"
  std::string IP;           // "ip"
  std::string IPPort;       // "ip_port"

  bool operator==(const ConnectionSettings&) const = default;
};

struct ConfigFile {
  // Absent (key missing or null), empty, or with entries.
  std::optional<std::vector<ConnectionSettings>> Shtrih;
};

// Reads the root record; the list stays absent unless the text has one.
util::Result<ConfigFile> ParseConfigFile(std::string_view content);

// The usable entries as Config values, in entry order; each unusable entry is logged
// and skipped. Every Config carries `password`.
std::vector<shtrih::Config> convertSettingsToConfigs(const std::vector<ConnectionSettings>& entries,
                                                     int32_t password);

// One Config as an entry. Never fails; ComNumber and Password are not used.
ConnectionSettings convertConfigToSettings(const shtrih::Config& config);

// Writes the devices' Config values as the file's list; every outcome is logged.
void saveConfiguration(const std::vector<PolledDevice>& devices);

// Writes an empty list, the mark of a workstation without registers.
void saveEmptyShtrihConfig();

}  // namespace app
