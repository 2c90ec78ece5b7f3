#include "app/connect_list.h"

#include <iterator>

#include "app/json_map.h"
#include "pkg/logging/log.h"
#include "pkg/platform/fs.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"

namespace app {

using logging::Printf;
using util::json::Fields;
using util::json::Value;

util::Result<ConfigFile> ParseConfigFile(std::string_view content) {
  auto doc = util::json::Parse(content);
  if (!doc.ok()) return doc.error;
  ConfigFile file;
  Fields root;
  // A null list is an absent one, also after an earlier list.
  root.Nullable("shtrih", [&file](const Value& v, const std::string& path) -> util::Error {
    if (v.is_null()) {
      file.Shtrih.reset();
      return {};
    }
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

namespace {

// The serial speeds as the list writes them; the baud-rate code is the index plus one.
constexpr std::string_view kSpeeds[] = {"4800", "9600", "19200", "38400", "57600", "115200"};

std::optional<int32_t> speedCode(std::string_view text) {
  for (size_t i = 0; i < std::size(kSpeeds); ++i) {
    if (kSpeeds[i] == text) return static_cast<int32_t>(i + 1);
  }
  return std::nullopt;
}

std::string_view speedText(int32_t code) {
  if (code < 1 || code > static_cast<int32_t>(std::size(kSpeeds))) return "";
  return kSpeeds[code - 1];
}

// Keeps the bytes of a file the program could not read before a write replaces it.
// False when the copy could not be made (logged): the file must then stay as it was.
bool keepUnreadable(const std::string& content) {
  if (content.find_first_not_of(" \t\r\n") == std::string::npos) return true;  // nothing in it to keep
  if (ParseConfigFile(content).ok()) return true;
  if (auto err = platform::WriteFileAtomic(kConnectBackupFile, content)) {
    Printf("Ошибка: не удалось сохранить копию нечитаемого файла '{}' в '{}': {}. Файл '{}' не перезаписан.",
           kConnectFile, kConnectBackupFile, err, kConnectFile);
    return false;
  }
  Printf("Копия нечитаемого файла '{}' сохранена в '{}'.", kConnectFile, kConnectBackupFile);
  return true;
}

// The root object of the file as it stands, so that a write keeps its other keys; none
// when the file must stay as it is.
std::optional<JsonMap> loadRootObject() {
  auto content = platform::ReadFile(kConnectFile);
  if (content.error) {
    if (!content.error.is_not_found()) {
      Printf("Предупреждение: не удалось прочитать '{}' ({}). Файл будет создан заново.", kConnectFile, content.error);
    }
    return JsonMap{};
  }
  if (!keepUnreadable(content.value)) return std::nullopt;
  auto root = parseJsonMap(content.value);
  if (root.error) {
    Printf("Предупреждение: файл '{}' поврежден ({}). Он будет перезаписан.", kConnectFile, root.error);
    return JsonMap{};
  }
  return std::move(root.value);
}

Value entryValue(const ConnectionSettings& s) {
  return Value(util::json::Object{
      {"type_connect", Value::Integer(s.TypeConnect)},
      {"com_port", s.ComPort},
      {"com_baudrate", s.ComBaudrate},
      {"ip", s.IP},
      {"ip_port", s.IPPort},
  });
}

// The file's text with "shtrih" set to `entries`; none when the file must stay as it is.
std::optional<util::Result<std::string>> rootText(util::json::Array entries) {
  std::optional<JsonMap> root = loadRootObject();
  if (!root) return std::nullopt;
  (*root)["shtrih"] = Value(std::move(entries));
  return util::json::Marshal(jsonMapValue(*root));
}

}  // namespace

std::vector<shtrih::Config> convertSettingsToConfigs(const std::vector<ConnectionSettings>& entries,
                                                     int32_t password) {
  std::vector<shtrih::Config> configs;
  for (const ConnectionSettings& s : entries) {
    shtrih::Config c;
    c.ConnectionType = s.TypeConnect;
    c.Password = password;
    if (s.TypeConnect == shtrih::kConnectionSerial) {
      // the first three bytes name the port kind and are not examined
      const std::optional<int32_t> number =
          s.ComPort.size() >= 3 ? util::ParseInt32(std::string_view(s.ComPort).substr(3)) : std::nullopt;
      if (!number) {
        Printf("Некорректное имя COM-порта '{}' в конфигурации, пропуск.", s.ComPort);
        continue;
      }
      const std::optional<int32_t> code = speedCode(s.ComBaudrate);
      if (!code) {
        Printf("Некорректная скорость '{}' для порта '{}', пропуск.", s.ComBaudrate, s.ComPort);
        continue;
      }
      c.ComNumber = *number;
      c.BaudRate = *code;
      c.ComName = s.ComPort;
    } else if (s.TypeConnect == shtrih::kConnectionTcp) {
      const std::optional<int32_t> port = util::ParseInt32(s.IPPort);
      if (!port) {
        Printf("Некорректный TCP-порт '{}' для IP '{}', пропуск.", s.IPPort, s.IP);
        continue;
      }
      c.TCPPort = *port;
      c.IPAddress = s.IP;
    } else {
      Printf("Неизвестный тип подключения '{}', пропуск.", s.TypeConnect);
      continue;
    }
    configs.push_back(std::move(c));
  }
  return configs;
}

ConnectionSettings convertConfigToSettings(const shtrih::Config& config) {
  ConnectionSettings s;
  s.TypeConnect = config.ConnectionType;
  if (config.ConnectionType == shtrih::kConnectionSerial) {
    s.ComPort = config.ComName;
    s.ComBaudrate = speedText(config.BaudRate);
  } else if (config.ConnectionType == shtrih::kConnectionTcp) {
    s.IP = config.IPAddress;
    s.IPPort = std::to_string(config.TCPPort);
  }
  return s;
}

void saveConfiguration(const std::vector<PolledDevice>& devices) {
  Printf("Сохранение {} найденных конфигураций в файл '{}'...", devices.size(), kConnectFile);
  util::json::Array entries;
  entries.reserve(devices.size());
  for (const PolledDevice& d : devices) entries.push_back(entryValue(convertConfigToSettings(d.Config)));
  auto text = rootText(std::move(entries));
  if (!text) return;
  if (text->error) {
    Printf("Ошибка: не удалось преобразовать конфигурацию в JSON: {}", text->error);
    return;
  }
  if (auto err = platform::WriteFileAtomic(kConnectFile, text->value)) {
    Printf("Ошибка: не удалось записать конфигурацию в файл '{}': {}", kConnectFile, err);
    return;
  }
  Printf("Конфигурация успешно сохранена в '{}'.", kConnectFile);
}

void saveEmptyShtrihConfig() {
  Printf("Сохраняю конфигурацию с пустым списком устройств Штрих-М в '{}'...", kConnectFile);
  auto text = rootText(util::json::Array{});  // [] and never null: the mark of no registers
  if (!text) return;
  if (text->error) {
    Printf("Ошибка: не удалось преобразовать пустую конфигурацию в JSON: {}", text->error);
    return;
  }
  if (auto err = platform::WriteFileAtomic(kConnectFile, text->value)) {
    Printf("Ошибка: не удалось записать пустую конфигурацию в файл '{}': {}", kConnectFile, err);
    return;
  }
  Printf("Файл '{}' успешно обновлен с отметкой об отсутствии устройств Штрих-М.", kConnectFile);
}

}  // namespace app
