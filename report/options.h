// The command line of fiskarium-report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/dates.h"
#include "report/status.h"

namespace report {

struct Options {
  std::vector<std::string> dirs;
  std::optional<std::string> out;   // --out; the default is "report"
  std::optional<Day> today;         // --today; the default is the local date
  Limits limits;
  bool check = false;
  std::optional<int> zabbix;        // --zabbix N: the part for Zabbix (1 to kZabbixParts)
  std::optional<std::string> history;  // --history FILE; the default is history.sqlite in the
                                       // report's folder
  bool no_history = false;          // --no-history
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // in Russian, naming the option or value; empty when the line is right
};

// "--name VALUE" and "--name=VALUE" both work; "--" ends the options. The numbers of
// days are whole numbers from 0 to 36500; --zabbix takes a part from 1 to kZabbixParts
// and excludes --check; --history and --no-history exclude each other. With --help or --version nothing else is required.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The usage lines and the whole --help text, in Russian.
std::string_view UsageText();
std::string HelpText();

}  // namespace report
