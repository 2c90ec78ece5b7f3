#include "report/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/util/text.h"

namespace report {
namespace {

// How many registers the line names before "и ещё N".
constexpr size_t kNamed = 5;
// What the parts of the text may take, in bytes.
constexpr size_t kMostText = 1000;
constexpr size_t kMostReason = 240;    // a directory's reason
constexpr size_t kMostRegister = 160;  // one register with its reasons
constexpr size_t kMostName = 40;       // a serial number or a workstation's name
// Between the parts of the text: "—" rather than ";", which Nagios turns into ":".
constexpr std::string_view kBetween = " — ";

// A text on the one line: valid UTF-8, no line breaks or other control characters, no
// "|" (which would start the performance data) and no ";" (which Nagios takes for a
// separator of its own); at most `most` bytes, cut between characters with "…".
std::string OneLine(std::string_view text, size_t most) {
  std::string out;
  for (size_t pos = 0; pos < text.size() && out.size() <= most;) {
    const size_t at = pos;
    const auto c = util::DecodeUtf8(text, pos);
    if (!c) {
      out += "\uFFFD";
    } else if (*c < 0x20 || *c == 0x7F || *c == 0x85 || *c == 0x2028 || *c == 0x2029) {
      out += ' ';
    } else if (*c == '|') {
      out += '/';
    } else if (*c == ';') {
      out += ',';
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  if (out.size() <= most) return out;
  constexpr std::string_view kCut = "…";
  size_t cut = most - kCut.size();
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out.resize(cut);
  out += kCut;
  return out;
}

// The reasons of a register, joined with ", ".
std::string Reasons(const Assessment& a) {
  std::string out;
  for (const std::string& r : a.reasons) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

}  // namespace

CheckResult Check(const Report& report) {
  const size_t critical = report.Count(Status::kCritical), warning = report.Count(Status::kWarning);
  size_t expired = 0, stale = 0, fn_end_unknown = 0, time_unknown = 0, future = 0, licences = 0, several = 0,
         copies = 0;
  for (const Row& row : report.rows) {
    const Assessment& a = row.assessment;
    if (a.fn_days_left && *a.fn_days_left < 0) ++expired;
    if (a.data_age_days && *a.data_age_days > report.limits.stale_days) ++stale;
    fn_end_unknown += a.fn_end_unknown ? 1 : 0;
    time_unknown += a.time_unknown ? 1 : 0;
    future += a.time_in_future ? 1 : 0;
    licences += a.licences_unrecognised ? 1 : 0;
    several += row.reg->hosts.size() > 1 ? 1 : 0;
    copies += row.reg->same_time_copies ? 1 : 0;
  }
  // 'label'=value;warn;crit;min: the thresholds where a status rule gives one, in the
  // plugins' range syntax ("0": anything above 0 raises the status)
  const std::string perf = fmt::format(
      " | registers={};;;0 critical={};;0;0 warning={};0;;0 fn_expired={};;0;0 stale={};0;;0 fn_end_unknown={};0;;0 "
      "time_unknown={};0;;0 time_in_future={};0;;0 licences_unrecognised={};;;0 several_hosts={};0;;0 "
      "same_time_copies={};0;;0 problems={};0;;0 vanished={};;;0",
      report.rows.size(), critical, warning, expired, stale, fn_end_unknown, time_unknown, future, licences, several,
      copies, report.problems.size(), report.history.vanished.size());

  std::string counts = fmt::format("ККТ: {}", report.rows.size());
  if (critical > 0) counts += fmt::format(", критично: {}", critical);
  if (warning > 0) counts += fmt::format(", внимание: {}", warning);
  if (!report.problems.empty()) counts += fmt::format(", проблем с файлами: {}", report.problems.size());

  // the directories that could not be read: those given first, then those inside
  std::vector<const Problem*> dirs;
  for (ProblemKind kind : {ProblemKind::kRootUnreadable, ProblemKind::kDirectoryUnreadable}) {
    for (const Problem& p : report.problems) {
      if (p.kind == kind) dirs.push_back(&p);
    }
  }
  std::string unread;
  if (!dirs.empty()) {
    unread = OneLine(dirs[0]->reason, kMostReason);
    if (dirs.size() > 1) unread += fmt::format(" (и ещё каталогов: {})", dirs.size() - 1);
  }
  const bool root_unreadable = report.CountProblems(ProblemKind::kRootUnreadable) > 0;

  CheckResult result;
  std::string head;
  if (critical > 0) {
    result.status = 2;
    head = "CRITICAL - " + counts;
    if (!unread.empty()) head += std::string(kBetween) + unread;
  } else if (root_unreadable) {
    result.status = 3;
    head = "UNKNOWN - " + unread + std::string(kBetween) + counts;
  } else if (report.records == 0) {
    result.status = 3;
    head = "UNKNOWN - не найдено ни одной записи ККТ" + std::string(kBetween) + counts;
    if (!unread.empty()) head += std::string(kBetween) + unread;
  } else if (warning > 0 || !report.problems.empty()) {
    result.status = 1;
    head = "WARNING - " + counts;
    if (!unread.empty()) head += std::string(kBetween) + unread;
  } else {
    head = "OK - " + counts + ", все в норме";
  }

  // the most urgent registers, as many as the room allows
  const size_t urgent = critical + warning;
  size_t named = 0;
  for (const Row& row : report.rows) {
    if (row.assessment.status == Status::kOk || named == kNamed) break;  // rows run from the most urgent
    const Record& rec = row.reg->current();
    std::string part = OneLine(rec.text(kSerial), kMostName);
    if (!rec.text(kHostname).empty()) part += " (" + OneLine(rec.text(kHostname), kMostName) + ")";
    part = OneLine(part + ": " + Reasons(row.assessment), kMostRegister);
    const std::string rest = fmt::format("{}и ещё {}", kBetween, urgent);  // the longest the rest can take
    if (head.size() + kBetween.size() + part.size() + rest.size() > kMostText) break;
    head += std::string(kBetween) + part;
    ++named;
  }
  if (named < urgent) head += fmt::format("{}и ещё {}", kBetween, urgent - named);
  // the registers that had a record at the last run and have none now
  if (!report.history.vanished.empty()) {
    std::string gone = fmt::format("пропали с прошлого запуска: {}", report.history.vanished.size());
    std::string names;
    for (const Event& e : report.history.vanished) {
      std::string name = OneLine(e.serial, kMostName);
      if (!e.hostname.empty()) name += " (" + OneLine(e.hostname, kMostName) + ")";
      if (names.size() + name.size() + 2 > kMostReason) {
        names += ", …";
        break;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    // after the urgent registers, in the room they leave (the count is in the data anyway)
    const size_t room = kMostText - std::min(kMostText, head.size() + kBetween.size());
    if (room >= gone.size() + 8) {
      head += std::string(kBetween) + OneLine(gone + " (" + names + ")", std::min(room, kMostReason + 40));
    }
  }

  result.line = head + perf;
  return result;
}

CheckResult CheckFailure(std::string_view message) {
  return {3, "UNKNOWN - " + OneLine(message, kMostText - 10)};
}

}  // namespace report
