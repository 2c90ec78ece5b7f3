#include "app/connect_list.h"

#include "pkg/logging/log.h"
#include "pkg/util/json.h"

namespace app {

using util::json::Fields;
using util::json::Value;

util::Result<ConfigFile> ParseConfigFile(std::string_view content) {
  auto doc = util::json::Parse(content);
  if (!doc.ok()) return doc.error;
  ConfigFile file;
  Fields root;
  root.Custom("shtrih", [&file](const Value& v, const std::string& path) -> util::Error {
    if (!v.is_array()) return util::json::TypeError(path, "список", v);
    std::vector<ConnectionSettings> entries;
    entries.reserve(v.array().size());
    for (size_t i = 0; i < v.array().size(); ++i) {
      ConnectionSettings s;
      Fields entry;
      entry.Int32("type_connect", &s.TypeConnect)
          .Text("com_port", &s.ComPort)
          .Text("com_baudrate", &s.ComBaudrate)
          .Text("ip", &s.IP)
          .Text("ip_port", &s.IPPort);
      if (auto err = entry.Read(v.array()[i], fmt::format("{}[{}]", path, i))) return err;
      entries.push_back(std::move(s));
    }
    file.Shtrih = std::move(entries);
    return {};
  });
  if (auto err = root.Read(doc.value, "")) return err;
  return file;
}

// Not built yet: the entry conversion and the writes of the connection list.
std::vector<shtrih::Config> convertSettingsToConfigs(const std::vector<ConnectionSettings>&, int32_t) {
  logging::Line("convertSettingsToConfigs: ещё не реализовано");
  return {};
}

ConnectionSettings convertConfigToSettings(const shtrih::Config& config) {
  ConnectionSettings s;
  s.TypeConnect = config.ConnectionType;
  return s;
}

void saveConfiguration(const std::vector<PolledDevice>&) { logging::Line("saveConfiguration: ещё не реализовано"); }

void saveEmptyShtrihConfig() { logging::Line("saveEmptyShtrihConfig: ещё не реализовано"); }

}  // namespace app
