/*
 * Checks the donor search, the clean-up, the merged record and the record file names against real
 * files, not fakes. A test that touches files first makes a WorkDir, whose scratch directory the
 * relative "date" paths resolve in, then lays out its files, and then starts a LogCapture before
 * the call under test. The captured lines are mostly compared as a whole list in order, so an
 * extra message fails a test just as a missing one does. Error text that comes from the system is
 * matched by its prefix only.
 */
#include "app/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using platform::JoinPath;
using test::IsOk;
using test::LogCapture;
using test::Put;
using test::Slurp;
using test::Utf8Path;
using test::WorkDir;

const std::string kDate = "date";

// Expected messages and paths are built with the same JoinPath as the files, so no separator is
// fixed in the expectations.
std::string InDate(const std::string& name) { return JoinPath(kDate, name); }

// Uses EXPECT and not ASSERT because a function that returns a value cannot use ASSERT. A literal
// that does not parse fails the test, and the run goes on with whatever value the parser left.
JsonMap Map(const std::string& json) {
  auto m = parseJsonMap(json);
  EXPECT_THAT(m, IsOk()) << json;
  return m.value;
}

// A JSON entry in "date" whose content cannot be read, for as long as this lives: on
// Windows a file opened without sharing, elsewhere a link to nothing.
class Unreadable {
 public:
  // The "date" directory must exist before this runs, since the entry is made inside it.
  explicit Unreadable(const std::string& name) {
#ifdef _WIN32
    // The content would make a fine donor, so a search that managed to read it would return
    // "locked" and fail the test instead of passing by luck.
    Put(InDate(name), "{\"hostname\": \"locked\"}");
    // The share mode is 0, so any other open for reading fails for as long as this handle stays
    // open, while the directory listing still shows the name.
    handle_ = ::CreateFileW(Utf8Path(InDate(name)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    // The target is resolved relative to the link's own directory, so it points at "date/nowhere",
    // which does not exist: the entry is listed, but opening it fails.
    EXPECT_EQ(::symlink("nowhere", InDate(name).c_str()), 0);
#endif
  }
  // Objects die in reverse order of declaration. Declared after the WorkDir, this one closes its
  // handle before the scratch directory goes. The link of the other branch needs no release.
  ~Unreadable() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#endif
  }
  // Copying is forbidden because two copies would close the same handle twice.
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;

 private:
#ifdef _WIN32
  // Starts as the failure value so that the destructor closes only a handle that was really
  // opened.
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

// Donor search --------------------------------------------------------------------------

struct DonorCase {
  const char* name;
  // A map is ordered by name, so the files are written in name order even where a case lists them
  // the other way round.
  std::map<std::string, std::string> files;  // names in "date" and their content
  std::vector<std::string> dirs;             // directories in "date"
  // No value means that the search must return no donor at all, which is not the same as an empty
  // object.
  std::optional<std::string> want;           // the workstation data, as JSON
  // The complete log of the search, in order.
  std::vector<std::string> log;
};

// A file with "hostname" and no "modelName" is an ideal donor and ends the search; one with both
// is only a candidate, and the first of these is kept in reserve. In the second case 0001.json has
// both keys and is logged as the candidate, then ws.json has only the host name, so its data is
// returned and the candidate is dropped.
TEST(FindSourceWorkstationData, DonorChoice) {
  const std::string ideal = "Найден идеальный файл-донор с данными о рабочей станции: ";
  const std::string candidate = "Найден файл-кандидат на роль донора (будет использован, если не найдется идеальный): ";
  const std::string use_candidate = "Идеальный донор не найден, используется первый подходящий файл-кандидат.";
  const std::string none = "В папке /date не найдено файлов-доноров. Будут использованы базовые данные.";
  // For content that does not parse, the expected line takes its tail from parseJsonMap over the
  // same bytes. That pins the warning's prefix and path but leaves the parser free to word its
  // errors.
  const DonorCase cases[] = {
      {"empty directory", {}, {}, std::nullopt, {none}},
      {"ideal after a candidate wins",
       {{"0001.json", "{\"hostname\": \"h1\", \"modelName\": \"M\", \"RNM\": \"1\"}"},
        {"ws.json", "{\"hostname\": \"h2\", \"office\": 3.0}"}},
       {},
       "{\"hostname\": \"h2\", \"office\": 3}",
       {candidate + InDate("0001.json"), ideal + InDate("ws.json")}},
      {"of two ideals the first in name order; nothing after it is read",
       {{"a.json", "{\"hostname\": \"A\"}"}, {"b.json", "{\"hostname\": \"B\"}"}, {"c.json", "not json"}},
       {},
       "{\"hostname\": \"A\"}",
       {ideal + InDate("a.json")}},
      {"the first of two candidates; the second passes silently",
       {{"0002.json", "{\"hostname\": \"h2\", \"modelName\": \"M2\"}"},
        {"0001.json", "{\"hostname\": \"h1\", \"modelName\": \"M1\"}"}},
       {},
       "{\"hostname\": \"h1\", \"modelName\": \"M1\"}",
       {candidate + InDate("0001.json"), use_candidate}},
      {"null content, a key in another case, no hostname: no donor, no warning",
       {{"1.json", "null"}, {"2.json", "{\"HostName\": \"x\"}"}, {"3.json", "{}"}, {"4.json", "{\"modelName\": \"M\"}"}},
       {},
       std::nullopt,
       {none}},
      {"a hostname of null is a donor",
       {{"x.json", "{\"hostname\": null, \"k\": [1, {\"b\": 2, \"a\": 1}]}"}},
       {},
       "{\"hostname\": null, \"k\": [1, {\"a\": 1, \"b\": 2}]}",
       {ideal + InDate("x.json")}},
      {"a list, a byte-order mark and broken JSON are warned about and passed over",
       {{"1.json", "[{\"hostname\": \"x\"}]"},
        {"2.json", "\xEF\xBB\xBF{\"hostname\": \"x\"}"},
        {"3.json", "{\"hostname\": "},
        {"4.json", "{\"hostname\": \"ok\"}"}},
       {},
       "{\"hostname\": \"ok\"}",
       {"Предупреждение: не удалось распарсить JSON из файла-донора " + InDate("1.json") + ": " +
            parseJsonMap("[{\"hostname\": \"x\"}]").error.message(),
        "Предупреждение: не удалось распарсить JSON из файла-донора " + InDate("2.json") + ": " +
            parseJsonMap("\xEF\xBB\xBF{\"hostname\": \"x\"}").error.message(),
        "Предупреждение: не удалось распарсить JSON из файла-донора " + InDate("3.json") + ": " +
            parseJsonMap("{\"hostname\": ").error.message(),
        ideal + InDate("4.json")}},
      {"only entries named exactly *.json that are no directories",
       {{"a.JSON", "{\"hostname\": \"upper\"}"},
        {"b.jsonx", "{\"hostname\": \"x\"}"},
        {"c.json.tmp", "{\"hostname\": \"leftover\"}"},
        {"json", "{\"hostname\": \"no dot\"}"},
        {"notes.txt", "{\"hostname\": \"txt\"}"}},
       {"d.json"},
       std::nullopt,
       {none}},
  };
  // Each case gets a new scratch directory, so files of one case cannot serve as donors in the
  // next.
  for (const DonorCase& c : cases) {
    WorkDir dir;
    std::filesystem::create_directory(kDate);
    for (const auto& [name, content] : c.files) Put(InDate(name), content);
    for (const std::string& d : c.dirs) {
      std::filesystem::create_directory(Utf8Path(InDate(d)));
      // The inner file would be an ideal donor, so a search that went down into subdirectories
      // would return "inside".
      Put(InDate(d + "/inner.json"), "{\"hostname\": \"inside\"}");
    }
    LogCapture log;
    const std::optional<WorkstationData> got = findSourceWorkstationData();
    // An expected map is compared by value and not by text: the 3.0 in ws.json must equal the 3 in
    // the expectation, and the order of keys does not count.
    if (c.want) {
      EXPECT_EQ(got, Map(*c.want)) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
    EXPECT_EQ(log.messages(), c.log) << c.name;
  }
}

TEST(FindSourceWorkstationData, AnUnreadableFileIsWarnedAboutAndPassedOver) {
  WorkDir dir;
  std::filesystem::create_directory(kDate);
  // "0.json" sorts before "1.json", so the search meets the failure first and has to carry on to
  // reach the donor.
  Unreadable locked("0.json");
  Put(InDate("1.json"), "{\"hostname\": \"next\"}");
  LogCapture log;
  EXPECT_EQ(findSourceWorkstationData(), Map("{\"hostname\": \"next\"}"));
  // Stops the test here if the count is wrong, because the next lines index into the list.
  ASSERT_EQ(log.messages().size(), 2u);
  // Only the prefix is compared: the rest is the reason for the failed read, which differs between
  // a locked file and a dangling link.
  EXPECT_THAT(log.messages()[0], StartsWith("Предупреждение: не удалось прочитать файл-донор " + InDate("0.json") + ": "));
  EXPECT_EQ(log.messages()[1], "Найден идеальный файл-донор с данными о рабочей станции: " + InDate("1.json"));
}

TEST(FindSourceWorkstationData, NoDirectoryToListIsNoDonorWithoutAMessage) {
  // Covers a missing "date" and a plain file of that name. Both stay silent, unlike an existing
  // but empty directory, for which the search logs that no donors were found.
  for (bool as_file : {false, true}) {
    WorkDir dir;
    // The content is that of an ideal donor, so reading the file itself instead of listing it
    // would show up as a result.
    if (as_file) Put(kDate, "{\"hostname\": \"a file named date\"}");
    LogCapture log;
    EXPECT_EQ(findSourceWorkstationData(), std::nullopt) << as_file;
    EXPECT_THAT(log.messages(), ElementsAre()) << as_file;
  }
}

// Clean-up ----------------------------------------------------------------------------------

TEST(CleanupDateDirectory, RemovesJsonFilesWhoseNameIsNotAllDigits) {
  WorkDir dir;
  std::filesystem::create_directory(kDate);
  // Eleven names, of which six must go. 0012.json and 7.json stay because their stems are all
  // digits; 123.JSON, 12.json.tmp and notes.txt stay because they do not end in exactly ".json".
  // The empty stem of ".json" does not count as digits, so that file is removed.
  for (const char* name : {"0012.json", "12a.json", "12.34.json", ".json", "123.JSON", "notes.txt", "-1.json",
                           " 1.json", "12.json.tmp", "\xD9\xA3.json", "7.json"}) {
    // All files have the same content, so only the name can decide what is removed.
    Put(InDate(name), "{}");
  }
  // A directory whose name would qualify for removal must survive with its content, and it must
  // not be counted either: the log says 6, not 7.
  std::filesystem::create_directory(Utf8Path(InDate("abc.json")));
  Put(InDate("abc.json/x.json"), "{}");
  LogCapture log;
  cleanupDateDirectory();
  // in listing order: blank, "-", ".", digits, ...; an Arabic-Indic digit is no ASCII digit
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Запуск очистки рабочей директории от временных файлов...",
                                "Обнаружен некорректный файл ' 1.json'. Удаляю...",
                                "Файл ' 1.json' успешно удален.",
                                "Обнаружен некорректный файл '-1.json'. Удаляю...",
                                "Файл '-1.json' успешно удален.",
                                "Обнаружен некорректный файл '.json'. Удаляю...",
                                "Файл '.json' успешно удален.",
                                "Обнаружен некорректный файл '12.34.json'. Удаляю...",
                                "Файл '12.34.json' успешно удален.",
                                "Обнаружен некорректный файл '12a.json'. Удаляю...",
                                "Файл '12a.json' успешно удален.",
                                "Обнаружен некорректный файл '\xD9\xA3.json'. Удаляю...",
                                "Файл '\xD9\xA3.json' успешно удален.",
                                "Очистка завершена. Удалено 6 файлов.",
                            }));
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/0012.json", "date/12.json.tmp", "date/123.JSON",
                                                  "date/7.json", "date/abc.json", "date/abc.json/x.json",
                                                  "date/notes.txt"}));
}

TEST(CleanupDateDirectory, NothingToRemoveOrNothingToList) {
  struct Case {
    const char* name;
    // Works on relative paths, so it may run only after the case's WorkDir exists.
    std::function<void()> setup;
    // Matchers and not strings, because the last case ends in a system error text of which only
    // the beginning is known.
    std::vector<::testing::Matcher<std::string>> want;
  } cases[] = {
      {"only records", [] { std::filesystem::create_directory(kDate), Put(InDate("1.json"), "{}"); },
       {"Запуск очистки рабочей директории от временных файлов...", "Некорректных файлов для удаления не найдено."}},
      {"empty directory", [] { std::filesystem::create_directory(kDate); },
       {"Запуск очистки рабочей директории от временных файлов...", "Некорректных файлов для удаления не найдено."}},
      {"no directory", [] {},
       {"Запуск очистки рабочей директории от временных файлов...", "Директория 'date' не найдена, очистка не требуется."}},
      {"a file named date", [] { Put(kDate, "x"); },
       {"Запуск очистки рабочей директории от временных файлов...",
        StartsWith("Ошибка чтения директории 'date' при очистке: ")}},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    c.setup();
    // Taken after the set-up, so the comparison below also catches a clean-up that creates "date"
    // where there was none.
    const std::vector<std::string> before = dir.Tree();
    LogCapture log;
    cleanupDateDirectory();
    EXPECT_THAT(log.messages(), ::testing::ElementsAreArray(c.want)) << c.name;
    EXPECT_EQ(dir.Tree(), before) << c.name;
  }
}

// Records ------------------------------------------------------------------------------------

constexpr platform::CivilTime kNow{2024, 3, 5, 7, 8, 9, 999};

// The 999 milliseconds in kNow must be cut off and not rounded: the records are expected to say
// 07:08:09, not 07:08:10.
platform::CivilTime FixedNow() { return kNow; }

// Three texts are left empty (Inn, FnEndDate and SubscriptionInfo), and the workstation data of
// the byte-for-byte test has a value for each of them. The other texts are filled and must win
// over the workstation's.
shtrih::FiscalInfo FullInfo() {
  shtrih::FiscalInfo f;
  f.ModelName = "ШТРИХ-М-01Ф";
  f.SerialNumber = "0012345678";
  f.RNM = "0000000001012345";
  // Quotes and an ampersand here, and angle brackets in the address below, make the record show
  // how each of these is escaped.
  f.OrganizationName = "ООО \"Рога & Копыта\"";
  f.Address = "г. Москва, ул. <Ленина>, 1";
  f.Inn = "";  // empty: the workstation's value stays
  f.FnSerial = "9999078900012345";
  f.RegistrationDate = "2023-01-15 10:00:00";
  f.FnEndDate = "";
  f.OfdName = "ООО Такском";
  f.SoftwareDate = "2021-05-20";
  f.FfdVersion = "1.2";
  f.FnExecution = "ФН-1.1М исп. 15-2";
  f.InstalledDriver = "5.17.0.1000";
  // A flag has no empty state, so it is written even when false, as attribute_marked shows.
  f.AttributeExcise = true;
  f.AttributeMarked = false;
  f.SubscriptionInfo = "";  // no "licenses": the workstation's value stays
  return f;
}

TEST(SaveNewMergedInfo, ARecordByteForByte) {
  WorkDir dir;
  std::filesystem::create_directory(kDate);
  // the earlier record: rewritten whole, its own keys are gone
  Put(InDate("0012345678.json"), "{\"stale\": 1, \"serialNumber\": \"0012345678\"}");
  // Has a key for each way through the merge: "RNM", "modelName" and the two times are replaced,
  // "INN", "licenses" and "dateTime_end" stay because the register's values are empty, and
  // "hostname", "extra" and "Zeta" pass through, a null included.
  const WorkstationData workstation = Map(
      "{\"hostname\": null, \"INN\": \"7700000000\", \"RNM\": \"donor\", \"current_time\": \"2000-01-01 00:00:00\","
      " \"v_time\": 5, \"licenses\": \"до 01.01.2030\", \"dateTime_end\": \"2030-01-01\","
      " \"extra\": {\"b\": [1, 2.50], \"a\": \"\\u2028\"}, \"Zeta\": 1e21, \"modelName\": \"old\"}");
  const WorkstationData before = workstation;
  LogCapture log;
  const std::string path = InDate("0012345678.json");
  // An error converts to true, so EXPECT_FALSE here means that the save succeeded.
  EXPECT_FALSE(saveNewMergedInfo(FullInfo(), workstation, path, FixedNow));
  EXPECT_EQ(Slurp(path),
            "{\n"
            "    \"INN\": \"7700000000\",\n"
            "    \"RNM\": \"0000000001012345\",\n"
            "    \"Zeta\": 1e+21,\n"
            "    \"address\": \"г. Москва, ул. \\u003cЛенина\\u003e, 1\",\n"
            "    \"attribute_excise\": true,\n"
            "    \"attribute_marked\": false,\n"
            "    \"bootVersion\": \"2021-05-20\",\n"
            "    \"current_time\": \"2024-03-05 07:08:09\",\n"
            "    \"dateTime_end\": \"2030-01-01\",\n"
            "    \"datetime_reg\": \"2023-01-15 10:00:00\",\n"
            "    \"extra\": {\n"
            "        \"a\": \"\\u2028\",\n"
            "        \"b\": [\n"
            "            1,\n"
            "            2.5\n"
            "        ]\n"
            "    },\n"
            "    \"ffdVersion\": \"1.2\",\n"
            "    \"fnExecution\": \"ФН-1.1М исп. 15-2\",\n"
            "    \"fn_serial\": \"9999078900012345\",\n"
            "    \"hostname\": null,\n"
            "    \"installed_driver\": \"5.17.0.1000\",\n"
            "    \"licenses\": \"до 01.01.2030\",\n"
            "    \"modelName\": \"ШТРИХ-М-01Ф\",\n"
            "    \"ofdName\": \"ООО Такском\",\n"
            "    \"organizationName\": \"ООО \\\"Рога \\u0026 Копыта\\\"\",\n"
            "    \"serialNumber\": \"0012345678\",\n"
            "    \"v_time\": \"2024-03-05 07:08:09\"\n"
            "}");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Данные для ККТ 0012345678 успешно сохранены в новый файл: " + path});
  // The merge must work on its own copy: the caller's data, nested values included, is the same
  // afterwards.
  EXPECT_EQ(workstation, before);
  // The record is the only file in "date" afterwards, so no temporary file is left behind.
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/0012345678.json"}));
}

TEST(SaveNewMergedInfo, TheMerge) {
  const std::string t = "\"2024-03-05 07:08:09\"";
  // The five keys that come from the run and the register whatever the donor holds. A donor's
  // "serialNumber" of "other" therefore turns into "77", and its attribute_excise of true into
  // false.
  const std::string fixed = "\"attribute_excise\": false, \"attribute_marked\": false, \"current_time\": " + t +
                            ", \"v_time\": " + t + ", \"serialNumber\": \"77\"";
  // Only the serial number is set, so each text of the donor has to survive.
  shtrih::FiscalInfo bare;
  bare.SerialNumber = "77";
  shtrih::FiscalInfo licensed = bare;
  licensed.SubscriptionInfo = "до 2025-12-31";
  licensed.RNM = "own";
  struct Case {
    const char* name;
    shtrih::FiscalInfo info;
    std::string workstation;
    std::string want;
  } cases[] = {
      {"host name only", bare, "{\"hostname\": \"pc-1\"}", "{\"hostname\": \"pc-1\", " + fixed + "}"},
      {"empty host name", bare, "{\"hostname\": \"\"}", "{\"hostname\": \"\", " + fixed + "}"},
      {"another register's record as candidate: every empty value keeps the candidate's",
       bare,
       "{\"hostname\": \"pc\", \"modelName\": \"M\", \"RNM\": \"r\", \"INN\": \"i\", \"licenses\": \"l\","
       " \"serialNumber\": \"other\", \"attribute_excise\": true, \"current_time\": \"old\", \"v_time\": \"old\"}",
       "{\"hostname\": \"pc\", \"modelName\": \"M\", \"RNM\": \"r\", \"INN\": \"i\", \"licenses\": \"l\", " + fixed + "}"},
      {"the register's values replace the donor's",
       licensed,
       "{\"hostname\": null, \"RNM\": \"r\", \"licenses\": \"l\"}",
       "{\"hostname\": null, \"RNM\": \"own\", \"licenses\": \"до 2025-12-31\", " + fixed + "}"},
      {"a donor time of any type is replaced", bare, "{\"hostname\": 1, \"current_time\": null, \"v_time\": [1]}",
       "{\"hostname\": 1, " + fixed + "}"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    LogCapture log;
    // "date" is not created here: the save has to make the directory itself.
    const std::string path = InDate("77.json");
    ASSERT_FALSE(saveNewMergedInfo(c.info, Map(c.workstation), path, FixedNow)) << c.name;
    const std::optional<std::string> text = Slurp(path);
    // Guards the dereference on the next line.
    ASSERT_TRUE(text.has_value()) << c.name;
    // Both sides are parsed first, so these cases depend only on keys and values; the layout is
    // pinned by the byte-for-byte test.
    EXPECT_EQ(Map(*text), Map(c.want)) << c.name << "\n" << *text;
  }
}

TEST(SaveNewMergedInfo, BothTimesFromOneReadOfTheLocalClock) {
  WorkDir dir;
  LogCapture log;
  // The clock is read before and after the save, and the record's time must lie between the two.
  // All three go through formatRecordTime, so they are cut to whole seconds in the same way.
  const std::string before = formatRecordTime(platform::LocalNow());
  ASSERT_FALSE(saveNewMergedInfo(FullInfo(), Map("{\"hostname\": \"h\"}"), InDate("1.json")));
  const std::string after = formatRecordTime(platform::LocalNow());
  const JsonMap record = Map(*Slurp(InDate("1.json")));
  const std::string now = record.at("current_time").string();
  EXPECT_EQ(record.at("v_time").string(), now);
  // Comparing text compares time here, because every field is zero-padded and the largest unit
  // comes first.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  int reads = 0;
  // The clock counts its calls. The first gives second 59 (59 + 1 - 1) and another would give 60,
  // so two reads would show in the count. The empty workstation map is accepted as well.
  ASSERT_FALSE(saveNewMergedInfo(FullInfo(), {}, InDate("2.json"), [&reads] {
    ++reads;
    return platform::CivilTime{2024, 12, 31, 23, 59, 59 + reads - 1, 0};  // a second read would differ
  }));
  EXPECT_EQ(reads, 1);
}

// The year is padded to four digits, so 999 gives "0999" and the length stays at 19, which the
// comparison of times as text relies on.
TEST(FormatRecordTime, NineteenCharacters) {
  struct Case {
    platform::CivilTime t;
    const char* want;
  } cases[] = {
      {{2024, 3, 5, 7, 8, 9, 999}, "2024-03-05 07:08:09"},
      {{2025, 12, 31, 23, 59, 59, 0}, "2025-12-31 23:59:59"},
      {{999, 1, 1, 0, 0, 0, 0}, "0999-01-01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRecordTime(c.t), c.want);
}

TEST(SaveNewMergedInfo, FailsAtTheDirectoryOrTheWrite) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string want_prefix;
    // What the scratch directory must hold after the failure: nothing new and no temporary file.
    std::vector<std::string> tree;
  } cases[] = {
      {"date exists as a file", [] { Put(kDate, "keep"); }, "не удалось создать директорию 'date': ", {"date"}},
      {"the record's path is a directory",
       [] { std::filesystem::create_directories(Utf8Path(InDate("5.json"))); },
       "ошибка записи в файл '" + InDate("5.json") + "': ",
       {"date", "date/5.json"}},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    c.setup();
    LogCapture log;
    shtrih::FiscalInfo info;
    info.SerialNumber = "5";
    util::Error err = saveNewMergedInfo(info, Map("{\"hostname\": \"h\"}"), InDate("5.json"), FixedNow);
    EXPECT_THAT(err.message(), StartsWith(c.want_prefix)) << c.name;
    // The message is a wrapper with the step that failed; the underlying error must stay reachable
    // through cause().
    EXPECT_TRUE(err.cause()) << c.name << ": the cause is kept";
    // A failed save logs nothing itself and reports only through the error it returns.
    EXPECT_THAT(log.messages(), ElementsAre()) << c.name;
    EXPECT_EQ(dir.Tree(), c.tree) << c.name;
    // True only for the case in which "date" is a file; its content must outlive the failed
    // attempt to create the directory.
    if (std::filesystem::is_regular_file(kDate)) {
      EXPECT_EQ(Slurp(kDate), "keep") << c.name;
    }
  }
}

// Record names ------------------------------------------------------------------------------

TEST(RecordPath, SerialNumbersThatStayOnePlainFileInDate) {
  // Near misses of the refused names: COM10 has two digits, C0N has a zero, COM1x has a further
  // letter and " CON" starts with a blank. ".." is accepted because the extension is added to it,
  // which gives the ordinary name "...json".
  for (const std::string serial :
       {"0012345678", "AB-12_x", "Касса", "CONSOLE", "COM10", "LPT", "CO", "xCON", "COM1x", "NUL1", ".hidden", "..",
        "...", "a b", " CON", "COM\xC2\xB9x", "C0N", "12.34"}) {
    auto path = recordPath(serial);
    EXPECT_THAT(path, IsOk()) << serial;
    EXPECT_EQ(path.value, JoinPath("date", serial + ".json")) << serial;
  }
}

TEST(RecordPath, RefusedSerialNumbers) {
  // The string with a NUL inside needs its length spelled out, as the literal would otherwise end
  // after "a", which is a valid name. For device names the part before the first dot counts,
  // without its trailing blanks: "COM1  .x" is refused as COM1.
  const std::string refused[] = {
      "", "a/b", "a\\b", "../escape", "..\\escape", "/abs", "C:x", "a:b", "x:", "a\nb", "\r", "\t1",
      std::string("a\0b", 3), "\x01", "\x1f", "\x7f",
      // names Windows keeps for devices, in any case, with an extension or trailing blanks
      "CON", "con", "Con", "PRN", "AUX", "NUL", "nul", "COM0", "COM1", "com9", "LPT0", "LPT1", "lpt9",
      "COM\xC2\xB9", "COM\xC2\xB2", "LPT\xC2\xB3", "CON.json", "nul.txt", "AUX.", "CON ", "COM1  .x", "prn.a.b",
  };
  for (const std::string& serial : refused) {
    auto path = recordPath(serial);
    EXPECT_THAT(path.error.message(), StartsWith("серийный номер не годится для имени файла: "))
        << printableSerial(serial);
    // A refusal leaves the path empty, so a caller that overlooked the error would hold no usable
    // name.
    EXPECT_EQ(path.value, "") << printableSerial(serial);
  }
}

TEST(PrintableSerial, ControlCharactersAsEscapes) {
  struct Case {
    // A std::string and not a C string, because one input begins with a NUL byte.
    std::string in;
    const char* want;
  } cases[] = {
      {"0012", "0012"},
      {"a\nb", "a\\x0ab"},
      {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
      {"Касса №1", "Касса №1"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableSerial(c.in), c.want);
}

}  // namespace
}  // namespace app
