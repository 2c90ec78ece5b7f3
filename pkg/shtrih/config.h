// Connection parameters of one register.
#pragma once

#include <cstdint>
#include <string>

namespace shtrih {

// Connection types.
inline constexpr int32_t kConnectionSerial = 0;
inline constexpr int32_t kConnectionTcp = 6;

// The register password every Config carries unless the settings say otherwise.
inline constexpr int32_t kDefaultPassword = 47;

// The field names are the names the log prints (ConfigLogForm).
struct Config {
  int32_t ConnectionType = 0;  // 0 serial port, 6 TCP/IP
  std::string IPAddress;       // dotted IPv4 address, for type 6
  int32_t TCPPort = 0;         // for type 6
  std::string ComName;         // the port's name as listed or configured; never sent to the driver
  int32_t ComNumber = 0;       // the port's number (3 for COM3), for type 0
  int32_t BaudRate = 0;        // the driver's baud-rate code (1..6), for type 0
  int32_t Password = 0;        // the register password; never written or logged

  bool operator==(const Config&) const = default;
};

// The declared JSON form of a Config: "connectionType", "ipAddress" (left out when
// empty), "tcpPort" (left out when 0), "comName" (left out when empty), "baudRate"
// (left out when 0). ComNumber and Password are never written.
std::string ConfigJson(const Config& config);

// The Config in field-name form for the log, without the password:
// {ConnectionType:0 IPAddress: TCPPort:0 ComName:COM3 ComNumber:3 BaudRate:6}
std::string ConfigLogForm(const Config& config);

}  // namespace shtrih
