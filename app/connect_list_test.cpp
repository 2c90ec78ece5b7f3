/*
 * Tests reading connect.json into entries, converting entries to Config values and back, and the
 * two writes that replace the list in the file. One table of entries drives three conversion
 * tests, so a row added to it is tried alone, among the other rows and, if usable, on the way
 * back. The write tests create a WorkDir first, because the file names are relative, then put an
 * old connect.json there, start a LogCapture and call the writer. They compare the file's bytes,
 * the log lines in order and the directory listing. Two of them also parse the written file again,
 * as the next run would.
 */
#include "app/connect_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/json_map.h"
#include "pkg/platform/fs.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"
#include "pkg/util/json.h"

namespace app {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;
using test::IsOk;
using test::LogCapture;
using test::Put;
using test::Slurp;
using test::WorkDir;

// Goes into each Config that Serial and Tcp build, and is the password handed to
// convertSettingsToConfigs. The save test searches the written file for these digits, so they must
// not turn up by chance in an address, port or speed used there.
constexpr int32_t kPassword = 31337;

// The Config expected from a usable serial entry. `code` is the position in the speed list plus
// one: "4800" gives 1 and "115200" gives 6. The address stays empty and the TCP port 0, since the
// conversion leaves the fields of the other connection type alone.
shtrih::Config Serial(std::string name, int32_t number, int32_t code) {
  // The values are positional, so they depend on the order in which Config declares its fields:
  // type, address, TCP port, port name, port number, speed code, password.
  return shtrih::Config{shtrih::kConnectionSerial, "", 0, std::move(name), number, code, kPassword};
}

// The TCP counterpart of Serial: the port name stays empty, and the port number and speed code
// stay 0.
shtrih::Config Tcp(std::string ip, int32_t port) {
  return shtrih::Config{shtrih::kConnectionTcp, std::move(ip), port, "", 0, 0, kPassword};
}

// The three states of the list (absent, empty, with entries) as the reader sees them;
// the later key wins, a null list is an absent one, a null field keeps its value.
TEST(ParseConfigFile, TheListIsAbsentEmptyOrHasEntries) {
  // What the reader makes of an entry that gives only the type, the address and the port: the two
  // com fields are not in the text and keep their empty defaults.
  const ConnectionSettings tcp{6, "", "", "127.0.0.7", "7778"};
  struct Case {
    const char* text;
    // The outer optional tells an absent list from an empty one: std::nullopt and an empty vector
    // compare unequal, so a reader that mixed up null and [] would fail here.
    std::optional<std::vector<ConnectionSettings>> want;
  } cases[] = {
      {"{}", std::nullopt},
      {"null", std::nullopt},
      {R"({"shtrih": null})", std::nullopt},
      {R"({"shtrih": []})", std::vector<ConnectionSettings>{}},
      {R"({"shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "ip_port": "7778"}]})", std::vector{tcp}},
      {R"({"shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "ip_port": "7778"}], "shtrih": null})", std::nullopt},
      {R"({"shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "ip_port": "7778"}], "SHTRIH": null})", std::nullopt},
      {R"({"shtrih": null, "Shtrih": []})", std::vector<ConnectionSettings>{}},
      {R"({"shtrih": [], "shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "ip_port": "7778"}]})", std::vector{tcp}},
      {R"({"shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "IP": null, "ip_port": "7778", "type_connect": null}]})",
       std::vector{tcp}},
      // an escape of a lone surrogate under a key the program ignores, or in a value
      {R"({"note": "\udc00", "shtrih": [{"type_connect": 6, "ip": "127.0.0.7", "ip_port": "7778"}]})", std::vector{tcp}},
      {R"({"shtrih": [{"type_connect": 0, "com_port": "COM\ud8003"}]})",
       std::vector<ConnectionSettings>{{0, "COM\uFFFD3", "", "", ""}}},
  };
  // Keys are matched without regard to letter case, so "SHTRIH": null after a filled "shtrih"
  // reaches the same handler and resets the list, while "Shtrih": [] after a null sets it to an
  // empty one.
  for (const Case& c : cases) {
    auto got = ParseConfigFile(c.text);
    ASSERT_THAT(got, IsOk()) << c.text;
    EXPECT_EQ(got.value.Shtrih, c.want) << c.text;
  }
}

// One row of the conversion table: an entry with either the Config it must give or the line logged
// when it is skipped.
struct ConvertCase {
  ConnectionSettings entry;
  std::optional<shtrih::Config> want;  // none: skipped with `message`
  // Empty for a usable entry, which must log nothing.
  std::string message;
};

// Shared by the three tests that go through convertSettingsToConfigs. The port number is what
// follows the third byte, parsed as a whole: "COM10" gives 10 and "COM-2" gives -2, but "COM 3"
// and "COM3a" are refused. "COM2147483647" is the largest number that fits in int32_t, and one
// more is refused instead of wrapping round. The speed must equal a listed text exactly, so "9600
// " with its trailing blank has no code.
std::vector<ConvertCase> ConvertCases() {
  return {
      // serial ports: the three first bytes are not examined, the rest is the number
      {{0, "COM3", "115200", "", ""}, Serial("COM3", 3, 6), ""},
      {{0, "com7", "9600", "", ""}, Serial("com7", 7, 2), ""},
      {{0, "XYZ12", "4800", "", ""}, Serial("XYZ12", 12, 1), ""},
      {{0, "COM10", "19200", "", ""}, Serial("COM10", 10, 3), ""},
      {{0, "COM+5", "38400", "", ""}, Serial("COM+5", 5, 4), ""},
      {{0, "COM-2", "57600", "", ""}, Serial("COM-2", -2, 5), ""},
      {{0, "COM2147483647", "115200", "", ""}, Serial("COM2147483647", INT32_MAX, 6), ""},
      {{0, "COM1", "4800", "192.168.137.1", "7778"}, Serial("COM1", 1, 1), ""},  // ip keys ignored
      {{0, "COM", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM' в конфигурации, пропуск."},
      {{0, "CO", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'CO' в конфигурации, пропуск."},
      {{0, "", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта '' в конфигурации, пропуск."},
      {{0, "COM3 ", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM3 ' в конфигурации, пропуск."},
      {{0, "COM 3", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM 3' в конфигурации, пропуск."},
      {{0, "COM3a", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM3a' в конфигурации, пропуск."},
      {{0, "COM0x1", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM0x1' в конфигурации, пропуск."},
      {{0, "COM+", "115200", "", ""}, std::nullopt, "Некорректное имя COM-порта 'COM+' в конфигурации, пропуск."},
      {{0, "COM2147483648", "115200", "", ""}, std::nullopt,
       "Некорректное имя COM-порта 'COM2147483648' в конфигурации, пропуск."},
      // the port name is checked before the speed
      {{0, "X", "1", "", ""}, std::nullopt, "Некорректное имя COM-порта 'X' в конфигурации, пропуск."},
      {{0, "COM4", "14400", "", ""}, std::nullopt, "Некорректная скорость '14400' для порта 'COM4', пропуск."},
      {{0, "COM4", "9600 ", "", ""}, std::nullopt, "Некорректная скорость '9600 ' для порта 'COM4', пропуск."},
      {{0, "COM4", "", "", ""}, std::nullopt, "Некорректная скорость '' для порта 'COM4', пропуск."},
      {{0, "COM4", "+9600", "", ""}, std::nullopt, "Некорректная скорость '+9600' для порта 'COM4', пропуск."},
      // an entry {} is a serial entry without a port name
      {{}, std::nullopt, "Некорректное имя COM-порта '' в конфигурации, пропуск."},
      // TCP/IP: the port is the whole text, unchecked in range; the address unchecked
      {{6, "", "", "", "7778"}, Tcp("", 7778), ""},
      {{6, "COM3", "115200", "192.168.137.111", "7778"}, Tcp("192.168.137.111", 7778), ""},
      {{6, "", "", "192.168.138.5", "0"}, Tcp("192.168.138.5", 0), ""},
      {{6, "", "", "192.168.138.5", "-1"}, Tcp("192.168.138.5", -1), ""},
      {{6, "", "", "192.168.138.5", "70000"}, Tcp("192.168.138.5", 70000), ""},
      {{6, "", "", "10.0.0.1", ""}, std::nullopt, "Некорректный TCP-порт '' для IP '10.0.0.1', пропуск."},
      {{6, "", "", "10.0.0.1", "77a"}, std::nullopt, "Некорректный TCP-порт '77a' для IP '10.0.0.1', пропуск."},
      {{6, "", "", "", " 7778"}, std::nullopt, "Некорректный TCP-порт ' 7778' для IP '', пропуск."},
      // other connection types
      {{1, "COM3", "115200", "", ""}, std::nullopt, "Неизвестный тип подключения '1', пропуск."},
      {{-6, "", "", "1.2.3.4", "7778"}, std::nullopt, "Неизвестный тип подключения '-6', пропуск."},
  };
}

TEST(ConvertSettingsToConfigs, EachEntryAloneIsTakenOrSkippedWithItsMessage) {
  for (const ConvertCase& c : ConvertCases()) {
    // A new capture for each row, so that the comparison below sees the lines of this entry alone.
    LogCapture log;
    const std::vector<shtrih::Config> got = convertSettingsToConfigs({c.entry}, kPassword);
    // Names the failing row in the test output, since the rows have no names of their own.
    const std::string what = c.entry.ComPort + "|" + c.entry.ComBaudrate + "|" + c.entry.IP + "|" + c.entry.IPPort;
    if (c.want) {
      EXPECT_THAT(got, ElementsAre(*c.want)) << what;
      // A usable entry must be silent as well as converted.
      EXPECT_THAT(log.messages(), ElementsAre()) << what;
    } else {
      EXPECT_THAT(got, ElementsAre()) << what;
      EXPECT_THAT(log.messages(), ElementsAre(c.message)) << what;
    }
  }
}

// Passes the whole table in one call. A skipped entry has to move on to the next one; leaving the
// loop instead would pass the one-entry test above but lose the later Configs here.
TEST(ConvertSettingsToConfigs, ASkippedEntryNeverStopsTheOnesAfterIt) {
  std::vector<ConnectionSettings> entries;
  std::vector<shtrih::Config> want;
  std::vector<std::string> messages;
  for (const ConvertCase& c : ConvertCases()) {
    entries.push_back(c.entry);
    if (c.want) {
      want.push_back(*c.want);
    } else {
      // Rows are split into `want` and `messages` in table order, so the two comparisons at the
      // end also pin the order of the results and of the log lines.
      messages.push_back(c.message);
    }
  }
  LogCapture log;
  EXPECT_EQ(convertSettingsToConfigs(entries, kPassword), want);
  EXPECT_EQ(log.messages(), messages);
}

// The rows fill in fields of the other connection type to show that they are dropped. The port
// text comes from ComName and not from ComNumber: "com12" with number 99 gives "com12". Speed
// codes run from 1 to 6, so 0, -1 and 7 give an empty speed. A type that is neither serial nor
// TCP, such as 3, keeps just its type.
TEST(ConvertConfigToSettings, OnlyTheFieldsOfTheConnectionType) {
  struct Case {
    shtrih::Config config;
    ConnectionSettings want;
  } cases[] = {
      {{0, "192.168.137.1", 7778, "COM3", 3, 6, kPassword}, {0, "COM3", "115200", "", ""}},
      {{0, "", 0, "com12", 99, 1, kPassword}, {0, "com12", "4800", "", ""}},
      {{0, "", 0, "COM1", 1, 2, 0}, {0, "COM1", "9600", "", ""}},
      {{0, "", 0, "COM1", 1, 3, 0}, {0, "COM1", "19200", "", ""}},
      {{0, "", 0, "COM1", 1, 4, 0}, {0, "COM1", "38400", "", ""}},
      {{0, "", 0, "COM1", 1, 5, 0}, {0, "COM1", "57600", "", ""}},
      {{0, "", 0, "COM1", 1, 7, 0}, {0, "COM1", "", "", ""}},  // no such code: no speed text
      {{0, "", 0, "COM1", 1, 0, 0}, {0, "COM1", "", "", ""}},
      {{0, "", 0, "COM1", 1, -1, 0}, {0, "COM1", "", "", ""}},
      {{6, "192.168.137.10", 7778, "COM3", 3, 6, kPassword}, {6, "", "", "192.168.137.10", "7778"}},
      {{6, "", -5, "", 0, 0, 0}, {6, "", "", "", "-5"}},
      {{6, "h", INT32_MIN, "", 0, 0, 0}, {6, "", "", "h", "-2147483648"}},
      {{3, "192.168.137.10", 7778, "COM3", 3, 6, kPassword}, {3, "", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(convertConfigToSettings(c.config), c.want) << shtrih::ConfigLogForm(c.config);
}

// Goes from entry to Config and back. Serial names survive as typed because the Config keeps the
// text beside the number: "COM+5" is parsed as 5 but returns as "COM+5". The speed returns through
// its code, as "38400" to 4 to "38400".
TEST(ConvertConfigToSettings, AUsableEntryComesBackAsItWas) {
  for (const ConvertCase& c : ConvertCases()) {
    // A skipped entry has no Config to convert back.
    if (!c.want) continue;
    LogCapture log;
    const std::vector<shtrih::Config> configs = convertSettingsToConfigs({c.entry}, kPassword);
    // An ASSERT, not an EXPECT, because configs[0] is read below and would be out of range on an
    // empty result.
    ASSERT_EQ(configs.size(), 1u);
    ConnectionSettings want = c.entry;  // the keys of the other connection type are dropped
    if (want.TypeConnect == shtrih::kConnectionSerial) {
      want.IP.clear(), want.IPPort.clear();
    } else {
      want.ComPort.clear(), want.ComBaudrate.clear();
      want.IPPort = std::to_string(configs[0].TCPPort);  // "+5" and "05" come back as "5"
    }
    EXPECT_EQ(convertConfigToSettings(configs[0]), want) << c.entry.ComPort << c.entry.IPPort;
  }
}

// The written file ---------------------------------------------------------------------

const char* kEmptyList = "{\n    \"shtrih\": []\n}";

// Takes the error text from the parser that the writer itself uses, so the expected warnings
// follow its wording instead of repeating it.
std::string ParseErrorOf(const std::string& old) { return parseJsonMap(old).error.message(); }

// Logged once the copy is made. It precedes the damage warning because the copy is made before the
// old text is parsed for its other keys.
const char* kKeptLine = "Копия нечитаемого файла 'connect.json' сохранена в 'connect.json.bak'.";

// One old file and what the empty-list write must make of it.
struct SaveCase {
  const char* name;
  // None means that no file is put there before the write, which is not the same as an empty file:
  // a missing file gives no warning, an empty one does.
  std::optional<std::string> old;  // connect.json before the write
  std::string want;                // connect.json after it
  // The lines expected between the opening line and the success line, apart from kKeptLine.
  std::vector<std::string> warnings;
  bool kept = false;  // the old bytes kept in connect.json.bak (kKeptLine ahead of the warnings)
};

// Two separate readings of the old file decide the outcome. ParseConfigFile failing on non-blank
// text causes the copy; parseJsonMap failing causes the warning and the loss of the other keys. In
// `typed` the port is the number 7778 where text is required, so the first fails and the second
// succeeds: the file is copied, yet "workplace" is carried over without a warning. A file of
// blanks is the reverse: a warning and no copy.
std::vector<SaveCase> EmptyListCases() {
  const std::string not_json = "{\"shtrih\": [}";
  // The object after the mark is sound, but neither reading gets past the mark, so "a" is lost
  // from connect.json and survives only in the copy.
  const std::string bom = "\xEF\xBB\xBF{\"a\": 1}";
  // Valid JSON whose root is not an object: there are no keys to carry over, so it is treated like
  // damaged text.
  const std::string array = "[{\"a\": 1}]";
  // a TCP port typed as a number, for a register the search cannot find
  const std::string typed =
      "{\"workplace\": \"Касса 1\", \"shtrih\": [{\"type_connect\": 6, \"ip\": \"10.0.5.7\", \"ip_port\": 7778}]}";
  // Root keys come out in byte order, not in the order of the old file: capitals first, then "_",
  // then small letters, and the key starting with a non-ASCII letter last. The position of
  // "shtrih" in each expected text follows from that.
  return {
      {"no old file", std::nullopt, kEmptyList, {}},
      {"old file holding null", "null", kEmptyList, {}},
      {"old file holding null with blanks", " \n null \n", kEmptyList, {}},
      {"old empty object", "{}", kEmptyList, {}},
      {"old list of entries replaced",
       "{\"shtrih\": [{\"type_connect\": 0, \"com_port\": \"COM3\"}]}",
       kEmptyList,
       {}},
      {"another key and a null list",
       "{\"workplace\": \"Касса 1\", \"shtrih\": null}",
       "{\n    \"shtrih\": [],\n    \"workplace\": \"Касса 1\"\n}",
       {}},
      {"other keys of every kind, written in the writing rules",
       "{\"zeta\": {\"b\": 2.0, \"a\": [1e21, 1e-7, 12345678901234567890, -0, {\"y\": null, \"x\": true}]},\n"
       " \"Name\": \"<a & b> \\u2028 \xE2\x80\xA9 \\u00e9\", \"shtrih\": \"not a list\", \"\xC3\xA9moji\": [],\n"
       " \"dup\": 1, \"dup\": {\"inner\": {}}, \"_\": false, \"n\": 0.5e1}",
       "{\n"
       "    \"Name\": \"\\u003ca \\u0026 b\\u003e \\u2028 \\u2029 \xC3\xA9\",\n"
       "    \"_\": false,\n"
       "    \"dup\": {\n"
       "        \"inner\": {}\n"
       "    },\n"
       "    \"n\": 5,\n"
       "    \"shtrih\": [],\n"
       "    \"zeta\": {\n"
       "        \"a\": [\n"
       "            1e+21,\n"
       "            1e-7,\n"
       "            12345678901234567000,\n"
       "            -0,\n"
       "            {\n"
       "                \"x\": true,\n"
       "                \"y\": null\n"
       "            }\n"
       "        ],\n"
       "        \"b\": 2\n"
       "    },\n"
       "    \"\xC3\xA9moji\": []\n"
       "}",
       {},
       true},  // a "shtrih" that is no list: the program could not read the file
      {"bytes of a single-byte code page kept as replacement characters",
       "{\"wp\": \"\xCA\xE0\xF1\xF1\xE0\"}",
       "{\n    \"shtrih\": [],\n    \"wp\": \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n}",
       {}},
      {"a hand-made list with an entry the reader refuses: kept, the other keys carried over",
       typed,
       "{\n    \"shtrih\": [],\n    \"workplace\": \"Касса 1\"\n}",
       {},
       true},
      {"old file that is not JSON",
       not_json,
       kEmptyList,
       {"Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf(not_json) + "). Он будет перезаписан."},
       true},
      {"empty old file: nothing to keep",
       "",
       kEmptyList,
       {"Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf("") + "). Он будет перезаписан."}},
      {"old file of blanks only: nothing to keep",
       " \r\n\t ",
       kEmptyList,
       {"Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf(" \r\n\t ") + "). Он будет перезаписан."}},
      {"old file with a byte-order mark",
       bom,
       kEmptyList,
       {"Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf(bom) + "). Он будет перезаписан."},
       true},
      {"old root that is a list",
       array,
       kEmptyList,
       {"Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf(array) + "). Он будет перезаписан."},
       true},
  };
}

TEST(SaveEmptyShtrihConfig, TheWrittenFileByteForByte) {
  for (const SaveCase& c : EmptyListCases()) {
    // A fresh directory for each row; a copy left by an earlier row would otherwise show up in the
    // listing of a row that must not make one.
    WorkDir dir;
    if (c.old) Put(kConnectFile, *c.old);
    LogCapture log;
    saveEmptyShtrihConfig();
    // Compares the whole text, so indentation, escapes, number forms and the missing final newline
    // are all fixed by this test.
    EXPECT_EQ(Slurp(kConnectFile), c.want) << c.name;
    std::vector<std::string> want_log = {"Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'..."};
    if (c.kept) want_log.push_back(kKeptLine);
    want_log.insert(want_log.end(), c.warnings.begin(), c.warnings.end());
    want_log.push_back("Файл 'connect.json' успешно обновлен с отметкой об отсутствии устройств Штрих-М.");
    EXPECT_EQ(log.messages(), want_log) << c.name;
    if (c.kept) {
      // The exact listing also shows that the write leaves no other file behind.
      EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"connect.json", "connect.json.bak"})) << c.name;
      // The copy must hold the old bytes as they were, not a reformatted version.
      EXPECT_EQ(Slurp(kConnectBackupFile), c.old) << c.name;
    } else {
      EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"}) << c.name;
    }
    // what the next run reads: an empty list, which stops the search
    auto again = ParseConfigFile(*Slurp(kConnectFile));
    // This and the next check are ASSERTs because the lines after them read the value they
    // establish.
    ASSERT_THAT(again, IsOk()) << c.name;
    ASSERT_TRUE(again.value.Shtrih.has_value()) << c.name;
    EXPECT_TRUE(again.value.Shtrih->empty()) << c.name;
  }
}

// The writer reads nothing of a device but its Config; the fiscal data is there to make a complete
// PolledDevice.
PolledDevice Device(shtrih::Config config) {
  auto info = std::make_shared<shtrih::FiscalInfo>();
  info->SerialNumber = "0001";
  return PolledDevice{std::move(config), std::move(info)};
}

TEST(SaveConfiguration, WritesThePolledListKeepingTheOtherKeys) {
  WorkDir dir;
  Put(kConnectFile,
      "{\"workplace\": {\"name\": \"Касса №1\", \"floor\": 2.0}, \"shtrih\": [{\"type_connect\": 6, \"ip\": \"old\"}],"
      " \"Version\": 3}");
  // The file lists the entries in this order. Code 7 is past the last speed, so the third device
  // is still written, with an empty "com_baudrate".
  const std::vector<PolledDevice> devices = {
      Device(Serial("COM3", 3, 6)),
      Device(Tcp("192.168.137.20", 7778)),
      Device(Serial("ttyS<1>", 1, 7)),  // a code without a speed text
  };
  LogCapture log;
  saveConfiguration(devices);
  EXPECT_EQ(Slurp(kConnectFile),
            "{\n"
            "    \"Version\": 3,\n"
            "    \"shtrih\": [\n"
            "        {\n"
            "            \"type_connect\": 0,\n"
            "            \"com_port\": \"COM3\",\n"
            "            \"com_baudrate\": \"115200\",\n"
            "            \"ip\": \"\",\n"
            "            \"ip_port\": \"\"\n"
            "        },\n"
            "        {\n"
            "            \"type_connect\": 6,\n"
            "            \"com_port\": \"\",\n"
            "            \"com_baudrate\": \"\",\n"
            "            \"ip\": \"192.168.137.20\",\n"
            "            \"ip_port\": \"7778\"\n"
            "        },\n"
            "        {\n"
            "            \"type_connect\": 0,\n"
            "            \"com_port\": \"ttyS\\u003c1\\u003e\",\n"
            "            \"com_baudrate\": \"\",\n"
            "            \"ip\": \"\",\n"
            "            \"ip_port\": \"\"\n"
            "        }\n"
            "    ],\n"
            "    \"workplace\": {\n"
            "        \"floor\": 2,\n"
            "        \"name\": \"Касса №1\"\n"
            "    }\n"
            "}");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Сохранение 3 найденных конфигураций в файл 'connect.json'...",
                                                      "Конфигурация успешно сохранена в 'connect.json'."}));
  // No copy appears: the old file could be read, so there was nothing to keep.
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"});
  // the next run reads the same entries back; the password is not in the file
  auto again = ParseConfigFile(*Slurp(kConnectFile));
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again.value.Shtrih.has_value());
  std::vector<ConnectionSettings> want;
  for (const PolledDevice& d : devices) want.push_back(convertConfigToSettings(d.Config));
  // Compares with the converted settings and not with the Configs, because the port number, the
  // password and the speed code 7 do not reach the file.
  EXPECT_EQ(*again.value.Shtrih, want);
  EXPECT_EQ(Slurp(kConnectFile)->find(std::to_string(kPassword)), std::string::npos);
}

// The old text breaks off after a comma, so both readings fail: the bytes go to the copy, and
// "workplace" cannot be carried over into the new file.
TEST(SaveConfiguration, AnUnparseableOldFileIsKeptAndReplacedWithTheListOnly) {
  WorkDir dir;
  Put(kConnectFile, "{\"workplace\": \"x\",");
  // The copy has one fixed name, so a single generation is kept and each new copy replaces the one
  // before.
  Put(kConnectBackupFile, "an older copy");
  LogCapture log;
  saveConfiguration({Device(Tcp("192.168.138.7", 7778))});
  EXPECT_EQ(Slurp(kConnectFile),
            "{\n    \"shtrih\": [\n        {\n            \"type_connect\": 6,\n            \"com_port\": \"\",\n"
            "            \"com_baudrate\": \"\",\n            \"ip\": \"192.168.138.7\",\n"
            "            \"ip_port\": \"7778\"\n        }\n    ]\n}");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Сохранение 1 найденных конфигураций в файл 'connect.json'...", kKeptLine,
                "Предупреждение: файл 'connect.json' поврежден (" + ParseErrorOf("{\"workplace\": \"x\",") +
                    "). Он будет перезаписан.",
                "Конфигурация успешно сохранена в 'connect.json'."}));
  EXPECT_EQ(Slurp(kConnectBackupFile), "{\"workplace\": \"x\",");  // the older copy replaced
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"connect.json", "connect.json.bak"}));
}

// When the unreadable file cannot be kept, it is not replaced either: both writes stop
// with one line, and the next run (which finds the file as unreadable as before)
// searches again.
TEST(ConnectListWrites, AnUnreadableFileThatCannotBeKeptStaysAsItWas) {
  // Holds a complete TCP entry behind the byte-order mark: had the write gone ahead without a
  // copy, this connection would have been lost.
  const std::string damaged = "\xEF\xBB\xBF{\"shtrih\": [{\"type_connect\": 6, \"ip\": \"10.0.5.7\", \"ip_port\": \"7778\"}]}";
  struct Case {
    const char* name;
    // A callable, so that the writer runs only after the loop has prepared the directory and the
    // log capture.
    std::function<void()> save;
    std::string first;
  } cases[] = {
      {"empty list", [] { saveEmptyShtrihConfig(); },
       "Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'..."},
      {"polled list", [] { saveConfiguration({Device(Serial("COM3", 3, 6))}); },
       "Сохранение 1 найденных конфигураций в файл 'connect.json'..."},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    Put(kConnectFile, damaged);
    std::filesystem::create_directory(kConnectBackupFile);  // no file can be written under its name
    LogCapture log;
    c.save();
    // Exactly two lines. When the copy fails, rootText returns none and both writers return at
    // once, so neither a success line nor a second error may follow. The middle of the error is
    // left open because it carries the file system's own text.
    EXPECT_THAT(log.messages(),
                ElementsAre(c.first, AllOf(StartsWith("Ошибка: не удалось сохранить копию нечитаемого файла "
                                                      "'connect.json' в 'connect.json.bak': "),
                                           EndsWith(". Файл 'connect.json' не перезаписан."))))
        << c.name;
    EXPECT_EQ(Slurp(kConnectFile), damaged) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(kConnectBackupFile)) << c.name;
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"connect.json", "connect.json.bak"})) << c.name;
  }
}

// Differs from the test above in where the failure occurs. Here the old file cannot be read at
// all, so there are no bytes to keep: loadRootObject warns and starts from an empty root, the
// write is attempted, and its failure is the third line.
TEST(ConnectListWrites, AnUnreadableOldFileIsWarnedAboutAndTheWriteFailureLogged) {
  struct Case {
    const char* name;
    std::function<void()> save;
    // Matchers and not plain strings, since the two later lines end in error text from the file
    // system.
    std::vector<Matcher<std::string>> want;
  } cases[] = {
      {"empty list",
       [] { saveEmptyShtrihConfig(); },
       {Eq("Сохраняю конфигурацию с пустым списком устройств Штрих-М в 'connect.json'..."),
        StartsWith("Предупреждение: не удалось прочитать 'connect.json' ("),
        StartsWith("Ошибка: не удалось записать пустую конфигурацию в файл 'connect.json': ")}},
      {"polled list",
       [] { saveConfiguration({Device(Serial("COM3", 3, 6))}); },
       {Eq("Сохранение 1 найденных конфигураций в файл 'connect.json'..."),
        StartsWith("Предупреждение: не удалось прочитать 'connect.json' ("),
        StartsWith("Ошибка: не удалось записать конфигурацию в файл 'connect.json': ")}},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    std::filesystem::create_directory(kConnectFile);  // exists, but cannot be read or written
    LogCapture log;
    c.save();
    // Checks the number and the order of the lines too, so a success line after the failed write
    // would be caught.
    EXPECT_THAT(log.messages(), ElementsAreArray(c.want)) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(kConnectFile)) << c.name;
    // No connect.json.bak may appear, because keepUnreadable is reached only after a successful
    // read.
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"}) << c.name;
  }
}

}  // namespace
}  // namespace app
