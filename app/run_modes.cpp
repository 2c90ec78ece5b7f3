/*
 * Runs the program once: Main sets up logging and the update check, reads connect.json and picks a
 * mode by the outcome. A file that is there leads to stationary mode, a missing one to discovery,
 * and any other read error ends the process. Stationary mode itself falls back to discovery when
 * the content does not parse or has no "shtrih" section. Both modes poll through processDevices,
 * but only discovery writes connect.json.
 */
#include "app/run_modes.h"

#include <chrono>

#include "app/connect_list.h"
#include "app/polling.h"
#include "app/service.h"
#include "app/version.h"
#include "pkg/logging/log.h"
#include "pkg/platform/fs.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/driver.h"
#include "pkg/shtrih/search.h"

namespace app {

using logging::Line;
using logging::Printf;

void runConfigMode(std::string_view content, int32_t password) {
  auto parsed = ParseConfigFile(content);
  if (!parsed.ok()) {
    Printf("Ошибка парсинга JSON из '{}': {}. Переключаюсь на режим автопоиска.", kConnectFile, parsed.error);
    runDiscoveryMode(password);
    return;
  }
  if (!parsed.value.Shtrih) {
    Printf("В файле '{}' отсутствует секция 'shtrih'. Переключаюсь на режим автопоиска.", kConnectFile);
    runDiscoveryMode(password);
    return;
  }
  const std::vector<ConnectionSettings>& entries = *parsed.value.Shtrih;
  // An empty list is an answer, not a gap: discovery saves one after a search without devices, so
  // falling back here would repeat that search on every run.
  if (entries.empty()) {
    Line("Список устройств 'shtrih' в конфигурации пуст. Сканирование не требуется.");
    return;
  }
  Printf("Найдено {} конфигураций для Штрих-М. Начинаю опрос...", entries.size());
  const std::vector<shtrih::Config> configs = convertSettingsToConfigs(entries, password);
  // Entries that all fail to convert do not lead to discovery, which could overwrite the list with
  // its own findings.
  if (configs.empty()) {
    Line("Не удалось создать ни одной валидной конфигурации из файла. Проверьте данные в connect.json.");
    return;
  }
  processDevices(configs, shtrih::New);  // stationary mode never writes connect.json
}

void runDiscoveryModeWith(const Search& search) {
  const std::vector<shtrih::Config> found = search();
  if (found.empty()) {
    Line("В ходе сканирования не найдено ни одного устройства Штрих-М.");
    // Without a driver object nothing could have been found: the empty list would
    // mark the workstation as having no registers for good.
    if (util::Error err = shtrih::CheckDriverObject()) {
      if (shtrih::DriverNotInstalled(err)) {
        Printf("Ошибка: не удалось создать объект драйвера ККТ '{}': {}. Драйвер не установлен или установлен для "
               "другой разрядности; пустой список устройств в '{}' не записан, поиск будет выполнен снова при "
               "следующем запуске.",
               shtrih::kDriverProgID, err, kConnectFile);
      } else {
        // the driver may well be there: only what failed is known
        Printf("Ошибка: не удалось создать объект драйвера ККТ '{}': {}; пустой список устройств в '{}' не записан, "
               "поиск будет выполнен снова при следующем запуске.",
               shtrih::kDriverProgID, err, kConnectFile);
      }
      return;
    }
    saveEmptyShtrihConfig();
    return;
  }
  Printf("Найдено {} устройств. Начинаю сбор информации...", found.size());
  const std::vector<PolledDevice> polled = processDevices(found, shtrih::New);
  // If devices were found but none could be polled, connect.json stays as it was.
  if (!polled.empty()) saveConfiguration(polled);
}

void runDiscoveryMode(int32_t password) {
  using namespace std::chrono_literals;
  // The password is bound into the search, so runDiscoveryModeWith needs no knowledge of it and
  // tests can pass any search.
  runDiscoveryModeWith([password] { return shtrih::SearchDevices(200ms, 200ms, password); });
}

void Main() {
  Printf("Запуск приложения для сбора данных с ККТ Штрих-М, версия: {}", kVersion);
  const std::optional<ServiceFile> settings = loadServiceConfig();
  setupLogger(settings);
  startUpdateCheck(settings, kVersion);  // only with settings; never waited for
  const int32_t password = RegisterPassword(settings);

  auto content = platform::ReadFile(kConnectFile);
  // Must come before the general error test: a missing file is an error too, and a first run would
  // otherwise end as fatal.
  if (content.error.is_not_found()) {
    Printf("Файл конфигурации '{}' не найден. Запускаю режим автопоиска...", kConnectFile);
    runDiscoveryMode(password);
  } else if (content.error) {
    // A file that exists but cannot be read does not start a search, whose result might replace
    // it.
    logging::Fatal(fmt::format("Ошибка чтения файла конфигурации '{}': {}", kConnectFile, content.error));
  } else {
    Printf("Найден файл конфигурации '{}'. Запускаю стационарный режим...", kConnectFile);
    runConfigMode(content.value, password);
  }
  Line("Работа приложения завершена.");
  logging::Exit(0);
}

}  // namespace app
