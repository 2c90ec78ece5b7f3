// report_bench: the fleet report against a plain loop that only reads the same files,
// side by side in one run, over a generated fleet of register records; and the report's
// peak memory. Linux only (the report runs as a child process, measured by wait4).
//
//   report_bench --report PATH [--records N] [--folders N] [--runs N] [--dir DIR]
//
// Makes the fleet in DIR (default: a fresh directory under /tmp, removed at the end):
// N records (default 100000) in N folders (default 10000), one "date" folder each, one
// record in 50 of a register also seen on another workstation. Then, R times (default 3)
// alternately: the plain loop (walk the tree, read every record file whole) in this
// process, and the whole report (reading, the six files written) as a child process.
// Then, once in this process, the report's steps timed one by one: reading, the
// assessment, and each output file's writing (they are written at once, each on a thread
// of its own), and libxlsxwriter alone writing the same sheet from cells made beforehand
// (the least registers.xlsx can take after reading). Then the report over the first half
// and the first quarter of the folders, for the growth of time with the number of
// records. Figures go to the standard output, with the load averages before and after
// the side-by-side runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/walk.h"
#include "pkg/util/json.h"
#include <xlsxwriter.h>

#include "report/columns.h"
#include "report/dates.h"
#include "report/record.h"
#include "report/report.h"
#include "report/run.h"
#include "report/scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Record(long serial, const std::string& host, int variant) {
  static const char* kOrganisations[] = {"ООО Ромашка", "ИП Иванов И. И.", "АО Берёзка", "ООО \"Ёлка\" & Ко"};
  static const char* kModels[] = {"ШТРИХ-М-01Ф", "ШТРИХ-ЛАЙТ-01Ф", "ШТРИХ-М-02Ф"};
  const report::Day today = report::ParseDate("2025-06-10").value();
  util::json::Value v = util::json::Value::EmptyObject();
  const std::string s = fmt::format("{:010}", serial);
  v.Set("INN", fmt::format("77{:08}", serial % 100000000));
  v.Set("RNM", fmt::format("{:016}", serial * 7919));
  v.Set("address", fmt::format("г. Москва, ул. Тверская, д. {}", serial % 200 + 1));
  v.Set("attribute_excise", variant % 2 == 0);
  v.Set("attribute_marked", true);
  v.Set("bootVersion", "2023-01-10");
  const std::string seen = report::FormatDate(today - variant % 20) + " 10:00:00";
  v.Set("current_time", seen);
  v.Set("dateTime_end", report::FormatDate(today - 30 + (serial * 37) % 900) + " 00:00:00");
  v.Set("datetime_reg", "2024-03-05 14:07:09");
  v.Set("ffdVersion", "120");
  v.Set("fnExecution", "fn-2");
  v.Set("fn_serial", fmt::format("99990789{:08}", serial % 100000000));
  v.Set("hostname", host);
  v.Set("installed_driver", "5.17.0.1000");
  v.Set("licenses", fmt::format("Подписка до {} квартала {} года", serial % 4 + 1, 2025 + serial % 3));
  v.Set("modelName", kModels[serial % 3]);
  v.Set("ofdName", "ООО Такском");
  v.Set("organizationName", kOrganisations[serial % 4]);
  v.Set("serialNumber", s);
  v.Set("v_time", seen);
  return util::json::Marshal(v).value;
}

void MakeFleet(const fs::path& root, long records, long folders) {
  long serial = 1;
  for (long f = 0; f < folders; ++f) {
    const std::string host = fmt::format("WS-{:05}", f);
    const fs::path date = root / host / "date";
    fs::create_directories(date);
    const long here = records / folders + (f < records % folders ? 1 : 0);
    for (long i = 0; i < here; ++i, ++serial) {
      // one record in 50: a register that also was on the previous workstation
      const long s = (serial % 50 == 0 && f > 0) ? serial - here : serial;
      (void)platform::WriteFile((date / fmt::format("{:010}.json", s)).string(), Record(s, host, static_cast<int>(i)));
    }
  }
}

// Walks the tree and reads every record file whole: the least any report must do.
double PlainLoop(const std::string& root, long* files) {
  const auto start = Clock::now();
  size_t bytes = 0;
  *files = 0;
  platform::WalkTree(
      root,
      [&](const std::string& path, std::string_view name) {
        if (!report::IsRecordName(name)) return;
        bytes += platform::ReadFile(path).value.size();
        ++*files;
      },
      [](const std::string&, const util::Error&) {});
  return Seconds(Clock::now() - start);
}

// The load averages over 1, 5 and 15 minutes: the figures depend on what else runs.
std::string LoadAverage() {
  const auto text = platform::ReadFile("/proc/loadavg");
  if (!text.ok()) return "?";
  std::istringstream in(text.value);
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

ChildRun RunReport(const std::string& report, const std::vector<std::string>& dirs, const std::string& out) {
  // the report alone: the history has a bench of its own (history_bench.py)
  std::vector<std::string> args = {report, "--today", "2025-06-10", "--out", out, "--no-history"};
  args.insert(args.end(), dirs.begin(), dirs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, report.c_str(), &actions, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = Seconds(Clock::now() - start);
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// libxlsxwriter alone, on the one thread it has: the sheet's cells made beforehand (the
// texts as the report shows them, the days as numbers; no formats), then passed to it
// as the report's writer passes them, in its constant-memory mode, and the workbook
// closed (the sheet copied and deflated). The least time registers.xlsx can take after
// the records are read and assessed, whatever the rest of the report does.
void XlsxAlone(const report::Report& made, const fs::path& path, double loop) {
  struct Value {
    std::string text;
    std::optional<int64_t> number;
  };
  const auto& columns = report::Columns();
  std::vector<Value> cells;
  cells.reserve(made.rows.size() * columns.size());
  std::string scratch;
  for (const report::Row& row : made.rows) {
    for (const report::Column& c : columns) {
      const report::Cell cell = c.cell(row, scratch);
      cells.push_back({std::string(cell.text),
                       c.kind == report::ColumnKind::kNumber ? cell.number : std::optional<int64_t>{}});
    }
  }
  const auto start = Clock::now();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = book ? workbook_add_worksheet(book, "ККТ") : nullptr;
  if (!sheet) {
    if (book) workbook_close(book);
    std::printf("libxlsxwriter alone: the workbook could not be made\n");
    return;
  }
  size_t i = 0;
  for (lxw_row_t r = 0; r < made.rows.size(); ++r) {
    for (lxw_col_t c = 0; c < columns.size(); ++c, ++i) {
      if (cells[i].number) {
        worksheet_write_number(sheet, r, c, static_cast<double>(*cells[i].number), nullptr);
      } else {
        worksheet_write_string(sheet, r, c, cells[i].text.c_str(), nullptr);
      }
    }
  }
  const double passed = Seconds(Clock::now() - start);
  const lxw_error closed = workbook_close(book);
  const double whole = Seconds(Clock::now() - start);
  std::printf("libxlsxwriter alone, one thread (%zu cells made beforehand): cells %.3f s, closing (the sheet copied "
              "and deflated) %.3f s, whole %.3f s = %.2f x the plain loop%s\n",
              cells.size(), passed, whole - passed, whole, whole / loop,
              closed == LXW_NO_ERROR ? "" : " (closing failed)");
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string report, dir;
  long records = 100000, folders = 10000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--report") report = argv[i + 1];
    else if (a == "--records") records = std::atol(argv[i + 1]);
    else if (a == "--folders") folders = std::atol(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
    else return std::fprintf(stderr, "report_bench: unknown option %s\n", a.c_str()), 2;
  }
  if (report.empty() || records < 4 || folders < 4 || folders > records || runs < 1) {
    std::fprintf(stderr, "usage: report_bench --report PATH [--records N] [--folders N] [--runs N] [--dir DIR]\n");
    return 2;
  }
  const bool own = dir.empty();
  const fs::path root = own ? fs::temp_directory_path() / fmt::format("report-bench-{}", ::getpid()) : fs::path(dir);
  const fs::path fleet = root / "fleet", out = root / "out";
  auto started = Clock::now();
  if (!fs::exists(fleet)) MakeFleet(fleet, records, folders);
  std::printf("fleet: %ld records in %ld workstation folders (%s), made in %.1f s\n", records, folders,
              fleet.c_str(), Seconds(Clock::now() - started));

  long files = 0;
  PlainLoop(fleet.string(), &files);  // the files into the page cache for both
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::vector<double> plain, whole;
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    plain.push_back(PlainLoop(fleet.string(), &files));
    const ChildRun run = RunReport(report, {fleet.string()}, out.string());
    if (run.status != 0) return std::fprintf(stderr, "report_bench: the report ended with %d\n", run.status), 1;
    whole.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);
  }
  std::printf("load average after:  %s\n", LoadAverage().c_str());
  std::sort(plain.begin(), plain.end());
  std::sort(whole.begin(), whole.end());
  std::printf("plain read loop (walk, read %ld files):   %.3f s (median of %d; %.3f-%.3f)\n", files, plain[runs / 2],
              runs, plain.front(), plain.back());
  std::printf("whole report (read, six files written):   %.3f s (median of %d; %.3f-%.3f)\n", whole[runs / 2], runs,
              whole.front(), whole.back());
  std::printf("report / plain loop: %.2f (bound 2.00)\n", whole[runs / 2] / plain[runs / 2]);
  std::printf("report peak resident memory: %.0f MB (bound 300 MB)\n", static_cast<double>(peak) / 1024);
  for (const auto& o : fs::directory_iterator(out)) {
    std::printf("  %-16s %8.1f MB\n", o.path().filename().c_str(), static_cast<double>(fs::file_size(o)) / 1e6);
  }

  // the steps one by one, in this process: where the time goes
  {
    const report::Day today = report::ParseDate("2025-06-10").value();
    auto step = Clock::now();
    report::Scan scan = report::ScanDirectories({fleet.string()}, today, report::ReadingThreads());
    const double read = Seconds(Clock::now() - step);
    step = Clock::now();
    const report::Report made = report::MakeReport(std::move(scan), today, report::Limits{});
    const double assess = Seconds(Clock::now() - step);
    std::vector<report::OutputTime> times;
    step = Clock::now();
    const util::Error err = report::WriteReport(made, (root / "steps").string(), &times);
    const double written = Seconds(Clock::now() - step);
    if (err) return std::fprintf(stderr, "report_bench: %s\n", err.message().c_str()), 1;
    std::printf("the steps (one run in this process): reading %.3f s, assessing %.3f s, writing %.3f s (the files "
                "at once, each from the start of writing until it is on disk):\n",
                read, assess, written);
    for (const report::OutputTime& t : times) {
      std::printf("  %-16s %6.3f s (%3.0f %% of the whole)\n", t.name.c_str(), t.seconds,
                  100 * t.seconds / (read + assess + written));
    }
    XlsxAlone(made, root / "alone.xlsx", plain[runs / 2]);  // the median
  }

  // growth: the same report over a quarter, a half and all of the folders
  std::vector<fs::path> hosts;
  for (const auto& e : fs::directory_iterator(fleet)) hosts.push_back(e.path());
  std::sort(hosts.begin(), hosts.end());
  std::printf("growth (one run each):\n");
  for (const size_t part : {hosts.size() / 4, hosts.size() / 2, hosts.size()}) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < part; ++i) dirs.push_back(hosts[i].string());
    long n = 0;
    for (const auto& d : dirs) {
      long k = 0;
      PlainLoop(d, &k);
      n += k;
    }
    const ChildRun run = RunReport(report, dirs, out.string());
    std::printf("  %7ld records: %.3f s, %.2f us per record, peak %.0f MB\n", n, run.seconds, run.seconds / n * 1e6,
                static_cast<double>(run.peak_kib) / 1024);
  }
  if (own) fs::remove_all(root);
  return 0;
}
