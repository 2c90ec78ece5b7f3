// Stationary mode from connect.json to the records, with the real register access over
// scripted driver objects registered as "AddIn.DrvFR".
#include "app/run_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "pkg/platform/fs.h"
#include "pkg/platform/thread_pin.h"
#include "pkg/shtrih/driver.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/work_dir.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"

namespace app {
namespace {

namespace com = platform::com;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using com::Variant;
using test::IsOk;
using test::Properties;
using test::Put;
using test::ScriptedClass;
using test::Slurp;
using test::WorkDir;

// The digits occur in no other scripted value, so finding them in a log line or a file can only
// mean that the password was written there.
constexpr int32_t kPassword = 982731;

// A driver whose register is told by the connection parameters put before "Connect":
// the serial register on port 3 and the TCP register at 127.0.0.7 answer with their own
// serial numbers; anything else does not answer.
void ScriptTwoRegisters(ScriptedClass& drv) {
  // Connect decides from the properties put before it, as one driver object class stands for all
  // the registers. Speed 6 is what "115200" in the list turns into, so an entry converted wrongly
  // gets no connection.
  drv.OnCall("Connect", {.run = [](Properties& p) {
                           const bool serial = p["ConnectionType"].integer == 0 && p["ComNumber"].integer == 3 &&
                                               p["BaudRate"].integer == 6;
                           const bool tcp = p["ConnectionType"].integer == 6 && p["IPAddress"] == Variant::Text("127.0.0.7") &&
                                            p["TCPPort"].integer == 7778;
                           // The right address alone is not enough: a password that was lost or
                           // changed on the way also ends in "no connection".
                           const bool ok = (serial || tcp) && p["Password"].integer == kPassword;
                           // The code and its description come back in the log as "[-1] Нет
                           // связи", which the stationary test looks for.
                           p["ResultCode"] = Variant::I4(ok ? 0 : -1);
                           p["ResultCodeDescription"] = Variant::Text(ok ? "Ошибок нет" : "Нет связи");
                           // A property of the script only: it remembers which register is
                           // connected, so that ReadTable can later answer with that register's
                           // own serial number.
                           p["Register"] = Variant::Text(serial ? "0011" : "0022");
                         }});
  drv.OnCall("GetDeviceMetrics", {.set = {{"UDescription", Variant::Text("ШТРИХ-М-01Ф")}}, .result_code = 0});
  // The driver gives dates as day numbers. 44936 is 2023-01-10, the "bootVersion" expected in the
  // record.
  drv.OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::Date(44936)}, {"WorkMode", Variant::I4(16)},
                                      {"WorkModeEx", Variant::I4(1)}},
                              .result_code = 0});
  drv.OnCall("ReadFeatureLicenses", {.set = {{"License", Variant::Text("FFFF0100")}}, .result_code = 0});
  // Date and time arrive as two properties and must be joined: 45356 is 2024-03-05, so the record
  // says "2024-03-05 14:07:09".
  drv.OnCall("FNGetFiscalizationResult", {.set = {{"KKTRegistrationNumber", Variant::Text("0000000001012345")},
                                                  {"INN", Variant::Text("7701234567")},
                                                  {"Date", Variant::Date(45356)},
                                                  {"Time", Variant::Text("14:07:09")}},
                                          .result_code = 0});
  drv.OnCall("FNGetSerial", {.set = {{"SerialNumber", Variant::Text("9999078900012345")}}, .result_code = 0});
  // Puts 45721, which is 2025-03-05, into the same "Date" property that the fiscalization result
  // uses. The registration date has to be taken before this call, or the record would get the
  // later day.
  drv.OnCall("FNGetExpirationTime", {.set = {{"Date", Variant::Date(45721)}}, .result_code = 0});
  drv.OnCall("FNGetImplementation", {.set = {{"FNImplementation", Variant::Text("fn-2")}}, .result_code = 0});
  // Answers by table and field. A cell not listed here leaves the value empty and is reported as a
  // failed read with code -3, so a read of a wrong cell cannot pass for a blank one.
  drv.OnCall("ReadTable", {.run = [](Properties& p) {
                             const int64_t table = p["TableNumber"].integer, field = p["FieldNumber"].integer;
                             std::string value;
                             // The blanks around the serial number must be trimmed by the reader,
                             // or the record would not be named 0011.json.
                             if (table == 18 && field == 1) value = " " + util::Utf16ToUtf8(p["Register"].text) + " ";
                             if (table == 18 && field == 7) value = "ООО <Ромашка> & Co";
                             if (table == 18 && field == 9) value = "г. Москва";
                             if (table == 18 && field == 10) value = "ООО \"Такском\"";
                             // The code 4, also wrapped in blanks, is expected in the record as
                             // "ffdVersion" 120.
                             if (table == 17 && field == 17) value = " 4 ";
                             p["ResultCode"] = Variant::I4(value.empty() ? -3 : 0);
                             p["ValueOfFieldString"] = Variant::Text(value);
                           }});
}

TEST(StationaryMode, ListedRegistersGetRecordsAndTheListStaysUntouched) {
  WorkDir dir;
  const std::string list =
      "{\"shtrih\": [{\"type_connect\": 0, \"com_port\": \"COM3\", \"com_baudrate\": \"115200\"},\n"
      " {\"type_connect\": 6, \"ip\": \"127.0.0.7\", \"ip_port\": \"7778\"},\n"
      " {\"type_connect\": 6, \"ip\": \"127.0.0.8\", \"ip_port\": \"7778\"},\n"
      " {\"type_connect\": 0, \"com_port\": \"COM4\", \"com_baudrate\": \"1200\"}], \"workplace\": \"касса 1\"}";
  // The run gets the content as an argument; the file is there so that the test can see whether it
  // was touched.
  Put("connect.json", list);
  std::filesystem::create_directory("date");
  // With a host name and no "modelName" this is an ideal donor, and its name is not all digits, so
  // the same run must first read it and then delete it.
  Put("date/workstation.json", "{\"hostname\": \"shop-7\", \"shop\": 7}");

  // The class must be registered and scripted before the run, which creates its driver objects by
  // this name.
  ScriptedClass drv("AddIn.DrvFR");
  ScriptTwoRegisters(drv);
  test::LogCapture log;
  runConfigMode(list, kPassword);

  // Pins of the thread and driver objects must be given back on each path, including the device
  // that never answered.
  EXPECT_EQ(platform::PinDepth(), 0);
  EXPECT_EQ(drv.Alive(), 0);
  EXPECT_EQ(drv.RefusedPuts(), 0);
  // Compared as raw text, so even rewriting the same list in another layout would fail. The extra
  // "workplace" key and the line breaks would hardly survive that.
  EXPECT_EQ(Slurp("connect.json"), list);
  EXPECT_FALSE(std::filesystem::exists("connect.json.tmp"));

  const auto& m = log.messages();
  EXPECT_THAT(m, Contains("Найдено 4 конфигураций для Штрих-М. Начинаю опрос..."));
  EXPECT_THAT(m, Contains("Некорректная скорость '1200' для порта 'COM4', пропуск."));
  EXPECT_THAT(m, Contains("--- Опрашиваю устройство: {ConnectionType:0 IPAddress: TCPPort:0 ComName:COM3 ComNumber:3 BaudRate:6} ---"));
  EXPECT_THAT(m, Contains("Не удалось подключиться к устройству: driver error on connect: ошибка драйвера: [-1] Нет связи"));
  EXPECT_THAT(m, Contains("--- Всего собрано данных с 2 устройств. Начинаю обработку файлов. ---"));
  EXPECT_THAT(m, Contains("Обнаружен некорректный файл 'workstation.json'. Удаляю..."));
  EXPECT_THAT(m, Contains("--- Обработка файлов завершена. Успешно создано/обновлено: 2 файлов. ---"));
  for (const std::string& line : m) EXPECT_EQ(line.find("982731"), std::string::npos) << "password in the log: " << line;

  // the donor was read before the clean-up removed it
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("date")) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("0011.json", "0022.json"));

  // A missing record becomes empty text, which fails to parse and stops at the ASSERT below,
  // instead of dereferencing an empty optional.
  auto record = util::json::Parse(Slurp("date/0011.json").value_or(""));
  ASSERT_THAT(record, IsOk());
  const util::json::Value& r = record.value;
  EXPECT_EQ(r.Find("hostname")->string(), "shop-7");
  // A key the program has no field for is carried over from the donor, with its type kept as a
  // number.
  EXPECT_EQ(r.Find("shop")->number(), 7);
  EXPECT_EQ(r.Find("serialNumber")->string(), "0011");
  EXPECT_EQ(r.Find("organizationName")->string(), "ООО <Ромашка> & Co");
  EXPECT_EQ(r.Find("licenses")->string(), "Подписка до 1 квартала 2024 года");
  EXPECT_EQ(r.Find("datetime_reg")->string(), "2024-03-05 14:07:09");
  EXPECT_EQ(r.Find("bootVersion")->string(), "2023-01-10");
  EXPECT_EQ(r.Find("ffdVersion")->string(), "120");
  EXPECT_EQ(r.Find("attribute_marked")->boolean(), true);
  EXPECT_EQ(r.Find("attribute_excise")->boolean(), true);
  EXPECT_EQ(r.Find("current_time")->string(), r.Find("v_time")->string());
  // Checked on the raw text, because parsing turns the escapes back into the plain characters.
  EXPECT_NE(Slurp("date/0011.json")->find("\\u003cРомашка\\u003e \\u0026 Co"), std::string::npos);
  for (const char* file : {"date/0011.json", "date/0022.json", "connect.json"}) {
    EXPECT_EQ(Slurp(file)->find("982731"), std::string::npos) << "password in " << file;
  }
}

// A discovery run that found nothing writes the empty list only when the driver object
// can be created (keeping the unreadable list it replaces in connect.json.bak); without
// one it says why and leaves connect.json as it was, with no copy, so that the next run
// searches again. Either way the check gives back everything it took.
TEST(DiscoveryMode, NothingFoundMarksTheWorkstationOnlyWithADriver) {
  // The search is replaced by one that finds nothing, so the test needs no ports or network and
  // reaches the driver check at once.
  const Search nothing = [] { return std::vector<shtrih::Config>{}; };
  // Cut off in the middle, so the rewrite cannot merge into it and has to keep a copy first.
  const std::string damaged = "{\"shtrih\": [1, ";
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "with a driver" : "without a driver");
    WorkDir dir;
    Put("connect.json", damaged);
    // The class is registered only while this object lives. The optional lets the second round run
    // without one, and each round starts with its own.
    std::optional<ScriptedClass> drv;
    if (registered) {
      drv.emplace("AddIn.DrvFR");
      ASSERT_THAT(drv->RegistrationError(), IsOk());
    } else if (!shtrih::CheckDriverObject()) {
      GTEST_SKIP() << "a driver object is registered here";
    }
    test::LogCapture log;
    runDiscoveryModeWith(nothing);

    EXPECT_EQ(platform::PinDepth(), 0);
    if (registered) {
      // The check creates exactly one object, releases it and calls no method on it, so it cannot
      // disturb a register.
      EXPECT_EQ(drv->Created(), 1);
      EXPECT_EQ(drv->Alive(), 0);
      EXPECT_EQ(drv->Calls(), std::vector<std::string>{});
      EXPECT_THAT(log.messages(),
                  ElementsAre("В ходе сканирования не найдено ни одного устройства Штрих-М.",
                              "Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'...",
                              "Копия нечитаемого файла 'connect.json' сохранена в 'connect.json.bak'.",
                              StartsWith("Предупреждение: файл 'connect.json' поврежден ("),
                              "Файл 'connect.json' успешно обновлен с отметкой об отсутствии устройств Штрих-М."));
      // The damaged content is replaced as a whole, and its bytes live on only in the .bak file.
      EXPECT_EQ(Slurp("connect.json"), "{\n    \"shtrih\": []\n}");
      EXPECT_EQ(Slurp("connect.json.bak"), damaged);
      EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"connect.json", "connect.json.bak"}));
    } else {
      // The middle of the line is the system's error text, so only its two ends are compared.
      EXPECT_THAT(log.messages(),
                  ElementsAre("В ходе сканирования не найдено ни одного устройства Штрих-М.",
                              AllOf(StartsWith("Ошибка: не удалось создать объект драйвера ККТ 'AddIn.DrvFR': "
                                               "create COM object failed: "),
                                    EndsWith(". Драйвер не установлен или установлен для другой разрядности; "
                                             "пустой список устройств в 'connect.json' не записан, поиск будет "
                                             "выполнен снова при следующем запуске."))));
      EXPECT_EQ(Slurp("connect.json"), damaged);
      // No .bak either: a copy is made only when connect.json is about to be replaced.
      EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"});
    }
  }
}

// When the driver object cannot be made, the line blames a driver that is missing or
// of the other bitness only for the failures that mean it; any other failure is named
// as what it is, the empty list not written either way.
TEST(DiscoveryMode, TheDriverLineBlamesTheInstallationOnlyWhenTheFailureSaysSo) {
  const std::string head = "Ошибка: не удалось создать объект драйвера ККТ 'AddIn.DrvFR': ";
  // The two endings start differently on purpose of the sentence: the blame for the installation
  // opens a new one after a full stop, while the neutral ending goes on after a semicolon.
  // Matching whole lines thus tells the two branches apart.
  const std::string missing =
      ". Драйвер не установлен или установлен для другой разрядности; пустой список устройств в 'connect.json' не "
      "записан, поиск будет выполнен снова при следующем запуске.";
  const std::string other =
      "; пустой список устройств в 'connect.json' не записан, поиск будет выполнен снова при следующем запуске.";
  // Takes the text for a code from the same HresultError as the program, so the expectations hold
  // whatever words the system uses for it.
  const auto text = [](com::Hresult hr) { return com::HresultError(hr).message(); };
  // The first three failures are those that DriverNotInstalled accepts; the last three must get
  // the neutral ending. In the last one the object is created and only its automation interface is
  // refused, so the message names another step, and the created object still has to be released.
  struct Case {
    const char* what;
    std::function<void(ScriptedClass&)> script;
    std::string want;
  } cases[] = {
      {"class not registered", [](ScriptedClass& d) { d.FailCreate(com::kREGDB_E_CLASSNOTREG); },
       head + "create COM object failed: " + text(com::kREGDB_E_CLASSNOTREG) + missing},
      {"invalid class string", [](ScriptedClass& d) { d.FailCreate(com::kCO_E_CLASSSTRING); },
       head + "create COM object failed: " + text(com::kCO_E_CLASSSTRING) + missing},
      {"a library of the other bitness", [](ScriptedClass& d) { d.FailCreate(com::kBAD_EXE_FORMAT); },
       head + "create COM object failed: " + text(com::kBAD_EXE_FORMAT) + missing},
      {"COM not initialised", [](ScriptedClass& d) { d.FailCreate(com::kCO_E_NOTINITIALIZED); },
       head + "create COM object failed: " + text(com::kCO_E_NOTINITIALIZED) + other},
      {"no memory", [](ScriptedClass& d) { d.FailCreate(com::kE_OUTOFMEMORY); },
       head + "create COM object failed: " + text(com::kE_OUTOFMEMORY) + other},
      {"the automation interface refused", [](ScriptedClass& d) { d.WithoutDispatch(); },
       head + "query interface failed: " + text(com::kE_NOINTERFACE) + other},
  };
  // Valid JSON without a list, so a run that wrongly saved the empty list would change these
  // bytes.
  const std::string list = "{\"shtrih\": null}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    Put("connect.json", list);
    ScriptedClass drv("AddIn.DrvFR");
    ASSERT_THAT(drv.RegistrationError(), IsOk());
    // Applied after the registration and before the run, so that the driver check meets the
    // failure on its first attempt.
    c.script(drv);
    test::LogCapture log;
    runDiscoveryModeWith([] { return std::vector<shtrih::Config>{}; });
    // Whole lines are compared here, since each code is known and its text can be computed
    // beforehand.
    EXPECT_THAT(log.messages(), ElementsAre("В ходе сканирования не найдено ни одного устройства Штрих-М.", c.want));
    EXPECT_EQ(platform::PinDepth(), 0);
    // Matters most for the refused interface, where an object did come into being before the
    // failure.
    EXPECT_EQ(drv.Alive(), 0);
    EXPECT_EQ(Slurp("connect.json"), list);
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"});
  }
}

}  // namespace
}  // namespace app
