#include "report/run.h"

#include <fmt/format.h>

#include <iterator>
#include <thread>
#include <vector>

#include "pkg/platform/clock.h"
#include "pkg/platform/console.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/local_time.h"
#include "pkg/util/version.h"
#include "report/check.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/json_report.h"
#include "report/options.h"
#include "report/prometheus.h"
#include "report/scan.h"
#include "report/zabbix.h"

namespace report {
namespace {

void Out(std::string_view text) { platform::WriteStream(platform::Stream::kStdout, text); }
void Err(std::string_view text) { platform::WriteStream(platform::Stream::kStderr, text); }

Day DayOf(const platform::CivilTime& t) { return platform::DaysFromCivil(t.year, t.month, t.day); }

}  // namespace

util::Error WriteReport(const Report& report, const std::string& dir) {
  if (auto err = platform::MakeDirs(dir)) return util::Wrapf(err, "не удалось создать каталог {}", dir);
  struct Output {
    const char* name;
    void (*write)(const Report&, Sink&);
  } outputs[] = {{"registers.json", WriteJson},
                 {"registers.csv", WriteCsv},
                 {"index.html", WriteHtml},
                 {"registers.prom", WritePrometheus}};
  // the files are independent: each is written on a thread of its own
  util::Error errors[std::size(outputs)];
  std::vector<std::thread> writers;
  for (size_t i = 0; i < std::size(outputs); ++i) {
    writers.emplace_back([&, i] {
      OutputFile file(platform::JoinPath(dir, outputs[i].name));
      outputs[i].write(report, file);
      errors[i] = file.Commit();
    });
  }
  for (std::thread& t : writers) t.join();
  for (const util::Error& err : errors) {
    if (err) return err;
  }
  return {};
}

int Run(const std::vector<std::string>& args) {
  const ParsedOptions parsed = ParseOptions(args);
  const Options& o = parsed.options;
  if (!parsed.error.empty()) {
    bool check = false, zabbix = false;
    for (const std::string& a : args) {
      check = check || a == "--check";
      zabbix = zabbix || a == "--zabbix" || a.rfind("--zabbix=", 0) == 0;
    }
    if (check) {
      Out(CheckFailure("ошибка в параметрах: " + parsed.error).line + "\n");
      Err(UsageText());
      return 3;
    }
    if (zabbix) {
      // the agent passes on what the program prints: the template shows it as the error
      Out(ZabbixErrorJson("ошибка в параметрах: " + parsed.error) + "\n");
      Err(fmt::format("fiskarium-report: {}\n{}", parsed.error, UsageText()));
      return 2;
    }
    Err(fmt::format("fiskarium-report: {}\n{}", parsed.error, UsageText()));
    return 2;
  }
  if (o.help) {
    Out(HelpText());
    return 0;
  }
  if (o.version) {
    Out(fmt::format("fiskarium-report {}\n", util::kVersion));
    return 0;
  }

  const platform::CivilTime now = platform::LocalNow();
  Report report = MakeReport(ScanDirectories(o.dirs, ReadingThreads()), o.today.value_or(DayOf(now)), o.limits);
  report.made = fmt::format("{} {:02}:{:02}:{:02}", FormatDate(DayOf(now)), now.hour, now.minute, now.second);
  const std::string dir = o.out.value_or("report");
  util::Error written;
  if ((!o.check && !o.zabbix) || o.out) written = WriteReport(report, dir);

  if (o.zabbix) {
    if (written) {
      Out(ZabbixErrorJson(written.message()) + "\n");
      return 1;
    }
    const std::string part = ZabbixPartJson(report, *o.zabbix);
    Out(part + "\n");
    return part.rfind("{\"error\":", 0) == 0 ? 1 : 0;
  }

  if (o.check) {
    const CheckResult result = written ? CheckFailure(written.message()) : Check(report);
    Out(result.line + "\n");
    return result.status;
  }
  if (written) {
    Err(fmt::format("fiskarium-report: {}\n", written.message()));
    return 1;
  }
  Out(fmt::format("ККТ: {}, рабочих станций: {}, критично: {}, внимание: {}, проблем с файлами: {}\n"
                  "Отчёт: {}\n",
                  report.rows.size(), report.workstations, report.Count(Status::kCritical),
                  report.Count(Status::kWarning), report.problems.size(), platform::JoinPath(dir, "index.html")));
  return 0;
}

}  // namespace report
