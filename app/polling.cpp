/*
 * Polls registers one at a time and turns their answers into record files. processDevices first
 * runs pollOne over the whole list and, if at least one register gave data, hands the results to
 * writeRecords. Because the two phases are separate, the donor search and the clean-up run once
 * per call, after the last driver is gone. A failure at one register or one record is logged and
 * the loop goes on.
 */
#include "app/polling.h"

#include "app/records.h"
#include "pkg/logging/log.h"
#include "pkg/platform/host.h"

namespace app {

using logging::Line;
using logging::Printf;

namespace {

// Connects, collects and disconnects one register. The register's data, or nothing
// (every failure logged).
std::shared_ptr<shtrih::FiscalInfo> pollOne(const shtrih::Config& config, const shtrih::DriverConstructor& newDriver) {
  Printf("--- Опрашиваю устройство: {} ---", shtrih::ConfigLogForm(config));
  std::unique_ptr<shtrih::Driver> driver = newDriver(config.ConnectionType, config.IPAddress, config.TCPPort,
                                                     config.ComName, config.ComNumber, config.BaudRate, config.Password);
  if (!driver) {
    Printf("Не удалось подключиться к устройству: {}", "драйвер не создан");
    return nullptr;
  }
  // a failed Connect has given back everything it took: no Disconnect for it
  if (auto err = driver->Connect()) {
    Printf("Не удалось подключиться к устройству: {}", err);
    return nullptr;
  }
  auto info = driver->GetFiscalInfo();
  driver->Disconnect();  // whatever the collection yielded
  if (info.error) {
    Printf("Ошибка при получении фискальной информации: {}", info.error);
    return nullptr;
  }
  // These checks uphold what PolledDevice promises, so writeRecords can dereference Info without a
  // null test.
  if (!info.value || info.value->SerialNumber.empty()) {
    Line("Получена пустая информация или отсутствует серийный номер, данные проигнорированы.");
    return nullptr;
  }
  return info.value;
}

// Writes one record per polled register; the number written.
int writeRecords(const std::vector<PolledDevice>& polled, const HostNameReader& hostName) {
  // read before the clean-up, so that a donor file it removes still serves this run
  const std::optional<WorkstationData> donor = findSourceWorkstationData();
  cleanupDateDirectory();
  int written = 0;
  for (const PolledDevice& device : polled) {
    const std::string& serial = device.Info->SerialNumber;
    // Checked before any other work on the record. A refused serial number may hold control
    // characters, so this message goes through printableSerial; the later ones can print the text
    // as it is.
    auto path = recordPath(serial);
    if (path.error) {
      Printf("Не удалось создать/перезаписать файл для ККТ {}: {}", printableSerial(serial), path.error);
      continue;
    }
    WorkstationData basic;
    if (donor) {
      Printf("Готовлю данные для ККТ {}, используя информацию из файла-донора.", serial);
    } else {
      Printf("Готовлю данные для ККТ {} с базовой информацией о рабочей станции (донор не найден).", serial);
      // Read again for each record written without a donor. An error is not logged and leaves an
      // empty hostname, so the key is present either way.
      auto host = hostName();
      basic["hostname"] = host.error ? std::string() : std::move(host.value);
    }
    if (auto err = saveNewMergedInfo(*device.Info, donor ? *donor : basic, path.value)) {
      Printf("Не удалось создать/перезаписать файл для ККТ {}: {}", serial, err);
      continue;
    }
    ++written;
  }
  return written;
}

}  // namespace

std::vector<PolledDevice> processDevices(const std::vector<shtrih::Config>& configs,
                                         const shtrih::DriverConstructor& newDriver) {
  return processDevices(configs, newDriver, platform::HostName);
}

std::vector<PolledDevice> processDevices(const std::vector<shtrih::Config>& configs,
                                         const shtrih::DriverConstructor& newDriver, const HostNameReader& hostName) {
  std::vector<PolledDevice> polled;
  for (const shtrih::Config& config : configs) {
    if (auto info = pollOne(config, newDriver)) polled.push_back(PolledDevice{config, std::move(info)});
  }
  // Returning here leaves the records directory alone: without data there is no donor search, no
  // clean-up and no host name read.
  if (polled.empty()) {
    Line("--- Не удалось собрать данные ни с одного устройства. Завершение. ---");
    return polled;
  }
  Printf("--- Всего собрано данных с {} устройств. Начинаю обработку файлов. ---", polled.size());
  const int written = writeRecords(polled, hostName);
  Printf("--- Обработка файлов завершена. Успешно создано/обновлено: {} файлов. ---", written);
  return polled;
}

}  // namespace app
