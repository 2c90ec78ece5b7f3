/*
 * Checks ParseOptions from both sides: command lines that must be accepted, with the values and
 * defaults they give, and command lines that must be refused, with the exact message. Each case
 * passes the arguments as a list without the program's name and looks only at the returned value,
 * so no files or folders are needed.
 */
#include "report/options.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// The long line mixes "--name VALUE" with "--name=VALUE" and includes a value with a space, 0 as
// the lowest number of days, and "--b", which is a folder only because it follows "--".
TEST(ParseOptions, EveryOptionInBothForms) {
  const ParsedOptions p = ParseOptions({"--out", "out dir", "--today=2025-06-10", "--warn-days", "45", "--crit-days=3",
                                        "--stale-days", "0", "--check", "a", "--", "--b"});
  ASSERT_EQ(p.error, "");
  const Options& o = p.options;
  EXPECT_EQ(o.out, "out dir");
  EXPECT_EQ(o.today, ParseDate("2025-06-10"));
  EXPECT_EQ(o.limits.warn_days, 45);
  EXPECT_EQ(o.limits.crit_days, 3);
  EXPECT_EQ(o.limits.stale_days, 0);
  EXPECT_TRUE(o.check);
  EXPECT_EQ(o.dirs, (std::vector<std::string>{"a", "--b"}));

  // With folders alone the limits keep their defaults, and the options that have no value stay
  // nullopt, so that the caller can tell "not given" from a given value. The lone "-" is a folder.
  const ParsedOptions defaults = ParseOptions({"fleet", "-"});
  ASSERT_EQ(defaults.error, "");
  EXPECT_EQ(defaults.options.out, std::nullopt);
  EXPECT_EQ(defaults.options.today, std::nullopt);
  EXPECT_EQ(defaults.options.limits.warn_days, 30);
  EXPECT_EQ(defaults.options.limits.crit_days, 7);
  EXPECT_EQ(defaults.options.limits.stale_days, 7);
  EXPECT_EQ(defaults.options.dirs, (std::vector<std::string>{"fleet", "-"}));
  // Both ends of the range of parts, 1 and 8; the next test refuses 0 and 9.
  EXPECT_EQ(ParseOptions({"--zabbix", "1", "a"}).options.zabbix, 1);
  EXPECT_EQ(ParseOptions({"--zabbix=8", "a"}).options.zabbix, 8);
  EXPECT_EQ(ParseOptions({"--history", "h.sqlite", "a"}).options.history, "h.sqlite");
  // The value is cut off at "=" only, so a drive's colon and backslash pass unchanged.
  EXPECT_EQ(ParseOptions({"--history=D:\\h.sqlite", "a"}).options.history, "D:\\h.sqlite");
  EXPECT_TRUE(ParseOptions({"--no-history", "a"}).options.no_history);
  EXPECT_EQ(defaults.options.history, std::nullopt);
  EXPECT_FALSE(defaults.options.no_history);
  // No folder is given here: these two options do without one.
  EXPECT_TRUE(ParseOptions({"--help"}).options.help);
  EXPECT_TRUE(ParseOptions({"--version"}).options.version);
}

// The messages are compared in full, so rewording one in ParseOptions means changing it here too.
// 2025-02-29 has the right form but is no date, as 2025 is not a leap year; "7d" and " 7" show
// that a number may have nothing around it.
TEST(ParseOptions, AWrongOptionOrValueIsNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "не указан ни один каталог с записями ККТ"},
      {{"--check"}, "не указан ни один каталог с записями ККТ"},
      {{"--verbose", "a"}, "неизвестный параметр: --verbose"},
      {{"-x", "a"}, "неизвестный параметр: -x"},
      {{"a", "--out"}, "параметру --out нужно значение"},
      {{"--out=", "a"}, "параметру --out нужен непустой путь к каталогу"},
      {{"--today", "10.06.2025", "a"}, "неверная дата в параметре --today: «10.06.2025» (нужна ГГГГ-ММ-ДД)"},
      {{"--today=2025-02-29", "a"}, "неверная дата в параметре --today: «2025-02-29» (нужна ГГГГ-ММ-ДД)"},
      {{"--warn-days", "-1", "a"},
       "неверное значение параметра --warn-days: «-1» (нужно целое число дней от 0 до 36500)"},
      {{"--crit-days=7d", "a"}, "неверное значение параметра --crit-days: «7d» (нужно целое число дней от 0 до 36500)"},
      {{"--stale-days", " 7", "a"},
       "неверное значение параметра --stale-days: « 7» (нужно целое число дней от 0 до 36500)"},
      {{"--check=yes", "a"}, "параметр --check не принимает значения"},
      {{"--zabbix", "0", "a"}, "неверное значение параметра --zabbix: «0» (нужен номер части от 1 до 8)"},
      {{"--zabbix=9", "a"}, "неверное значение параметра --zabbix: «9» (нужен номер части от 1 до 8)"},
      {{"--zabbix", "all", "a"}, "неверное значение параметра --zabbix: «all» (нужен номер части от 1 до 8)"},
      {{"a", "--zabbix"}, "параметру --zabbix нужно значение"},
      {{"--check", "--zabbix", "1", "a"}, "параметры --check и --zabbix нельзя указать вместе"},
      {{"--history=", "a"}, "параметру --history нужен непустой путь к файлу"},
      {{"a", "--history"}, "параметру --history нужно значение"},
      {{"--no-history=1", "a"}, "параметр --no-history не принимает значения"},
      {{"--history", "h", "--no-history", "a"}, "параметры --history и --no-history нельзя указать вместе"},
  };
  // The first case has no arguments, so args[0] is read only when there is one.
  for (const auto& c : cases) EXPECT_EQ(ParseOptions(c.args).error, c.error) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace report
