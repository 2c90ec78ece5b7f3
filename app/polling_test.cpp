/*
 * Runs processDevices against scripted registers inside a WorkDir and checks the order of driver
 * calls, the log lines and the files left behind. Poll passes the configs of its registers to the
 * code under test, and its constructor gives each new FakeDriver the script at the same index.
 * FakeDriver and LogCapture append to one event list, so driver calls and log lines can be
 * compared as a single sequence. Record reads a written file back when a test looks at its
 * content.
 */
#include "app/polling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json_map.h"
#include "pkg/logging/log.h"
#include "pkg/platform/fs.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/work_dir.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using platform::JoinPath;
using test::LogCapture;
using test::Put;
using test::Slurp;
using test::WorkDir;

// The first test searches the log for these digits, so no other value logged there may contain
// them.
constexpr int32_t kPassword = 31337;

// What one scripted register does.
struct Script {
  // An empty error, written {} in the tables below, lets Connect succeed.
  util::Error connect;                                   // Connect's outcome
  // Holds an error, a null pointer or a FiscalInfo; pollOne treats these three differently, and an
  // empty serial number inside the last one as well.
  util::Result<std::shared_ptr<shtrih::FiscalInfo>> info;  // GetFiscalInfo's outcome
};

// The config goes to processDevices and the script to the fake driver; the two are matched by
// position alone.
struct Register {
  shtrih::Config config;
  Script script;
};

// A register as the driver would present it: every call is an event, and Disconnect
// logs the line the real one logs.
class FakeDriver : public shtrih::Driver {
 public:
  // The event list is borrowed and must outlive the driver, whose destructor still writes to it.
  FakeDriver(std::string name, Script script, std::vector<std::string>* events)
      : name_(std::move(name)), script_(std::move(script)), events_(events) {}
  // Makes the driver's lifetime visible: pollOne owns it through a unique_ptr, so this event comes
  // after the register's last log line and before the next register is polled.
  ~FakeDriver() override { events_->push_back(name_ + " dropped"); }

  util::Error Connect() override {
    events_->push_back(name_ + ".Connect");
    return script_.connect;
  }
  void Disconnect() override {
    events_->push_back(name_ + ".Disconnect");
    logging::Line("Соединение с ККТ разорвано.");
  }
  util::Result<std::shared_ptr<shtrih::FiscalInfo>> GetFiscalInfo() override {
    events_->push_back(name_ + ".GetFiscalInfo");
    return script_.info;
  }

 private:
  std::string name_;
  Script script_;
  std::vector<std::string>* events_;
};

// Sets the serial number, which decides whether the register counts as having data, and the model
// name, which tells two records apart. An empty model name is left out of the record by
// mergeRecord.
std::shared_ptr<shtrih::FiscalInfo> Info(std::string serial, std::string model = "") {
  auto info = std::make_shared<shtrih::FiscalInfo>();
  info->SerialNumber = std::move(serial);
  info->ModelName = std::move(model);
  return info;
}

// The TCP fields stay empty or zero, so the text built by Made shows whether a value has slipped
// into the wrong constructor argument.
shtrih::Config Serial(std::string name, int32_t number) {
  return shtrih::Config{shtrih::kConnectionSerial, "", 0, std::move(name), number, 6, kPassword};
}

// The counterpart with the COM fields empty or zero; the tests vary only the address.
shtrih::Config Tcp(std::string ip) { return shtrih::Config{shtrih::kConnectionTcp, std::move(ip), 7778, "", 0, 0, kPassword}; }

struct Outcome {
  std::vector<PolledDevice> polled;
  std::vector<std::string> events;  // driver calls and "log: " lines, in order
  std::vector<std::string> log;     // the log lines alone
  // Counts calls of the injected host name reader, which should run once per record without a
  // donor and not at all otherwise.
  int host_reads = 0;
};

// Polls the registers; the constructor hands out their scripts in call order.
Outcome Poll(const std::vector<Register>& registers, util::Result<std::string> host = std::string("pc-test")) {
  Outcome out;
  // Shares out.events with the fake drivers; this common list is what fixes the order of log lines
  // relative to driver calls.
  LogCapture log(&out.events);
  size_t made = 0;
  shtrih::DriverConstructor newDriver = [&](int32_t type, std::string ip, int32_t tcp_port, std::string com_name,
                                            int32_t com_number, int32_t baud, int32_t password) {
    const std::string name = fmt::format("#{}", made + 1);
    // Records the arguments in the order they arrive, so that a swapped pair would differ from the
    // text Made builds from the config.
    out.events.push_back(fmt::format("new {} {}|{}|{}|{}|{}|{}|{}", name, type, ip, tcp_port, com_name, com_number,
                                     baud, password));
    // A call beyond the list gets a default Script instead of reading past the end of the vector.
    const Script script = made < registers.size() ? registers[made].script : Script{};
    ++made;
    return std::make_unique<FakeDriver>(name, script, &out.events);
  };
  std::vector<shtrih::Config> configs;
  for (const Register& r : registers) configs.push_back(r.config);
  // The injected reader replaces platform::HostName, so the results do not depend on the machine
  // that runs the tests.
  out.polled = processDevices(configs, newDriver, [&] {
    ++out.host_reads;
    return host;
  });
  out.log = log.messages();
  return out;
}

std::string Polling(const shtrih::Config& c) { return "log: --- Опрашиваю устройство: " + shtrih::ConfigLogForm(c) + " ---"; }

// Must keep the same format as the "new" event in Poll, since the two strings are compared for
// equality.
std::string Made(int n, const shtrih::Config& c) {
  return fmt::format("new #{} {}|{}|{}|{}|{}|{}|{}", n, c.ConnectionType, c.IPAddress, c.TCPPort, c.ComName,
                     c.ComNumber, c.BaudRate, c.Password);
}

// A missing file gives an empty map. The tests therefore assert contains() first, because at()
// throws on an absent key.
JsonMap Record(const std::string& serial) {
  const std::optional<std::string> text = Slurp(JoinPath("date", serial + ".json"));
  if (!text) return {};
  return parseJsonMap(*text).value;
}

// Covers the ways out of pollOne once a driver exists: data, a failed Connect, a failed
// collection, an empty serial number and a null info. The last register answers with the serial
// number of the first, which shows that the failures in between stop nothing and that duplicates
// are not merged.
TEST(ProcessDevices, OneRegisterAfterAnotherAndTheirRecords) {
  WorkDir dir;
  const std::vector<Register> registers = {
      {Serial("COM3", 3), {{}, Info("0001", "first")}},
      {Tcp("192.168.137.5"), {util::Error::New("нет ответа"), {}}},
      {Serial("COM5", 5), {{}, util::Error::New("не удалось прочитать таблицу")}},
      {Tcp("192.168.138.9"), {{}, Info("")}},
      {Serial("COM7", 7), {{}, std::shared_ptr<shtrih::FiscalInfo>()}},
      {Tcp("192.168.137.6"), {{}, Info("0001", "second")}},
  };
  const Outcome run = Poll(registers);
  const auto& c = registers;
  const std::string disconnected = "log: Соединение с ККТ разорвано.";
  const std::string empty = "log: Получена пустая информация или отсутствует серийный номер, данные проигнорированы.";
  const std::string record = "log: Данные для ККТ 0001 успешно сохранены в новый файл: " + JoinPath("date", "0001.json");
  // The whole sequence is compared, so an extra, missing or moved call fails the test. The polling
  // lines of all six registers come before the first file message, and the clean-up appears once
  // although two records are written.
  EXPECT_EQ(run.events, (std::vector<std::string>{
                            Polling(c[0].config), Made(1, c[0].config), "#1.Connect", "#1.GetFiscalInfo",
                            "#1.Disconnect", disconnected, "#1 dropped",
                            // a failed Connect: no Disconnect
                            Polling(c[1].config), Made(2, c[1].config), "#2.Connect",
                            "log: Не удалось подключиться к устройству: нет ответа", "#2 dropped",
                            // disconnected before the failure is told
                            Polling(c[2].config), Made(3, c[2].config), "#3.Connect", "#3.GetFiscalInfo",
                            "#3.Disconnect", disconnected,
                            "log: Ошибка при получении фискальной информации: не удалось прочитать таблицу", "#3 dropped",
                            Polling(c[3].config), Made(4, c[3].config), "#4.Connect", "#4.GetFiscalInfo",
                            "#4.Disconnect", disconnected, empty, "#4 dropped",
                            Polling(c[4].config), Made(5, c[4].config), "#5.Connect", "#5.GetFiscalInfo",
                            "#5.Disconnect", disconnected, empty, "#5 dropped",
                            Polling(c[5].config), Made(6, c[5].config), "#6.Connect", "#6.GetFiscalInfo",
                            "#6.Disconnect", disconnected, "#6 dropped",
                            "log: --- Всего собрано данных с 2 устройств. Начинаю обработку файлов. ---",
                            "log: Запуск очистки рабочей директории от временных файлов...",
                            "log: Директория 'date' не найдена, очистка не требуется.",
                            "log: Готовлю данные для ККТ 0001 с базовой информацией о рабочей станции (донор не найден).",
                            record,
                            "log: Готовлю данные для ККТ 0001 с базовой информацией о рабочей станции (донор не найден).",
                            record,
                            "log: --- Обработка файлов завершена. Успешно создано/обновлено: 2 файлов. ---",
                        }));
  // both registers with the one serial number are polled; the second record replaced the first
  ASSERT_EQ(run.polled.size(), 2u);
  EXPECT_EQ(run.polled[0].Config, c[0].config);
  // Compares pointers: the result must share the very object the driver returned, not a copy.
  EXPECT_EQ(run.polled[0].Info, c[0].script.info.value);
  EXPECT_EQ(run.polled[1].Config, c[5].config);
  EXPECT_EQ(run.polled[1].Info, c[5].script.info.value);
  // The directory did not exist during the clean-up, as the log above shows; saving the first
  // record created it. Two writes to one path leave one file.
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/0001.json"}));
  const JsonMap written = Record("0001");
  ASSERT_TRUE(written.contains("modelName"));
  EXPECT_EQ(written.at("modelName").string(), "second");
  EXPECT_EQ(written.at("hostname").string(), "pc-test");
  // the password reaches the constructor, never the log
  for (const std::string& line : run.log) EXPECT_EQ(line.find(std::to_string(kPassword)), std::string::npos) << line;
}

// Both files would be at risk if the record phase ran: ws.json is an ideal donor and its stem is
// not all digits, and neither is the stem "12a", so the clean-up would remove them both.
TEST(ProcessDevices, WithoutDataTheRecordsDirectoryIsNotTouched) {
  WorkDir dir;
  std::filesystem::create_directory("date");
  Put(JoinPath("date", "ws.json"), "{\"hostname\": \"ws\"}");
  Put(JoinPath("date", "12a.json"), "{}");
  // Taken before the run and compared afterwards, so that added and removed files would both show.
  const std::vector<std::string> tree = dir.Tree();
  const Outcome run = Poll({
      {Serial("COM1", 1), {util::Error::New("порт занят"), {}}},
      {Tcp("192.168.137.9"), {{}, Info("")}},
  });
  EXPECT_TRUE(run.polled.empty());
  EXPECT_EQ(run.log.back(), "--- Не удалось собрать данные ни с одного устройства. Завершение. ---");
  // The host name is needed for records only, so a run without data must not ask for it.
  EXPECT_EQ(run.host_reads, 0);
  EXPECT_EQ(dir.Tree(), tree);
  EXPECT_EQ(Slurp(JoinPath("date", "12a.json")), "{}");
  // an empty list polls nothing and ends the same way
  const Outcome nothing = Poll({});
  EXPECT_TRUE(nothing.polled.empty());
  EXPECT_THAT(nothing.events, ElementsAre("log: --- Не удалось собрать данные ни с одного устройства. Завершение. ---"));
}

// The refusal happens in recordPath, after polling, so these registers are still returned to the
// caller but get no file.
TEST(ProcessDevices, ARefusedSerialNumberWritesNothingAnywhere) {
  WorkDir dir;
  // The first four hold a path separator, "CON" and "nul.txt" name a device once cut at the dot
  // and upper-cased, "c:x" holds a colon and "x\ny" a control character.
  const std::vector<std::string> refused = {"../escape", "a/b", "a\\b", "..\\..\\x", "CON", "nul.txt", "c:x", "x\ny"};
  std::vector<Register> registers;
  for (const std::string& s : refused) registers.push_back({Tcp("192.168.137.2"), {{}, Info(s)}});
  // A good serial number placed last proves that the loop goes on after eight refusals.
  registers.push_back({Tcp("192.168.137.3"), {{}, Info("77")}});
  const Outcome run = Poll(registers);
  // every register stays in the polled list
  ASSERT_EQ(run.polled.size(), registers.size());
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/77.json"}));
  std::vector<std::string> failures;
  for (const std::string& line : run.log) {
    // Collected in log order, which is the order of the refused list, so the loop below can pair
    // them by index.
    if (line.starts_with("Не удалось создать/перезаписать файл для ККТ ")) failures.push_back(line);
    // A refused serial number must be dropped before its workstation data is prepared; only 77 may
    // reach that message.
    EXPECT_FALSE(line.starts_with("Готовлю данные для ККТ ") && !line.starts_with("Готовлю данные для ККТ 77 "))
        << line;
  }
  ASSERT_EQ(failures.size(), refused.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    // The newline is byte 0x0A, shown as the four characters \x0a, which keeps the message on one
    // line.
    const std::string shown = refused[i] == "x\ny" ? "x\\x0ay" : refused[i];
    EXPECT_THAT(failures[i], StartsWith("Не удалось создать/перезаписать файл для ККТ " + shown +
                                        ": серийный номер не годится для имени файла: "));
  }
  // Nine registers were polled, but the count covers successful writes only.
  EXPECT_EQ(run.log.back(), "--- Обработка файлов завершена. Успешно создано/обновлено: 1 файлов. ---");
}

// One register with serial number 5 is polled per case; what varies is the donor file and the
// outcome of the host name read.
TEST(ProcessDevices, WorkstationDataOfARecord) {
  const std::string basic = "Готовлю данные для ККТ 5 с базовой информацией о рабочей станции (донор не найден).";
  const std::string donor = "Готовлю данные для ККТ 5, используя информацию из файла-донора.";
  struct Case {
    const char* name;
    // The stem "0000" is all digits, so the clean-up keeps this file, and without modelName it is
    // an ideal donor.
    std::optional<std::string> donor_file;  // date/0000.json
    util::Result<std::string> host;
    // Kept as JSON text so that null and an empty string remain distinguishable.
    std::string want_hostname;  // as JSON
    int want_host_reads;
    std::string want_line;
  } cases[] = {
      {"the computer's host name", std::nullopt, std::string("pc-1"), "\"pc-1\"", 1, basic},
      {"a host name that cannot be read is the empty text", std::nullopt, util::Error::New("нет имени"), "\"\"", 1, basic},
      {"a donor's host name, the computer's unread", "{\"hostname\": null, \"office\": 2}", std::string("pc-1"), "null",
       0, donor},
  };
  // The WorkDir is made inside the loop, so a record from one case cannot become the donor of the
  // next.
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.donor_file) {
      std::filesystem::create_directory("date");
      Put(JoinPath("date", "0000.json"), *c.donor_file);
    }
    const Outcome run = Poll({{Serial("COM2", 2), {{}, Info("5")}}}, c.host);
    EXPECT_EQ(run.host_reads, c.want_host_reads) << c.name;
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), c.want_line), 1) << c.name;
    // A failed host name read is passed over silently: its error text must not reach the log.
    for (const std::string& line : run.log) EXPECT_EQ(line.find("нет имени"), std::string::npos) << c.name;
    const JsonMap record = Record("5");
    ASSERT_TRUE(record.contains("hostname")) << c.name;
    EXPECT_EQ(util::json::Marshal(record.at("hostname")).value, c.want_hostname) << c.name;
    // The office key can come from the donor alone, so its presence shows that the whole donor was
    // merged, not just the host name.
    EXPECT_EQ(record.contains("office"), c.donor_file.has_value()) << c.name;
  }
}

// The donor is held in memory before the clean-up deletes its file, so both records can still be
// built from it. Swapping those two steps in writeRecords would make this test fail.
TEST(ProcessDevices, ADonorTheCleanUpRemovesStillServesEveryRecord) {
  WorkDir dir;
  std::filesystem::create_directory("date");
  // An ideal donor because it lacks modelName, and a file to remove because its stem is not a
  // number.
  Put(JoinPath("date", "workstation.json"), "{\"hostname\": \"ws\", \"office\": \"3\"}");
  const Outcome run = Poll({{Serial("COM1", 1), {{}, Info("1")}}, {Serial("COM2", 2), {{}, Info("2")}}});
  // Guards the iterator arithmetic below, which would be invalid on a shorter log. The record
  // phase has eleven lines: one at each end, one for the donor, four for the clean-up and two per
  // record.
  ASSERT_GE(run.log.size(), 11u);
  const std::vector<std::string> records_phase(run.log.end() - 11, run.log.end());
  EXPECT_EQ(records_phase,
            (std::vector<std::string>{
                "--- Всего собрано данных с 2 устройств. Начинаю обработку файлов. ---",
                "Найден идеальный файл-донор с данными о рабочей станции: " + JoinPath("date", "workstation.json"),
                "Запуск очистки рабочей директории от временных файлов...",
                "Обнаружен некорректный файл 'workstation.json'. Удаляю...",
                "Файл 'workstation.json' успешно удален.",
                "Очистка завершена. Удалено 1 файлов.",
                "Готовлю данные для ККТ 1, используя информацию из файла-донора.",
                "Данные для ККТ 1 успешно сохранены в новый файл: " + JoinPath("date", "1.json"),
                "Готовлю данные для ККТ 2, используя информацию из файла-донора.",
                "Данные для ККТ 2 успешно сохранены в новый файл: " + JoinPath("date", "2.json"),
                "--- Обработка файлов завершена. Успешно создано/обновлено: 2 файлов. ---",
            }));
  // The donor is gone and only the two numbered records remain.
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/1.json", "date/2.json"}));
  for (const char* serial : {"1", "2"}) {
    const JsonMap record = Record(serial);
    ASSERT_TRUE(record.contains("office")) << serial;
    EXPECT_EQ(record.at("office").string(), "3");
    EXPECT_EQ(record.at("hostname").string(), "ws");
  }
}

// A plain file takes the place of the directory, so listing it fails with something other than
// "not found" and each save fails when it tries to create the directory.
TEST(ProcessDevices, RecordsThatCannotBeWrittenKeepTheirRegistersInTheResult) {
  WorkDir dir;
  Put("date", "a file");
  const Outcome run = Poll({{Serial("COM1", 1), {{}, Info("1")}}, {Serial("COM2", 2), {{}, Info("2")}}});
  EXPECT_EQ(run.polled.size(), 2u);
  ASSERT_GE(run.log.size(), 7u);
  // The donor search returns silently when the listing fails, so the clean-up's lines are the
  // first of these seven. Both registers then get their own failure, and the final count is 0.
  const std::vector<std::string> tail(run.log.end() - 7, run.log.end());
  EXPECT_THAT(tail, ElementsAre("Запуск очистки рабочей директории от временных файлов...",
                                StartsWith("Ошибка чтения директории 'date' при очистке: "),
                                "Готовлю данные для ККТ 1 с базовой информацией о рабочей станции (донор не найден).",
                                StartsWith("Не удалось создать/перезаписать файл для ККТ 1: не удалось создать директорию 'date': "),
                                "Готовлю данные для ККТ 2 с базовой информацией о рабочей станции (донор не найден).",
                                StartsWith("Не удалось создать/перезаписать файл для ККТ 2: не удалось создать директорию 'date': "),
                                "--- Обработка файлов завершена. Успешно создано/обновлено: 0 файлов. ---"));
  // The obstructing file must survive the failed attempts unchanged.
  EXPECT_EQ(Slurp("date"), "a file");
}

}  // namespace
}  // namespace app
