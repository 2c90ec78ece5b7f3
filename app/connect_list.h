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
// Where the bytes of a connect.json the program could not read are kept before a write
// replaces it.
inline constexpr const char* kConnectBackupFile = "connect.json.bak";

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

// The two writes replace the list and keep the file's other keys (a file that is no JSON
// object is replaced whole, with a warning). Before they replace a file the program could
// not read (it holds something other than blanks, and ParseConfigFile fails on it), its
// bytes are kept in kConnectBackupFile, written as every file is (an older copy
// replaced); when that copy cannot be made, the file stays as it was and the write is
// not made. Every outcome is logged.

// Writes the devices' Config values as the file's list.
void saveConfiguration(const std::vector<PolledDevice>& devices);

// Writes an empty list, the mark of a workstation without registers.
void saveEmptyShtrihConfig();

}  // namespace app
