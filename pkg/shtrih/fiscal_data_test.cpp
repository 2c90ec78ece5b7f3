/*
 * Runs the whole collection against a scripted driver object and checks the resulting FiscalInfo,
 * the log lines and the exact sequence of driver accesses. The fixture scripts a healthy register;
 * a test overrides single methods, properties or table cells, connects through Collect and
 * compares the outcome with Healthy() after changing only the fields it expects to differ. Scripts
 * live in the driver class and table answers are copied into it, so changes must be made before
 * the collection, and Reset restores the healthy state between cases. Separate tests cover the
 * time parser alone and local time zones.
 */
#include "pkg/shtrih/fiscal_data.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/platform/local_time.h"
#include "pkg/shtrih/ole_date.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/util/text.h"
#ifndef _WIN32
#include "pkg/testing/zone_guard_posix.h"
#endif

namespace shtrih {
namespace {

namespace com = platform::com;
using com::Variant;
using test::Access;
using test::Behaviour;
using test::IsOk;
using test::Properties;
using test::ScriptedClass;

// 2024-03-05 as an OLE date, and times of day as fractions of it.
constexpr double kMarch5 = 45356;
// Holds for day numbers of 0 or more. In a negative OLE date the fraction still counts forward
// from midnight, so -1.25 is 06:00 on 1899-12-29 and cannot be built by adding. At(44927, 15, 30,
// 0) is about 44927.6458.
double At(double day, int h, int m, int s) { return day + h / 24.0 + m / 1440.0 + s / 86400.0; }

// One table field as the register answers it.
struct TableAnswer {
  Variant value;
  int32_t result_code = 0;
};
using Tables = std::map<std::pair<int64_t, int64_t>, TableAnswer>;  // (table, field) -> answer

// A healthy register behind the driver object: every method succeeds and every
// property holds a value worth collecting.
class FiscalData : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    // The connection is closed first, so that the driver object is released before its class goes
    // away.
    driver_.Disconnect();
    drv_.reset();
  }

  // A new driver class with the healthy script; the connection closed.
  void Reset() {
    // Does nothing on the first pass from SetUp, when no link is open and drv_ is still null.
    driver_.Disconnect();
    drv_.reset();  // unregisters the ProgID before the new class takes it
    drv_ = std::make_unique<ScriptedClass>(kDriverProgID);
    log_.clear();
    drv_->Set("DriverMajorVersion", Variant::I4(5));
    drv_->Set("DriverMinorVersion", Variant::I4(18));
    drv_->Set("DriverRelease", Variant::I4(2));
    drv_->Set("DriverBuild", Variant::Text(" 735 "));
    drv_->OnCall("Connect", {.result_code = 0});
    drv_->OnCall("GetDeviceMetrics", {.set = {{"UDescription", Variant::Text(" ШТРИХ-М-01Ф ")}}, .result_code = 0});
    drv_->OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::Date(At(44927, 15, 30, 0))}}, .result_code = 0});
    drv_->OnCall("ReadFeatureLicenses", {.set = {{"License", Variant::Text("ffff0100")}}, .result_code = 0});
    // The values are chosen to expose a mix-up: the time inside "Date" differs from "Time", and
    // both work modes carry an extra bit (0x12 is 0x10 plus 0x02, 0x05 is 0x01 plus 0x04), which
    // the masks must ignore.
    drv_->OnCall("FNGetFiscalizationResult", {.set = {{"KKTRegistrationNumber", Variant::Text("0001234567012345 ")},
                                                     {"INN", Variant::Text(" 7701234567\t")},
                                                     {"Date", Variant::Date(At(kMarch5, 23, 59, 59))},
                                                     {"Time", Variant::Text("14:07:09")},
                                                     {"WorkMode", Variant::I4(0x12)},
                                                     {"WorkModeEx", Variant::I4(0x05)}},
                                             .result_code = 0});
    drv_->OnCall("FNGetSerial", {.set = {{"SerialNumber", Variant::Text(" 9999078900012345")}}, .result_code = 0});
    // Overwrites the "Date" that FNGetFiscalizationResult set. 46812 is 2028-02-29, 1456 days
    // after 45356 (2024-03-05).
    drv_->OnCall("FNGetExpirationTime", {.set = {{"Date", Variant::Date(At(46812, 14, 7, 9))}}, .result_code = 0});
    drv_->OnCall("FNGetImplementation", {.set = {{"FNImplementation", Variant::Text(" fn-2 \r\n")}}, .result_code = 0});
    // Keyed by table and field; the row is checked in ScriptTables. Blanks, and the no-break space
    // after the organisation, must be trimmed away by the collection.
    tables_ = {
        {{18, 1}, {Variant::Text(" 0012345678 ")}},
        {{18, 7}, {Variant::Text("ООО \"Ромашка\"\u00A0")}},
        {{18, 9}, {Variant::Text("г. Москва, ул. Ленина, 1")}},
        {{18, 10}, {Variant::Text(" ООО \"Такском\"")}},
        {{17, 17}, {Variant::Text("4")}},
    };
    ScriptTables();
  }

  // "ReadTable" answers from tables_ by the table and field numbers put before it.
  void ScriptTables() {
    // The script captures a copy of tables_, so a later change to tables_ has no effect until
    // ScriptTables runs again.
    drv_->OnCall("ReadTable", {.run = [tables = tables_](Properties& p) {
                                auto it = tables.find({p["TableNumber"].integer, p["FieldNumber"].integer});
                                // A cell absent from the map, or a row other than 1, is answered
                                // as a refusal by the register: a non-zero result code and no
                                // value.
                                if (it == tables.end() || p["RowNumber"].integer != 1) {
                                  p["ResultCode"] = Variant::I4(-3);
                                  p["ResultCodeDescription"] = Variant::Text("нет такого поля");
                                  p["ValueOfFieldString"] = Variant::Empty();
                                  return;
                                }
                                p["ResultCode"] = Variant::I4(it->second.result_code);
                                p["ResultCodeDescription"] = Variant::Text("ошибка чтения таблицы");
                                p["ValueOfFieldString"] = it->second.value;
                              }});
  }

  // Connects and forgets what the connection did, so that the record holds only the
  // collection.
  void Connect() {
    // A fatal assertion in a helper leaves only the helper. If connecting fails, Collect still
    // goes on to GetFiscalInfo and the test sees its not-connected error.
    ASSERT_THAT(driver_.Connect(), IsOk());
    drv_->ClearRecord();
    log_.clear();
  }

  util::Result<std::shared_ptr<FiscalInfo>> Collect() {
    Connect();
    return driver_.GetFiscalInfo();
  }

  // The record as "put Name=value", "get Name", "call Name".
  std::vector<std::string> Trace() const {
    std::vector<std::string> out;
    for (const Access& a : drv_->Accesses()) {
      switch (a.kind) {
        case Access::Kind::kPut:
          out.push_back(fmt::format("put {}={}", a.name, a.value.integer));
          break;
        case Access::Kind::kGet:
          out.push_back("get " + a.name);
          break;
        case Access::Kind::kCall:
          out.push_back("call " + a.name);
          break;
      }
    }
    return out;
  }
  bool Accessed(const std::string& entry) const {
    for (const std::string& t : Trace()) {
      if (t == entry) return true;
    }
    return false;
  }

  // The FiscalInfo the healthy register gives.
  static FiscalInfo Healthy() {
    // What is trimmed differs by field: the model, the RNM and the FN serial keep their blanks,
    // while INN, the FN implementation and the table texts lose them.
    FiscalInfo f;
    f.ModelName = " ШТРИХ-М-01Ф ";
    f.SerialNumber = "0012345678";
    f.RNM = "0001234567012345 ";
    f.OrganizationName = "ООО \"Ромашка\"";
    f.Address = "г. Москва, ул. Ленина, 1";
    f.Inn = "7701234567";
    f.FnSerial = " 9999078900012345";
    f.RegistrationDate = "2024-03-05 14:07:09";
    f.FnEndDate = "2028-02-29 14:07:09";
    f.OfdName = "ООО \"Такском\"";
    f.SoftwareDate = "2023-01-01";
    f.FfdVersion = "120";
    f.FnExecution = "fn-2";
    f.InstalledDriver = "5.18.2.735";
    f.AttributeExcise = true;
    f.AttributeMarked = true;
    f.SubscriptionInfo = "Подписка до 1 квартала 2024 года";
    return f;
  }

  // Declared before driver_, and therefore destroyed after it: members go in reverse order.
  std::unique_ptr<ScriptedClass> drv_;
  comDriver driver_{Config{kConnectionTcp, "127.0.0.1", 7778, "", 0, 0, kDefaultPassword}};
  Tables tables_;
  test::LogCapture log_;
};

// The accesses of one readTableField call: three selecting puts, the call, the result code, then
// the value, or the description in place of the value when the register refuses.
std::vector<std::string> TableTrace(int table, int field, bool description = false) {
  std::vector<std::string> t = {fmt::format("put TableNumber={}", table), "put RowNumber=1",
                                fmt::format("put FieldNumber={}", field), "call ReadTable", "get ResultCode"};
  t.push_back(description ? "get ResultCodeDescription" : "get ValueOfFieldString");
  return t;
}

TEST_F(FiscalData, FullCollectionInOrder) {
  auto got = Collect();
  ASSERT_THAT(got, IsOk());
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(*got.value, Healthy());

  std::vector<std::string> want = {
      // stage 1
      "get DriverMajorVersion", "get DriverMinorVersion", "get DriverRelease", "get DriverBuild",
      "call GetDeviceMetrics", "get ResultCode", "get UDescription",
      "call GetECRStatus", "get ResultCode", "get ECRSoftDate",
      "call ReadFeatureLicenses", "get ResultCode", "get License",
      // stage 2
      "put RegistrationNumber=1", "call FNGetFiscalizationResult", "get ResultCode", "get KKTRegistrationNumber",
      "get INN", "get Date", "get Time", "get WorkMode", "get WorkModeEx",
      // stage 3
      "call FNGetSerial", "get ResultCode", "get SerialNumber",
      "call FNGetExpirationTime", "get ResultCode", "get Date",
      "call FNGetImplementation", "get ResultCode", "get FNImplementation"};
  for (auto [table, field] : {std::pair{18, 1}, {18, 7}, {18, 10}, {18, 9}, {17, 17}}) {
    for (auto& t : TableTrace(table, field)) want.push_back(t);
  }
  EXPECT_EQ(Trace(), want);
  EXPECT_EQ(drv_->RefusedPuts(), 0);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                        "Информация о лицензии успешно расшифрована: Подписка до 1 квартала 2024 года",
                        "Запрос данных последней фискализации (FNGetFiscalizationResult)...",
                        "Запрос данных ФН...",
                        "Чтение данных из таблиц ККТ...",
                    }));

  // A second collection on the same connection gives the same data.
  auto again = driver_.GetFiscalInfo();
  // This works because the healthy methods set their properties again when called, so the "Date"
  // left by stage 3 is replaced before stage 2 reads it.
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again.value, Healthy());
  // Pointers, not contents: the second call builds a FiscalInfo of its own.
  EXPECT_NE(again.value, got.value);
}

TEST_F(FiscalData, NotConnectedMakesNoDriverCall) {
  auto got = driver_.GetFiscalInfo();
  EXPECT_EQ(got.error.message(), "драйвер не подключен");
  EXPECT_EQ(got.value, nullptr);
  EXPECT_EQ(drv_->Created(), 0);
  EXPECT_TRUE(drv_->Accesses().empty());

  // The same refusal once a link has been closed again; ClearRecord removes the accesses of
  // connecting and disconnecting, so an empty record speaks for GetFiscalInfo alone.
  Connect();
  driver_.Disconnect();
  drv_->ClearRecord();
  got = driver_.GetFiscalInfo();
  EXPECT_EQ(got.error.message(), "драйвер не подключен");
  EXPECT_TRUE(drv_->Accesses().empty());
}

// Each failure that ends the collection: its error chain, no FiscalInfo, and nothing
// asked of the register after the failing step.
TEST_F(FiscalData, FatalFailures) {
  // The driver's description is appended in parentheses to the message of a failed call.
  const std::string dispatch_failure = com::HresultError(com::kDISP_E_EXCEPTION).message() + " (нет связи)";
  // The messages chain from the stage to the cause. Result codes are printed in decimal, so 0x7E
  // appears as 126, and an empty description leaves a blank after the bracket. The "n/a" case
  // makes the result code itself unreadable, which fails the stage too, without asking for a
  // description.
  struct Case {
    const char* method;
    Behaviour behaviour;
    std::string want;
    const char* last;  // the last access
  } cases[] = {
      {"GetDeviceMetrics", {.result_code = 1, .result_description = "Неизвестная команда"},
       "ошибка получения базовой информации об устройстве: ошибка драйвера: [1] Неизвестная команда",
       "get ResultCodeDescription"},
      {"GetECRStatus", {.result_code = -1, .result_description = ""},
       "ошибка получения базовой информации об устройстве: ошибка драйвера: [-1] ", "get ResultCodeDescription"},
      {"GetECRStatus", {.set = {{"ResultCode", Variant::Text("n/a")}}},
       "ошибка получения базовой информации об устройстве: не удалось прочитать ResultCode: не удалось "
       "сконвертировать строку 'n/a' в int32 для свойства ResultCode",
       "get ResultCode"},
      {"FNGetFiscalizationResult", {.fail = com::kDISP_E_EXCEPTION, .description = "нет связи"},
       "ошибка получения информации о фискализации: " + dispatch_failure, "call FNGetFiscalizationResult"},
      {"FNGetFiscalizationResult", {.result_code = 2, .result_description = "ФН не фискализирован"},
       "ошибка получения информации о фискализации: ошибка драйвера: [2] ФН не фискализирован",
       "get ResultCodeDescription"},
      {"FNGetSerial", {.result_code = 3, .result_description = "Нет ФН"},
       "ошибка получения информации о ФН: ошибка драйвера: [3] Нет ФН", "get ResultCodeDescription"},
      {"FNGetExpirationTime", {.result_code = 0x7E, .result_description = "ошибка ФН"},
       "ошибка получения информации о ФН: ошибка драйвера: [126] ошибка ФН", "get ResultCodeDescription"},
      {"FNGetImplementation", {.result_code = -1, .result_description = "Нет связи"},
       "ошибка получения информации о ФН: ошибка драйвера: [-1] Нет связи", "get ResultCodeDescription"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    drv_->OnCall(c.method, c.behaviour);
    auto got = Collect();
    EXPECT_EQ(got.error.message(), c.want);
    EXPECT_TRUE(got.error.cause()) << "the stage's error stays reachable";
    EXPECT_EQ(got.value, nullptr);
    const std::vector<std::string> trace = Trace();
    ASSERT_FALSE(trace.empty());
    // The trace was taken before Reset closes the connection, whose Disconnect call would
    // otherwise come last.
    EXPECT_EQ(trace.back(), c.last);
    EXPECT_TRUE(Accessed(std::string("call ") + c.method));
    EXPECT_FALSE(Accessed("call ReadTable"));
    Reset();
  }
}

// A failed call whose result code is 0 (for example left from the previous
// operation) goes unnoticed where only the result code decides.
TEST_F(FiscalData, FailedCallsWithResultCodeZero) {
  // These are the methods whose call error is ignored in favour of the result code;
  // ReadFeatureLicenses, FNGetFiscalizationResult and ReadTable check it.
  for (const char* method : {"GetDeviceMetrics", "GetECRStatus", "FNGetSerial", "FNGetExpirationTime",
                             "FNGetImplementation"}) {
    SCOPED_TRACE(method);
    Behaviour b;  // sets nothing: the previous values and the result code 0 stay
    b.fail = com::kE_FAIL;
    drv_->OnCall(method, b);
    drv_->Set("ResultCode", Variant::I4(0));
  }
  // The failing methods no longer set their properties, so the values are placed beforehand; the
  // collection then finds them as if left from earlier calls.
  drv_->Set("UDescription", Variant::Text(" ШТРИХ-М-01Ф "));
  drv_->Set("ECRSoftDate", Variant::Date(At(44927, 15, 30, 0)));
  drv_->Set("SerialNumber", Variant::Text(" 9999078900012345"));
  drv_->Set("FNImplementation", Variant::Text(" fn-2 \r\n"));
  // "Date" keeps the registration date for the expiry read.
  auto got = Collect();
  ASSERT_THAT(got, IsOk());
  FiscalInfo want = Healthy();
  // Stage 2 left 45356 with 23:59:59 in "Date" and the failed expiry call did not replace it. The
  // expiry is formatted with the time inside "Date", hence 23:59:59 and not the 14:07:09 of
  // "Time".
  want.FnEndDate = "2024-03-05 23:59:59";
  EXPECT_EQ(*got.value, want);
}

TEST_F(FiscalData, LicenceStep) {
  // Whatever happens to the licence, the collection succeeds and only SubscriptionInfo and the log
  // differ. An empty licence, or a value that is not text and so reads as empty, logs nothing; a
  // text that is not recognised is logged as received, blanks included.
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string want;
    std::vector<std::string> lines;  // before the stage 2 line
  } cases[] = {
      {"call fails", {.fail = com::kE_FAIL}, "",
       {"Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна."}},
      {"result code", {.set = {{"License", Variant::Text("FFFF")}}, .result_code = 5, .result_description = "x"}, "",
       {}},
      {"recognised", {.set = {{"License", Variant::Text("LICENSE: FF7F")}}, .result_code = 0},
       "Подписка до 3 квартала 2023 года",
       {"Информация о лицензии успешно расшифрована: Подписка до 3 квартала 2023 года"}},
      {"not recognised", {.set = {{"License", Variant::Text(" 0000 {}")}}, .result_code = 0}, "",
       {"Не удалось распознать формат полученной лицензии:  0000 {}"}},
      {"empty", {.set = {{"License", Variant::Text("")}}, .result_code = 0}, "", {}},
      {"not text", {.set = {{"License", Variant::I4(0xFFFF)}}, .result_code = 0}, "", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    drv_->OnCall("ReadFeatureLicenses", c.behaviour);
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    FiscalInfo want = Healthy();
    want.SubscriptionInfo = c.want;
    EXPECT_EQ(*got.value, want);
    std::vector<std::string> lines = c.lines;
    lines.push_back("Запрос данных последней фискализации (FNGetFiscalizationResult)...");
    lines.push_back("Запрос данных ФН...");
    lines.push_back("Чтение данных из таблиц ККТ...");
    EXPECT_EQ(log_.messages(), lines);
    // The property is asked for only after a call that went through with result code 0; otherwise
    // an old value could be taken for the answer.
    EXPECT_EQ(Accessed("get License"), c.behaviour.fail == com::kS_OK && c.behaviour.result_code == 0);
    Reset();
  }
}

// Single reads that fail or give the wrong kind of value leave their field at its
// zero value; the collection goes on.
TEST_F(FiscalData, ToleratedReads) {
  // script spoils one or more reads, and want makes the matching change to Healthy(); the
  // remaining fields must stay as they are. A script set with OnCall replaces the method's whole
  // answer, so a case lists the properties it still needs.
  struct Case {
    const char* name;
    std::function<void(ScriptedClass&)> script;
    std::function<void(FiscalInfo&)> want;
  } cases[] = {
      {"version property fails", [](ScriptedClass& d) { d.Fail("DriverRelease", com::kE_FAIL); },
       [](FiscalInfo& f) { f.InstalledDriver = "5.18.0.735"; }},
      {"version property no number",
       [](ScriptedClass& d) {
         // "5.1" is not an integer and an R8 is not converted even though 735 is whole, so both
         // parts read as 0.
         d.Set("DriverMajorVersion", Variant::Text("5.1"));
         d.Set("DriverBuild", Variant::R8(735));
       },
       [](FiscalInfo& f) { f.InstalledDriver = "0.18.2.0"; }},
      {"version properties negative and wide",
       [](ScriptedClass& d) {
         d.Set("DriverMajorVersion", Variant::I4(-1));
         // A 32-bit unsigned value is taken bit for bit as signed: 0xFFFFFFFE becomes -2.
         d.Set("DriverBuild", Variant::Of(com::kVT_UI4, 0xFFFFFFFE));
       },
       [](FiscalInfo& f) { f.InstalledDriver = "-1.18.2.-2"; }},
      {"model fails", [](ScriptedClass& d) { d.Fail("UDescription", com::kE_FAIL); },
       [](FiscalInfo& f) { f.ModelName = ""; }},
      {"model not text",
       [](ScriptedClass& d) { d.OnCall("GetDeviceMetrics", {.set = {{"UDescription", Variant::I4(1)}}, .result_code = 0}); },
       [](FiscalInfo& f) { f.ModelName = ""; }},
      {"firmware date fails", [](ScriptedClass& d) { d.Fail("ECRSoftDate", com::kE_FAIL); },
       [](FiscalInfo& f) { f.SoftwareDate = ""; }},
      {"firmware date a number",
       [](ScriptedClass& d) { d.OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::R8(44927)}}, .result_code = 0}); },
       [](FiscalInfo& f) { f.SoftwareDate = ""; }},
      {"firmware date a text",
       [](ScriptedClass& d) {
         d.OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::Text("2023-01-01")}}, .result_code = 0});
       },
       [](FiscalInfo& f) { f.SoftwareDate = ""; }},
      {"firmware date out of range",
       [](ScriptedClass& d) { d.OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::Date(3e6)}}, .result_code = 0}); },
       [](FiscalInfo& f) { f.SoftwareDate = ""; }},
      {"firmware date just before midnight",
       [](ScriptedClass& d) {
         // One second before midnight must not round up to the next day.
         d.OnCall("GetECRStatus", {.set = {{"ECRSoftDate", Variant::Date(At(44927, 23, 59, 59))}}, .result_code = 0});
       },
       [](FiscalInfo& f) { f.SoftwareDate = "2023-01-01"; }},
      {"registration number and INN not text",
       [](ScriptedClass& d) {
         // The I8 is not turned into text, so the RNM stays empty instead of "1234567". The work
         // modes hold just the tested bits, and both attributes remain true.
         d.OnCall("FNGetFiscalizationResult", {.set = {{"KKTRegistrationNumber", Variant::I8(1234567)},
                                                       {"INN", Variant::Null()},
                                                       {"Date", Variant::Date(kMarch5)},
                                                       {"Time", Variant::Text("14:07:09")},
                                                       {"WorkMode", Variant::I4(0x10)},
                                                       {"WorkModeEx", Variant::I4(0x01)}},
                                               .result_code = 0});
       },
       [](FiscalInfo& f) {
         f.RNM = "";
         f.Inn = "";
       }},
      {"work modes fail",
       [](ScriptedClass& d) {
         // An unreadable mode counts as 0, in which neither bit is set.
         d.Fail("WorkMode", com::kE_FAIL);
         d.Fail("WorkModeEx", com::kE_FAIL);
       },
       [](FiscalInfo& f) {
         f.AttributeMarked = false;
         f.AttributeExcise = false;
       }},
      {"FN serial and implementation not text",
       [](ScriptedClass& d) {
         d.OnCall("FNGetSerial", {.set = {{"SerialNumber", Variant::Date(1)}}, .result_code = 0});
         d.Fail("FNImplementation", com::kE_FAIL);
       },
       [](FiscalInfo& f) {
         f.FnSerial = "";
         f.FnExecution = "";
       }},
      {"expiry not a date",
       [](ScriptedClass& d) {
         // An ISO text is not parsed as a date; FnEndDate stays empty rather than taking the
         // registration's "Date", which this call has overwritten.
         d.OnCall("FNGetExpirationTime", {.set = {{"Date", Variant::Text("2028-02-29")}}, .result_code = 0});
       },
       [](FiscalInfo& f) { f.FnEndDate = ""; }},
      {"expiry before 1900 with a time of day",
       [](ScriptedClass& d) { d.OnCall("FNGetExpirationTime", {.set = {{"Date", Variant::Date(-1.25)}}, .result_code = 0}); },
       [](FiscalInfo& f) { f.FnEndDate = "1899-12-29 06:00:00"; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(*drv_);
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    FiscalInfo want = Healthy();
    c.want(want);
    EXPECT_EQ(*got.value, want);
    Reset();
  }
}

// The registration date: the day of "Date" and the time of day of the "Time" text.
TEST_F(FiscalData, RegistrationTime) {
  // A text that is no valid time falls back to midnight of the same day, and does not drop the
  // date. "24:00:00" is such a text: it gives 00:00:00 on 5 March, not the start of 6 March.
  struct Case {
    Variant time;
    const char* want;
  } cases[] = {
      {Variant::Text("9:05:07"), "2024-03-05 09:05:07"},
      {Variant::Text("09:05:07"), "2024-03-05 09:05:07"},
      {Variant::Text("0:00:00"), "2024-03-05 00:00:00"},
      {Variant::Text("23:59:59"), "2024-03-05 23:59:59"},
      {Variant::Text("12:30:00.123"), "2024-03-05 12:30:00"},
      {Variant::Text("12:30:00,5"), "2024-03-05 12:30:00"},
      {Variant::Text("24:00:00"), "2024-03-05 00:00:00"},
      {Variant::Text("12:30"), "2024-03-05 00:00:00"},
      {Variant::Text("12:30:00 "), "2024-03-05 00:00:00"},
      {Variant::Text(" 12:30:00"), "2024-03-05 00:00:00"},
      {Variant::Text("12:30:00."), "2024-03-05 00:00:00"},
      {Variant::Text("12:60:00"), "2024-03-05 00:00:00"},
      {Variant::Text("12:30:60"), "2024-03-05 00:00:00"},
      {Variant::Text("123:30:00"), "2024-03-05 00:00:00"},
      {Variant::Text("12:3:00"), "2024-03-05 00:00:00"},
      {Variant::Text("12:30:00Z"), "2024-03-05 00:00:00"},
      {Variant::Text("１2:30:00"), "2024-03-05 00:00:00"},  // a full-width digit
      {Variant::Text(""), "2024-03-05 00:00:00"},
      {Variant::Date(0.5), "2024-03-05 00:00:00"},  // not text
  };
  for (auto& c : cases) {
    SCOPED_TRACE(util::Utf16ToUtf8(c.time.text));
    // "Date" carries 18:00, so a result of 18:00:00 would show that the wrong source was used. The
    // other properties are left unset because only RegistrationDate is compared.
    drv_->OnCall("FNGetFiscalizationResult",
                {.set = {{"Date", Variant::Date(At(kMarch5, 18, 0, 0))}, {"Time", c.time}}, .result_code = 0});
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value->RegistrationDate, c.want);
    Reset();
  }
}

TEST_F(FiscalData, RegistrationDateMissing) {
  // "Date" unreadable: no date, and "Time" is not asked for.
  drv_->Fail("Date", com::kE_FAIL);
  // "Date" is one property read in two stages, so its failure empties the expiry as well as the
  // registration date, and the collection still succeeds.
  auto got = Collect();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got.value->RegistrationDate, "");
  EXPECT_EQ(got.value->FnEndDate, "");
  EXPECT_FALSE(Accessed("get Time"));
  EXPECT_TRUE(got.value->AttributeMarked);
  driver_.Disconnect();

  // "Date" not a date: no date, "Time" is read all the same.
  Reset();
  drv_->OnCall("FNGetFiscalizationResult",
              {.set = {{"Date", Variant::Text("2024-03-05")}, {"Time", Variant::Text("14:07:09")}}, .result_code = 0});
  got = Collect();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got.value->RegistrationDate, "");
  // "Time" is fetched before the type of "Date" is tested, so it is accessed here although its
  // value goes unused.
  EXPECT_TRUE(Accessed("get Time"));
}

TEST_F(FiscalData, WorkModeBits) {
  // Marked is bit 0x10 of WorkMode and excise bit 0x01 of WorkModeEx. 15 is 0x0F and lacks 0x10;
  // -1 has all bits, -2 all but the lowest; the text 48 is 0x30 and contains 0x10. An empty or R8
  // value cannot be read as an integer and counts as 0.
  struct Case {
    Variant mode, mode_ex;
    bool marked, excise;
  } cases[] = {
      {Variant::I4(16), Variant::I4(3), true, true},
      {Variant::I4(15), Variant::I4(2), false, false},
      {Variant::I4(-1), Variant::I4(-2), true, false},
      {Variant::I4(~16), Variant::I4(1), false, true},
      {Variant::Text(" 48 "), Variant::Text("+1"), true, true},
      {Variant::Empty(), Variant::R8(1), false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode.integer);
    drv_->OnCall("FNGetFiscalizationResult", {.set = {{"WorkMode", c.mode}, {"WorkModeEx", c.mode_ex}}, .result_code = 0});
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value->AttributeMarked, c.marked);
    EXPECT_EQ(got.value->AttributeExcise, c.excise);
    Reset();
  }
}

TEST_F(FiscalData, TableFields) {
  // Field 1 refused by the register, field 7 not text, the format code read but not
  // a number: the collection still succeeds.
  tables_[{18, 1}] = {Variant::Text("0012345678"), 0x5A};
  tables_[{18, 7}] = {Variant::I4(7)};
  tables_[{17, 17}] = {Variant::Text(" два ")};
  ScriptTables();
  auto got = Collect();
  ASSERT_THAT(got, IsOk());
  FiscalInfo want = Healthy();
  // Emptied although the register sent a value: the non-zero result code 0x5A makes readTableField
  // return before the value is read.
  want.SerialNumber = "";
  want.OrganizationName = "";
  // The field was readable, so the text counts as code 0 and not as undetermined.
  want.FfdVersion = "неизвестный код (0)";
  EXPECT_EQ(*got.value, want);
  // Nothing is logged for an unreadable field.
  EXPECT_EQ(log_.messages().back(), "Чтение данных из таблиц ККТ...");
  driver_.Disconnect();

  // Every "ReadTable" call fails: every table field empty, the format "не определена".
  Reset();
  drv_->OnCall("ReadTable", {.fail = com::kE_FAIL});
  got = Collect();
  ASSERT_THAT(got, IsOk());
  want = Healthy();
  want.SerialNumber = want.OrganizationName = want.OfdName = want.Address = "";
  want.FfdVersion = "не определена";
  EXPECT_EQ(*got.value, want);
  // A failed call ends readTableField at once, and a stale value is not picked up.
  EXPECT_FALSE(Accessed("get ValueOfFieldString"));
  Reset();

  // The value cannot be read after a successful "ReadTable": the same.
  drv_->Fail("ValueOfFieldString", com::kE_FAIL);
  got = Collect();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got.value, want);
}

// Leading zeros, a plus sign and surrounding blanks (the no-break space too) are accepted;
// hexadecimal and fractions are not numbers here and count as 0. 99999999999 does not fit 32 bits
// and is held at 2147483647. Only a refused read, the last case, gives the undetermined text.
TEST_F(FiscalData, FormatCodes) {
  // The field's value as plain data (a text, or an integer that is no text), made into a
  // Variant only when it is scripted: a table of non-trivial values would be destroyed
  // on an exception path that GCC 12 takes for uninitialised.
  struct Case {
    std::variant<std::string_view, int32_t> value;
    std::string_view want;
    int32_t result_code = 0;
  } cases[] = {
      {"2", "105"},
      {" 4 ", "120"},
      {"\u00A0+2\r\n", "105"},
      {"3", "неизвестный код (3)"},
      {"-4", "неизвестный код (-4)"},
      {"04", "120"},
      {"abc", "неизвестный код (0)"},
      {"1.05", "неизвестный код (0)"},
      {"0x2", "неизвестный код (0)"},
      {"", "неизвестный код (0)"},
      {"99999999999", "неизвестный код (2147483647)"},
      {"-99999999999", "неизвестный код (-2147483648)"},
      {2, "неизвестный код (0)"},  // not text: read as the empty text
      {"2", "не определена", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto* text = std::get_if<std::string_view>(&c.value);
    tables_[{17, 17}] = {text ? Variant::Text(*text) : Variant::I4(std::get<int32_t>(c.value)), c.result_code};
    ScriptTables();
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value->FfdVersion, c.want);
    // Closes the link so the next pass can connect again. No Reset is needed, because the pass
    // overwrites the one table cell that varies.
    driver_.Disconnect();
  }
}

// Calls the parser without a register, which separates a refused text from a real midnight: in the
// collection both end as 00:00:00. "12:30:00:00" fails on the characters left over, "12:5:00" on
// the two-digit minute, "+1:30:00" on the first character.
TEST(FiscalDataText, RegistrationTimeForms) {
  struct Case {
    const char* in;
    int h, m, s;  // -1: not a time
  } cases[] = {
      {"9:05:07", 9, 5, 7},    {"09:05:07", 9, 5, 7},   {"23:59:59", 23, 59, 59}, {"0:00:00", 0, 0, 0},
      {"1:02:03.9", 1, 2, 3},  {"1:02:03,0001", 1, 2, 3}, {"24:00:00", -1, 0, 0}, {"12:30", -1, 0, 0},
      {"12:30:00 ", -1, 0, 0}, {"12:30:00.", -1, 0, 0}, {"12:30:00.5 ", -1, 0, 0}, {"12:30:00:00", -1, 0, 0},
      {"-1:30:00", -1, 0, 0},  {"+1:30:00", -1, 0, 0},  {"12:5:00", -1, 0, 0},    {"", -1, 0, 0},
      {"::", -1, 0, 0},        {"12:30:0", -1, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRegistrationTime(c.in);
    if (c.h < 0) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      ASSERT_TRUE(t.has_value()) << c.in;
      EXPECT_TRUE(t->hour == c.h && t->minute == c.m && t->second == c.s) << c.in;
    }
  }
}

// The driver object is given back with the connection, whatever the collection did.
TEST_F(FiscalData, DriverObjectReleased) {
  auto ok = Collect();
  ASSERT_THAT(ok, IsOk());
  driver_.Disconnect();
  EXPECT_EQ(drv_->Alive(), 0);
  EXPECT_EQ(drv_->References(), 0);

  drv_->OnCall("FNGetImplementation", {.result_code = 1, .result_description = "x"});
  auto failed = Collect();
  ASSERT_FALSE(failed.ok());
  driver_.Disconnect();
  EXPECT_EQ(drv_->Alive(), 0);
  EXPECT_EQ(drv_->References(), 0);
  // One object for each of the two connections: the second Connect creates a new one.
  EXPECT_EQ(drv_->Created(), 2);
}

#ifndef _WIN32
using test::ZoneGuard;

// Day 0 of an OLE date is 1899-12-30, so OleDay(2024, 3, 5) is 45356.
double OleDay(int y, int m, int d) {
  return static_cast<double>(platform::DaysFromCivil(y, m, d) - platform::DaysFromCivil(1899, 12, 30));
}

// The registration date and time is a reading of the local clock: inside a gap it is
// moved forward by the gap, everywhere else it keeps its digits, before 1970 too.
TEST_F(FiscalData, RegistrationDateInTheLocalZone) {
  // Moscow skipped 02:00 to 03:00 on 2005-03-27, so 2:30 becomes 03:30; on 2005-10-30 the hour
  // from 02:00 to 03:00 came twice, and 02:30 keeps its digits. UTC has no gap and leaves 02:30
  // alone. The fractions in the dates (0.99, -1.25, 0.5) must not reach the result, since the time
  // comes from "Time".
  struct Case {
    const char* zone;
    double date;
    const char* time;
    const char* want;
  } cases[] = {
      {"Europe/Moscow", OleDay(2005, 3, 27), "2:30:00", "2005-03-27 03:30:00"},
      {"Europe/Moscow", OleDay(2005, 3, 27) + 0.99, "1:59:59", "2005-03-27 01:59:59"},
      {"Europe/Moscow", OleDay(2005, 10, 30), "02:30:00", "2005-10-30 02:30:00"},
      {"Europe/Moscow", 0.0, "12:00:00", "1899-12-30 12:00:00"},
      {"Europe/Moscow", -1.25, "12:00:00", "1899-12-29 12:00:00"},
      {"Europe/Moscow", kOleDateMin, "0:00:00", "0100-01-01 00:00:00"},
      {"Europe/Moscow", OleDay(9999, 12, 31) + 0.5, "23:59:59", "9999-12-31 23:59:59"},
      {"America/New_York", OleDay(2024, 3, 10), "02:30:00", "2024-03-10 03:30:00"},
      {"UTC", OleDay(2005, 3, 27), "02:30:00", "2005-03-27 02:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time);
    // In force before Collect, because the conversion of the registration time depends on the
    // zone.
    ZoneGuard zone(c.zone);
    drv_->OnCall("FNGetFiscalizationResult",
                 {.set = {{"Date", Variant::Date(c.date)}, {"Time", Variant::Text(c.time)}}, .result_code = 0});
    auto got = Collect();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value->RegistrationDate, c.want);
    Reset();
  }
}
#endif

}  // namespace
}  // namespace shtrih
