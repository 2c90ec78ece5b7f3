#include "report/check.h"

#include <fmt/format.h>

#include <algorithm>

#include "report/columns.h"

namespace report {
namespace {

// How many registers the line names before "и ещё N".
constexpr size_t kNamed = 5;

// A text from a record on the one line: no line breaks or other control characters,
// and no "|", which would start the performance data.
std::string OneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F ? ' ' : c == '|' ? '/' : c;
  }
  return out;
}

}  // namespace

CheckResult Check(const Report& report) {
  const size_t critical = report.Count(Status::kCritical), warning = report.Count(Status::kWarning);
  size_t expired = 0, stale = 0;
  for (const Row& row : report.rows) {
    const Assessment& a = row.assessment;
    if (a.fn_days_left && *a.fn_days_left < 0) ++expired;
    if (a.data_age_days && *a.data_age_days > report.limits.stale_days) ++stale;
  }
  const std::string perf = fmt::format(" | registers={} critical={} warning={} fn_expired={} stale={} problems={}",
                                       report.rows.size(), critical, warning, expired, stale, report.problems.size());
  std::string counts = fmt::format("ККТ: {}", report.rows.size());
  if (critical > 0) counts += fmt::format(", критично: {}", critical);
  if (warning > 0) counts += fmt::format(", внимание: {}", warning);
  if (!report.problems.empty()) counts += fmt::format(", проблем с файлами: {}", report.problems.size());

  CheckResult result;
  std::string head;
  if (report.unreadable_directory) {
    result.status = 3;
    const auto first = std::find_if(report.problems.begin(), report.problems.end(), [](const Problem& p) {
      return p.reason.rfind("не удалось прочитать каталог", 0) == 0;
    });
    head = "UNKNOWN - " + OneLine(first != report.problems.end() ? first->reason : "не удалось прочитать каталог");
    head += "; " + counts;
  } else if (report.records == 0) {
    result.status = 3;
    head = "UNKNOWN - не найдено ни одной записи ККТ; " + counts;
  } else if (critical > 0) {
    result.status = 2;
    head = "CRITICAL - " + counts;
  } else if (warning > 0 || !report.problems.empty()) {
    result.status = 1;
    head = "WARNING - " + counts;
  } else {
    head = "OK - " + counts + ", все в норме";
  }
  size_t named = 0;
  for (const Row& row : report.rows) {
    if (row.assessment.status == Status::kOk) break;  // rows run from the most urgent
    if (named == kNamed) {
      head += fmt::format("; и ещё {}", critical + warning - named);
      break;
    }
    const Record& rec = row.reg->current();
    head += fmt::format("; {}", OneLine(rec.text(kSerial)));
    if (!rec.text(kHostname).empty()) head += fmt::format(" ({})", OneLine(rec.text(kHostname)));
    head += ": " + OneLine(ReasonsText(row.assessment));
    ++named;
  }
  result.line = head + perf;
  return result;
}

CheckResult CheckFailure(std::string_view message) {
  return {3, "UNKNOWN - " + OneLine(message)};
}

}  // namespace report
