#include "report/run.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "pkg/platform/clock.h"
#include "pkg/platform/console.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/local_time.h"
#include "pkg/platform/network_path.h"
#include "pkg/util/version.h"
#include "report/check.h"
#include "report/csv.h"
#include "report/events_csv.h"
#include "report/history_run.h"
#include "report/html.h"
#include "report/json_report.h"
#include "report/options.h"
#include "report/prometheus.h"
#include "report/scan.h"
#include "report/xlsx.h"
#include "report/zabbix.h"

namespace report {
namespace {

void Out(std::string_view text) { platform::WriteStream(platform::Stream::kStdout, text); }
void Err(std::string_view text) { platform::WriteStream(platform::Stream::kStderr, text); }

Day DayOf(const platform::CivilTime& t) { return platform::DaysFromCivil(t.year, t.month, t.day); }

}  // namespace

util::Error WriteReport(const Report& report, const std::string& dir, std::vector<OutputTime>* times,
                        const std::function<util::Error()>& history) {
  // a run whose history fails makes no folder for its report: where there is none yet,
  // the history is found first
  if (history && !platform::PathExists(dir)) {
    if (auto err = history()) return err;
  }
  if (auto err = platform::MakeDirs(dir)) return util::Wrapf(err, "не удалось создать каталог {}", dir);
  using ByName = util::Error (*)(const Report&, const std::string&, const std::function<util::Error()>&);
  struct Output {
    const char* name;
    void (*write)(const Report&, Sink&);  // through Append, or
    ByName write_by_name;                 // a library that opens the file itself (waits for the history itself)
    bool shows_history;                   // waits for the history before it starts
  } outputs[] = {{"registers.json", WriteJson, nullptr, true},
                 {"registers.csv", WriteCsv, nullptr, false},
                 {"index.html", WriteHtml, nullptr, true},
                 {"registers.xlsx", nullptr, WriteXlsx, false},
                 {"registers.prom", WritePrometheus, nullptr, false},
                 {"events.csv", WriteEventsCsv, nullptr, true}};
  std::vector<std::unique_ptr<OutputFile>> files;
  for (const Output& o : outputs) {
    files.push_back(std::make_unique<OutputFile>(platform::JoinPath(dir, o.name),
                                                 o.write ? OutputFile::Writer::kAppend : OutputFile::Writer::kByName));
  }
  // the files are independent: each is written on a thread of its own
  util::Error errors[std::size(outputs)];
  double seconds[std::size(outputs)] = {};
  std::vector<std::thread> writers;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < std::size(outputs); ++i) {
    writers.emplace_back([&, i] {
      OutputFile& file = *files[i];
      util::Error waited = outputs[i].shows_history && history ? history() : util::Error();
      if (waited) {
        file.Fail(waited);
      } else if (outputs[i].write) {
        outputs[i].write(report, file);
      } else if (auto err = outputs[i].write_by_name(report, file.temp_path(), history)) {
        file.Fail(err);
      }
      errors[i] = file.Finish();
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (std::thread& t : writers) t.join();
  if (times) {
    for (size_t i = 0; i < std::size(outputs); ++i) times->push_back({outputs[i].name, seconds[i]});
  }
  if (history) {
    if (auto err = history()) return err;  // the files dropped: nothing replaced
  }
  for (const util::Error& err : errors) {
    if (err) return err;  // the files dropped: their temporary files removed, nothing replaced
  }
  for (const auto& file : files) {
    if (auto err = file->Commit()) return err;
  }
  return {};
}

std::string ReasonNotToWrite(const Report& report, const std::vector<std::string>& dirs) {
  for (const Problem& p : report.problems) {
    if (p.kind == ProblemKind::kRootUnreadable) return p.reason;
  }
  if (report.records > 0) return "";
  std::string names;
  for (const std::string& d : dirs) names += (names.empty() ? "" : ", ") + d;
  if (report.problems.empty()) return fmt::format("не найдено ни одной записи ККТ в {}", names);
  return fmt::format("не найдено ни одной записи ККТ в {} (файлов, которые не удалось использовать: {})", names,
                     report.problems.size());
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
  const Day today = o.today.value_or(DayOf(now));
  const std::string dir = o.out.value_or("report");
  const std::string path = o.history.value_or(platform::JoinPath(dir, "history.sqlite"));
  // --check and --zabbix without --out only answer: they write nothing, history neither
  const bool may_write = (!o.check && !o.zabbix) || o.out;
  // a history there already is opened and read while the records are read (a new one
  // is made only once the run is known to write)
  std::future<util::Result<PendingHistory>> opening;
  if (may_write && !o.no_history && platform::PathExists(path)) {
    opening = std::async(std::launch::async, [&path, today] { return OpenHistory(path, today); });
  }
  Report report = MakeReport(ScanDirectories(o.dirs, today, ReadingThreads()), today, o.limits);
  report.made = fmt::format("{} {:02}:{:02}:{:02}", FormatDate(DayOf(now)), now.hour, now.minute, now.second);
  // a report over nothing, or over part of what was asked for, replaces no earlier one
  const std::string refused = ReasonNotToWrite(report, o.dirs);
  const bool writes = refused.empty() && may_write;
  util::Error written;
  PendingHistory history;
  if (writes && o.no_history) report.history.note = "история не ведётся (--no-history)";
  if (opening.valid() && !writes) opening.get();  // dropped: nothing recorded
  if (writes && !o.no_history) {
    if (const std::string folder = platform::DirName(path); !folder.empty()) {
      if (auto err = platform::MakeDirs(folder)) written = util::Wrapf(err, "не удалось создать каталог {}", folder);
    }
    if (!written && platform::OnNetworkShare(path)) {
      Err(fmt::format("fiskarium-report: внимание: база истории {} на сетевом ресурсе, где блокировки файлов "
                      "ненадёжны; держите её на локальном диске (--history)\n",
                      path));
    }
  }
  // the history found and then recorded on a thread of its own while the report's files
  // are written: those that show it wait until it is found, the rest start at once.
  // Its transaction is committed after the files: a run stopped between them is not in
  // the history, and the next run finds its changes again
  util::Error recorded;
  std::promise<util::Error> found;
  std::shared_future<util::Error> history_found = found.get_future().share();
  std::thread historian;
  if (writes && !o.no_history && !written) {
    historian = std::thread([&] {
      auto opened = opening.valid() ? opening.get() : OpenHistory(path, today);
      util::Error err = opened.error;
      if (!err) {
        history = std::move(opened.value);
        err = StartHistory(history, report);
      }
      if (err) {
        history.db.reset();
        err = util::Error::New(
            fmt::format("{}; отчёт не записан, прежний отчёт в {} оставлен как был", err.message(), dir));
      }
      found.set_value(err);
      if (!err && history.db) recorded = history.Record(report);
    });
  }
  if (writes && !written) {
    std::function<util::Error()> wait;
    if (historian.joinable()) wait = [history_found] { return std::shared_future<util::Error>(history_found).get(); };
    written = WriteReport(report, dir, nullptr, wait);
  }
  if (historian.joinable()) {
    historian.join();
    if (!history_found.get() && !history.db) Err(fmt::format("fiskarium-report: {}\n", report.history.note));
  }
  if (!written && history.db) {
    if (auto err = recorded ? recorded : history.db->Commit()) {
      written = util::Wrapf(err, "отчёт записан в {}, но история этого запуска не записана", dir);
    }
  }

  if (o.zabbix) {
    // the template shows the error and keeps the registers it knows: nothing is taken for gone
    if (!refused.empty() || written) {
      Out(ZabbixErrorJson(!refused.empty() ? refused : written.message()) + "\n");
      return 1;
    }
    Out(ZabbixPartJson(report, *o.zabbix) + "\n");
    return 0;
  }

  if (o.check) {
    const CheckResult result = written ? CheckFailure(written.message()) : Check(report);
    Out(result.line + "\n");
    return result.status;
  }
  if (!refused.empty()) {
    Err(fmt::format("fiskarium-report: {}; отчёт не записан, прежний отчёт в {} оставлен как был\n", refused, dir));
    return 1;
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
