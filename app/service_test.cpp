/*
 * Checks the settings from JSON text through to their effects: parsed values, loading warnings,
 * the log file, the update messages and the register password. Most tests walk a table of cases,
 * put a service.json into a WorkDir and compare the lines a LogCapture collected. For the log
 * set-up, LogDir passes an installer that keeps the writer instead of switching the log over, so a
 * test can write lines itself and read the file back. Several tests also make sure that the
 * password's digits appear in no message.
 */
#include "app/service.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/connect_list.h"
#include "pkg/logging/rotating_file.h"
#include "pkg/platform/fs.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using test::IsOk;
using test::LogCapture;
using test::Names;
using test::Put;
using test::Slurp;
using test::WorkDir;

// Follows a broken file as well as a missing one, since setupLoggerIn sees just an empty optional
// in both cases. It names the fixed kServiceFile, not the path that was loaded.
const std::string kNotFoundWarning =
    "Предупреждение: файл настроек 'service.json' не найден или некорректен. Логирование продолжится в консоль.";

// Stops at the opening parenthesis: the parser's own wording follows, and the tests leave it open.
std::string ParseWarningPrefix(const std::string& path) {
  return "Предупреждение: не удалось прочитать настройки из '" + path + "' (";
}

// A string shorter than the prefix simply compares unequal, so short or empty messages are fine
// here.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Reading the settings ------------------------------------------------------------------

TEST(ServiceSettings, ParsesByTheReadingRules) {
  struct Case {
    const char* content;
    std::string level;
    int32_t days;
    std::string url;
    // nullopt means that the key was missing or null, which must stay distinct from an explicit 0.
    std::optional<int32_t> password;
  } cases[] = {
      {"{}", "", 0, "", std::nullopt},
      {"null", "", 0, "", std::nullopt},
      {R"({"service": null})", "", 0, "", std::nullopt},
      {R"({"service": {}})", "", 0, "", std::nullopt},
      {R"({"service": {"log_days": 0}})", "", 0, "", std::nullopt},
      {R"({"service": {"log_level": "debug", "log_days": 14, "update_url": "https://u.example/x",
                       "register_password": 30}})",
       "debug", 14, "https://u.example/x", 30},
      {R"({"SERVICE": {"Log_Level": "info", "LOG_DAYS": -2, "Update_Url": "u", "REGISTER_PASSWORD": 0}})", "info", -2,
       "u", 0},
      {R"({"service": {"log_days": 5, "LOG_DAYS": 6}})", "", 6, "", std::nullopt},        // later key wins
      {R"({"service": {"log_days": 3, "log_days": null}})", "", 3, "", std::nullopt},     // null leaves it
      {R"({"service": {"register_password": 5, "register_password": null}})", "", 0, "", 5},
      {R"({"service": {"register_password": null}})", "", 0, "", std::nullopt},
      {R"({"service": {"register_password": -2147483648}})", "", 0, "", INT32_MIN},
      {R"({"service": {"register_password": 2147483647}})", "", 0, "", INT32_MAX},
      {R"({"service": {"register_password": "30"}})", "", 0, "", 30},
      {R"({"service": {"register_password": "+47"}})", "", 0, "", 47},
      {R"({"service": {"register_password": "-2147483648"}})", "", 0, "", INT32_MIN},
      {R"({"service": {"register_password": "abc", "register_password": 5}})", "", 0, "", 5},  // later key wins
      {R"({"other": [1, {"x": "y"}], "service": {"unknown": true, "log_level": "warn"}})", "warn", 0, "",
       std::nullopt},
      {"{\"service\": {\"log_level\": \"\xD0\xBE\xD1\x82\xD0\xBB\xD0\xB0\xD0\xB4\xD0\xBA\xD0\xB0\"}}", "отладка", 0, "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ParseServiceFile(c.content);
    // Stops the test at the first text that fails to parse, as the value read below would then
    // mean nothing.
    ASSERT_THAT(got, IsOk()) << c.content;
    // The last row spells the level as escaped UTF-8 bytes and expects the same word as a literal,
    // so the text has to come through byte for byte.
    EXPECT_EQ(got.value.Service.LogLevel, c.level) << c.content;
    EXPECT_EQ(got.value.Service.LogDays, c.days) << c.content;
    EXPECT_EQ(got.value.Service.UpdateURL, c.url) << c.content;
    EXPECT_EQ(got.value.Service.RegisterPassword, c.password) << c.content;
  }
}

TEST(ServiceSettings, WrongTypesAndBrokenTextFailTheWholeFile) {
  // log_days is stricter than register_password: the text "14" is refused, and so is 1e3 although
  // it is a whole number. 2147483648 is one past the 32-bit maximum. In the last row good fields
  // precede the break, and they must not rescue the file.
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "\"service\"",
      "{} x",
      "\xEF\xBB\xBF{}",  // byte-order mark
      R"({"service": []})",
      R"({"service": "on"})",
      R"({"service": {"log_days": "14"}})",
      R"({"service": {"log_days": 1.5}})",
      R"({"service": {"log_days": 1e3}})",
      R"({"service": {"log_days": 2147483648}})",
      R"({"service": {"log_level": 3}})",
      R"({"service": {"update_url": false}})",
      R"({"service": {"log_level": "ok", "log_days": 7,)",
  };
  for (const char* content : cases) {
    const auto got = ParseServiceFile(content);
    EXPECT_TRUE(got.error) << content;
    // The message has to say something, because loadServiceConfigFrom prints it in parentheses in
    // its warning.
    EXPECT_FALSE(got.error.message().empty()) << content;
  }
}

TEST(ServiceSettings, LoadingReportsUnreadableAndBrokenFilesOnly) {
  WorkDir dir;
  const std::string path = dir / "service.json";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool loaded;
    std::string warning_prefix;  // empty: no line at all
  } cases[] = {
      {"missing", [] {}, false, ""},
      {"a directory", [&] { fs::create_directory(dir.path() / "service.json"); }, false,
       "Предупреждение: ошибка чтения файла '" + path + "': "},
      {"broken", [&] { Put(dir.path() / "service.json", "{\"service\": "); }, false, ParseWarningPrefix(path)},
      {"a text for a number", [&] { Put(dir.path() / "service.json", R"({"service": {"log_days": "14"}})"); },
       false, ParseWarningPrefix(path)},
      {"empty settings", [&] { Put(dir.path() / "service.json", "{}"); }, true, ""},
      {"settings", [&] { Put(dir.path() / "service.json", R"({"service": {"log_days": 3}})"); }, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One case leaves a directory of this name and others leave a file, so the path is cleared
    // before each case; "missing" depends on this alone.
    fs::remove_all(dir.path() / "service.json");
    c.prepare();
    LogCapture log;
    const std::optional<ServiceFile> got = loadServiceConfigFrom(path);
    EXPECT_EQ(got.has_value(), c.loaded);
    if (c.warning_prefix.empty()) {
      EXPECT_TRUE(log.messages().empty());
    } else {
      // Exactly one line: a file that cannot be read must not also be reported as unparseable.
      ASSERT_EQ(log.messages().size(), 1u);
      EXPECT_TRUE(StartsWith(log.messages()[0], c.warning_prefix)) << log.messages()[0];
      // Between the prefix and this full stop stands the error text, whose wording is not checked.
      EXPECT_EQ(log.messages()[0].back(), '.');
    }
  }
}

// Setting up the log ----------------------------------------------------------------------

struct LogDir {
  // The order of the members matters: logs is built from dir, and writer, declared last, is
  // destroyed first, while the directory still exists.
  WorkDir dir;
  std::string logs = dir / "logs";
  int installs = 0;
  std::unique_ptr<logging::LineWriter> writer;

  std::vector<std::string> Run(const std::optional<ServiceFile>& settings) {
    // Captures this one call only; the messages are copied into the result before the capture
    // ends.
    LogCapture log;
    // Takes ownership of the writer and leaves the log itself unswitched, so what the code logs
    // afterwards does not land in the file.
    setupLoggerIn(settings, logs, [this](std::unique_ptr<logging::LineWriter> w) {
      ++installs;
      writer = std::move(w);
    });
    return log.messages();
  }
  // Null until a writer was installed, because dynamic_cast of a null pointer gives null; the
  // destructor relies on that.
  logging::RotatingFile* file() { return dynamic_cast<logging::RotatingFile*>(writer.get()); }
  ~LogDir() {
    // The destructor body runs before the members are destroyed, so the wait ends while both
    // writer and directory are still there.
    if (file() != nullptr) file()->WaitForCleanup();
  }
};

TEST(LogSetup, WithoutSettingsOneWarningAndConsoleOnly) {
  LogDir s;
  // Comparing whole vectors also proves that no second line was logged.
  EXPECT_EQ(s.Run(std::nullopt), std::vector<std::string>{kNotFoundWarning});
  EXPECT_EQ(s.installs, 0);
  // Without settings the function returns before it creates the directory, so nothing may be left
  // on disk.
  EXPECT_FALSE(fs::exists(s.dir.path() / "logs"));
}

TEST(LogSetup, TextWhereANumberBelongsGivesBothWarningsAndConsoleOnly) {
  LogDir s;
  const std::string path = s.dir / "service.json";
  Put(s.dir.path() / "service.json", R"({"service": {"log_days": "14"}})");
  // One capture spans loading and set-up, so the order of the two lines can be checked. Run is not
  // used, as it opens a capture of its own.
  LogCapture log;
  const std::optional<ServiceFile> settings = loadServiceConfigFrom(path);
  setupLoggerIn(settings, s.logs, [&s](std::unique_ptr<logging::LineWriter>) { ++s.installs; });
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_TRUE(StartsWith(log.messages()[0], ParseWarningPrefix(path))) << log.messages()[0];
  EXPECT_EQ(log.messages()[1], kNotFoundWarning);
  EXPECT_EQ(s.installs, 0);
  EXPECT_FALSE(fs::exists(s.dir.path() / "logs"));
}

TEST(LogSetup, SwitchesToTheLogFileWithTheDaysInForce) {
  struct Case {
    const char* content;
    // The days after LogDays has been applied, not the raw value: 0, -5 and a missing key all give
    // 7, while 1 and 30 stay.
    int days;
    const char* level;
  } cases[] = {
      {R"({"service": {"log_days": 0}})", 7, ""},
      {R"({"service": {"log_days": -5, "log_level": "debug"}})", 7, "debug"},
      {R"({})", 7, ""},
      {R"({"service": {"log_days": 1, "log_level": "info"}})", 1, "info"},
      {R"({"service": {"log_days": 30}})", 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    LogDir s;
    const auto settings = ParseServiceFile(c.content);
    ASSERT_THAT(settings, IsOk());
    const std::string file = platform::JoinPath(s.logs, "fiskarium.log");
    // Passing the parsed value straight in means there are no Warnings, since
    // loadServiceConfigFrom is what adds them. A warning would create the file early and break the
    // check for an empty directory below.
    const std::vector<std::string> lines = s.Run(settings.value);
    EXPECT_EQ(lines, std::vector<std::string>{fmt::format("Логирование настроено. Уровень: {}, ротация: {} дней. Файл: {}",
                                                          c.level, c.days, file)});
    ASSERT_EQ(s.installs, 1);
    ASSERT_NE(s.file(), nullptr);
    EXPECT_EQ(s.file()->options().path, file);
    EXPECT_EQ(s.file()->options().max_size, 5 * 1048576);
    EXPECT_EQ(s.file()->options().max_backups, 10);
    EXPECT_EQ(s.file()->options().max_age_days, c.days);
    // The directory is there, the file comes with the first line.
    EXPECT_TRUE(fs::is_directory(s.dir.path() / "logs"));
    EXPECT_TRUE(Names(s.dir.path() / "logs").empty());
    ASSERT_TRUE(s.writer->Write("первая строка\n"));
    // value_or turns a file that could not be read into an ordinary mismatch.
    EXPECT_EQ(Slurp(s.dir.path() / "logs" / "fiskarium.log").value_or(""), "первая строка\n");
  }
}

// A warning about the settings reaches the console when they are loaded, before there is
// a log file; the log file gets it too, once, ahead of every later line.
TEST(LogSetup, TheLoadingWarningsReachTheLogFileOnce) {
  struct Case {
    const char* content;
    bool warned;
  } cases[] = {
      {R"({"service": {"register_password": "4711x"}})", true},
      {R"({"service": {"register_password": [4711], "log_days": 2}})", true},
      {R"({"service": {"register_password": "4711"}})", false},
      {R"({"service": {}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    LogDir s;
    const std::string path = s.dir / "service.json";
    Put(path, c.content);
    std::optional<ServiceFile> settings;
    std::vector<std::string> console;
    {
      // This capture ends with its block, before Run opens the next one, which keeps the lines of
      // loading apart from those of the set-up.
      LogCapture log;
      settings = loadServiceConfigFrom(path);
      console = log.messages();
    }
    ASSERT_TRUE(settings.has_value());
    const std::vector<std::string> setup = s.Run(settings);  // the console after the loading
    // One line only: the warning was already shown on loading and must not be repeated on the
    // console.
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_TRUE(StartsWith(setup[0], "Логирование настроено.")) << setup[0];
    ASSERT_EQ(console.size(), c.warned ? 1u : 0u);
    // Holds in both directions: the stored warnings equal what the console showed, and both are
    // empty when the password was usable.
    EXPECT_EQ(settings->Warnings, console);
    ASSERT_EQ(s.installs, 1);

    // Stands for any later log line. As the set-up message bypasses this writer, the file should
    // hold the warning, if there is one, and then this line.
    ASSERT_TRUE(s.writer->Write("2024/03/05 10:08:09 следующая строка\n"));
    const std::string file = Slurp(s.dir.path() / "logs" / "fiskarium.log").value_or("");
    std::string want_tail = "2024/03/05 10:08:09 следующая строка\n";
    if (c.warned) {
      // the console's line, with its own time prefix ("YYYY/MM/DD HH:MM:SS ")
      const std::string warning = console[0] + "\n";
      // The 20 is the length of a prefix such as "2024/03/05 10:08:09 ": 10 for the date, 1 space,
      // 8 for the time, 1 space. Asserting the total size first also keeps the substr calls below
      // within the string.
      ASSERT_EQ(file.size(), 20 + warning.size() + want_tail.size()) << file;
      EXPECT_TRUE(std::regex_match(file.substr(0, 20), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")))
          << file;
      EXPECT_EQ(file.substr(20), warning + want_tail);
      // Both rejected values contain 4711, so finding it would mean that the warning had quoted
      // the password.
      EXPECT_EQ(file.find("4711"), std::string::npos) << file;
    } else {
      EXPECT_EQ(file, want_tail);
    }
  }
  // Text alone gives settings without warnings.
  EXPECT_TRUE(ParseServiceFile(R"({"service": {"register_password": "x"}})").value.Warnings.empty());
}

TEST(LogSetup, TheWriterTakesLinesUpToFiveMebibytes) {
  LogDir s;
  s.Run(ServiceFile{});
  ASSERT_NE(s.writer, nullptr);
  // 5242881 bytes is one over the limit and is refused; exactly 5242880 is accepted. The file size
  // checked at the end shows that the refused line left no bytes behind.
  EXPECT_FALSE(s.writer->Write(std::string(5 * 1048576 + 1, 'x')));
  EXPECT_TRUE(s.writer->Write(std::string(5 * 1048576, 'y')));
  EXPECT_EQ(fs::file_size(s.dir.path() / "logs" / "fiskarium.log"), 5u * 1048576);
}

TEST(LogSetup, LogsBlockedByAFileStaysOnTheConsole) {
  LogDir s;
  // A plain file takes the name of the directory, so creating the directory has to fail.
  Put(s.dir.path() / "logs", "not a directory");
  const std::vector<std::string> lines = s.Run(ServiceFile{});
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "Ошибка создания директории для логов '" + s.logs + "': ";
  const std::string suffix = ". Логирование продолжится в консоль.";
  EXPECT_TRUE(StartsWith(lines[0], prefix)) << lines[0];
  // Longer than both fixed parts together means that some error text stands between them.
  EXPECT_GT(lines[0].size(), prefix.size() + suffix.size()) << "no error text: " << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
  EXPECT_EQ(s.installs, 0);
  // The file in the way must be neither replaced nor changed.
  EXPECT_EQ(Slurp(s.dir.path() / "logs").value_or(""), "not a directory");
}

// The update check ---------------------------------------------------------------------------

TEST(UpdateCheck, LogsWhatItWouldDo) {
  struct Case {
    const char* version;
    const char* url;
    std::vector<std::string> want;
  } cases[] = {
      {"0.1.5-dev", "", {}},
      {"0.0.0-dev", "", {}},
      {"0.0.0-dev", "https://u.example/fiskarium", {"Проверка обновлений пропущена: утилита запущена в режиме разработки."}},
      {"0.1.5-dev", "https://u.example/fiskarium",
       {"Текущая версия: 0.1.5-dev. Проверка обновлений по адресу: https://u.example/fiskarium",
        "Функционал автообновления пока не реализован."}},
      {"0.0.0", "not even an address", {"Текущая версия: 0.0.0. Проверка обновлений по адресу: not even an address",
                                         "Функционал автообновления пока не реализован."}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Called directly rather than through startUpdateCheck, so all its lines are there when it
    // returns. The rows show that an empty address silences either version, and that "0.0.0" is
    // not taken for the development version, as the comparison is exact.
    checkForUpdates(c.version, c.url);
    EXPECT_EQ(log.messages(), c.want) << c.version << " " << c.url;
  }
}

TEST(UpdateCheck, StartsOnlyWithSettings) {
  EXPECT_FALSE(updateCheckFor(std::nullopt, "0.1.5-dev").has_value());
  // The starting function is called here without settings only, so no detached thread is left
  // running behind the test; the case with settings is checked through updateCheckFor.
  EXPECT_FALSE(startUpdateCheck(std::nullopt, "0.1.5-dev"));

  ServiceFile with_url;
  with_url.Service.UpdateURL = "https://u.example/x";
  const auto check = updateCheckFor(with_url, "0.1.5-dev");
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->version, "0.1.5-dev");
  EXPECT_EQ(check->updateURL, "https://u.example/x");

  // Settings without an address still start the task; it logs nothing.
  const auto empty = updateCheckFor(ServiceFile{}, "0.1.5-dev");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->updateURL, "");
}

// The register password ---------------------------------------------------------------------------

TEST(RegisterPassword, ComesFromTheSettingsOr47) {
  struct Case {
    const char* content;  // nullptr: no settings
    int32_t want;
  } cases[] = {
      {nullptr, 47},
      {"{}", 47},
      {R"({"service": null})", 47},
      {R"({"service": {"log_days": 3}})", 47},
      {R"({"service": {"register_password": null}})", 47},
      {R"({"service": {"register_password": 30}})", 30},
      {R"({"service": {"register_password": 0}})", 0},
      {R"({"service": {"Register_Password": 123456}})", 123456},
      {R"({"service": {"register_password": -1}})", -1},
      {R"({"service": {"register_password": "4711"}})", 4711},
  };
  WorkDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    fs::remove_all(dir.path() / "service.json");
    // A null content leaves the file absent, which must give 47 just as a file without the key
    // does.
    if (c.content != nullptr) Put(dir.path() / "service.json", c.content);
    LogCapture log;
    const std::optional<ServiceFile> settings = loadServiceConfigFrom(dir / "service.json");
    // 0 and -1 must come back unchanged: they are passwords like any other, not signs of a missing
    // one.
    EXPECT_EQ(RegisterPassword(settings), c.want);
    // No row may cause a warning, the missing file and the null password included.
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(RegisterPassword, ReachesEveryConfigMadeFromTheConnectionList) {
  WorkDir dir;
  Put(dir.path() / "service.json", R"({"service": {"register_password": 4711}})");
  // Opened before the settings are loaded, so the last loop sees the messages of the whole path
  // from file to configs.
  LogCapture log;
  const int32_t password = RegisterPassword(loadServiceConfigFrom(dir / "service.json"));
  const auto list = ParseConfigFile(R"({"shtrih": [
      {"type_connect": 0, "com_port": "COM3", "com_baudrate": "115200"},
      {"type_connect": 6, "ip": "192.168.137.111", "ip_port": "7778"},
      {"type_connect": 0, "com_port": "COM7", "com_baudrate": "4800"}]})");
  ASSERT_THAT(list, IsOk());
  // The entries of the list carry no password; the one from the settings is handed in once and has
  // to reach all three.
  const std::vector<shtrih::Config> configs = convertSettingsToConfigs(*list.value.Shtrih, password);
  ASSERT_EQ(configs.size(), 3u);
  for (const shtrih::Config& c : configs) {
    EXPECT_EQ(c.Password, 4711) << shtrih::ConfigLogForm(c);
    // No port, address or speed in the list contains 4711, so a match could only come from the
    // password.
    EXPECT_EQ(shtrih::ConfigLogForm(c).find("4711"), std::string::npos);
    EXPECT_EQ(shtrih::ConfigJson(c).find("4711"), std::string::npos);
  }
  for (const std::string& m : log.messages()) EXPECT_EQ(m.find("4711"), std::string::npos) << m;
}

// A value that is no password gives one warning naming the key, the password 47, and
// the rest of the settings (the log file among them) in force; text that is not JSON
// still fails the whole file. Every value carries the digits 73519; no message may
// show them.
TEST(RegisterPassword, MalformedValueGivesTheWarningsWithoutTheValue) {
  struct Case {
    const char* content;
    // False for text that is not JSON at all: 73519x and the leading zero of 073519 break the
    // whole file, so log_days could not be used either. The other rows are valid JSON with an
    // unusable password, among them a good number overridden by a later true.
    bool parses;
  } cases[] = {
      {R"({"service": {"register_password": "73519abc", "log_days": 3}})", true},
      {R"({"service": {"register_password": " 73519", "log_days": 3}})", true},
      {R"({"service": {"register_password": "7351900000", "log_days": 3}})", true},
      {R"({"service": {"register_password": 73519.5, "log_days": 3}})", true},
      {R"({"service": {"register_password": 7.3519e4, "log_days": 3}})", true},
      {R"({"service": {"register_password": 7351900000, "log_days": 3}})", true},
      {R"({"service": {"register_password": -7351900000, "log_days": 3}})", true},
      {R"({"service": {"register_password": 73519735197351973519, "log_days": 3}})", true},
      {R"({"service": {"register_password": [73519], "log_days": 3}})", true},
      {R"({"service": {"register_password": {"p": 73519}, "log_days": 3}})", true},
      {R"({"service": {"register_password": 73519, "register_password": true, "log_days": 3}})", true},
      {R"({"service": {"register_password": 73519x}})", false},
      {R"({"service": {"register_password": 073519}})", false},
  };
  WorkDir dir;
  const std::string path = dir / "service.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Put(dir.path() / "service.json", c.content);
    // Has a work directory of its own, apart from the one with service.json, so each case starts
    // without a logs directory.
    LogDir s;
    LogCapture log;
    const std::optional<ServiceFile> settings = loadServiceConfigFrom(path);
    setupLoggerIn(settings, s.logs, [&s](std::unique_ptr<logging::LineWriter>) { ++s.installs; });
    EXPECT_EQ(RegisterPassword(settings), 47);
    // Two lines either way: the password warning and the set-up message, or the parse warning and
    // the notice that logging stays on the console.
    ASSERT_EQ(log.messages().size(), 2u);
    if (c.parses) {
      EXPECT_TRUE(StartsWith(log.messages()[0], "Предупреждение: некорректное значение 'register_password' в '" +
                                                    path + "' (ожидается целое число от -2147483648 до 2147483647"))
          << log.messages()[0];
      EXPECT_TRUE(log.messages()[0].ends_with("). Используется пароль по умолчанию.")) << log.messages()[0];
      // The 3 comes from log_days beside the bad password and shows that the remaining settings
      // stayed in force; the level is blank because no row sets it.
      EXPECT_EQ(log.messages()[1], "Логирование настроено. Уровень: , ротация: 3 дней. Файл: " + s.logs +
                                       platform::kPathSeparator + "fiskarium.log");
      EXPECT_EQ(s.installs, 1);
    } else {
      EXPECT_TRUE(StartsWith(log.messages()[0], ParseWarningPrefix(path))) << log.messages()[0];
      EXPECT_EQ(log.messages()[1], kNotFoundWarning);
      EXPECT_EQ(s.installs, 0);
    }
    // Iterates over copies, since the path is cut out of each message before the search.
    for (std::string m : log.messages()) {
      // The file's own name may hold any digits: look at the rest.
      if (const size_t at = m.find(path); at != std::string::npos) m.erase(at, path.size());
      EXPECT_EQ(m.find("73519"), std::string::npos) << m;
      // The row with 7.3519e4 would slip past the search for 73519, so its own spelling is looked
      // for as well.
      EXPECT_EQ(m.find("7.3519"), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace app
