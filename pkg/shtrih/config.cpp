/*
 * Renders a Config as a JSON object that drops empty and zero optional fields, or as a log line
 * that prints them; neither function reads Password.
 */
#include "pkg/shtrih/config.h"

#include <fmt/format.h>

#include "pkg/util/json.h"

namespace shtrih {

std::string ConfigJson(const Config& c) {
  util::json::Value v = util::json::Value::EmptyObject();
  // Written even when 0, because 0 is a real type, the serial port.
  v.Set("connectionType", util::json::Value::Integer(c.ConnectionType));
  if (!c.IPAddress.empty()) v.Set("ipAddress", c.IPAddress);
  if (c.TCPPort != 0) v.Set("tcpPort", util::json::Value::Integer(c.TCPPort));
  if (!c.ComName.empty()) v.Set("comName", c.ComName);
  if (c.BaudRate != 0) v.Set("baudRate", util::json::Value::Integer(c.BaudRate));
  return util::json::Marshal(v).value;
}

std::string ConfigLogForm(const Config& c) {
  return fmt::format("{{ConnectionType:{} IPAddress:{} TCPPort:{} ComName:{} ComNumber:{} BaudRate:{}}}",
                     c.ConnectionType, c.IPAddress, c.TCPPort, c.ComName, c.ComNumber, c.BaudRate);
}

}  // namespace shtrih
