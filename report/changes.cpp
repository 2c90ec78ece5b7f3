/*
 * Turns the rows of a report into events by comparing each register with what is known of it.
 * DetectChanges compares digests first and skips a row whose digest matches; for the others it
 * builds the state with StateOf and lets RegisterEvents compare it field by field. Known registers
 * that are absent from the report go through RegisterEvents with no current state. The two
 * StateHash overloads must feed the same texts in the same order, or unchanged registers would be
 * taken for changed ones.
 */
#include "report/changes.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "pkg/util/text.h"

namespace report {
namespace {

// Both fields form one value, so a change of either or of both gives a single event. The blank is
// added only between two filled fields.
std::string Owner(const RegisterState& s) {
  if (s.organization.empty()) return s.inn;
  if (s.inn.empty()) return s.organization;
  return s.inn + " " + s.organization;
}

}  // namespace

RegisterState StateOf(const Row& row, const Limits& limits) {
  const Record& r = row.reg->current();
  const Assessment& a = row.assessment;
  RegisterState s;
  s.hostname = r.text(kHostname);
  s.path = r.path;
  s.model = r.text(kModel);
  s.rnm = r.text(kRnm);
  s.inn = r.text(kInn);
  s.organization = r.text(kOrganization);
  s.address = r.text(kAddress);
  s.ofd = r.text(kOfd);
  s.fn_serial = r.text(kFnSerial);
  // A date that reads is written in one format, so the same date spelled otherwise is no change.
  s.fn_end = a.fn_end ? FormatDate(*a.fn_end) : std::string(r.text(kFnEnd));
  s.licences = r.text(kLicences);
  s.ffd = r.text(kFfd);
  s.firmware = r.text(kFirmware);
  s.current_time = r.text(kCurrentTime);
  s.status = a.status;
  // Strictly more than the limit: data exactly stale_days old is not stale, nor is data of unknown
  // age.
  s.stale = a.data_age_days && *a.data_age_days > limits.stale_days;
  return s;
}

namespace {

// Eight bytes at a time: a multiply and a shift per word, the length first.
class Digest {
 public:
  // The length keeps neighbouring texts apart: "ab", "c" and "a", "bc" join to the same bytes but
  // differ in their lengths. A text of 11 bytes gives three words: the length, the first 8 bytes,
  // and the last 3 filled up with zeros.
  void Add(std::string_view text) {
    Word(text.size());
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      uint64_t w;
      // Copied because the text need not be aligned for a 64-bit read. The word takes the
      // machine's byte order, so the digest depends on it too.
      std::memcpy(&w, text.data() + at, 8);
      Word(w);
    }
    uint64_t rest = 0;
    std::memcpy(&rest, text.data() + at, text.size() - at);
    Word(rest);
  }
  // 0 means "not known" in KnownRegister::hash, so a digest that comes out as 0 is given as 1.
  uint64_t value() const { return h_ == 0 ? 1 : h_; }

 private:
  // A multiplication carries only towards the high bits; the shift folds the high half back into
  // the low one before the next word.
  void Word(uint64_t w) {
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 32;
  }
  uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace

// A field added here must be added at the same place in the overload for rows, and the other way
// round.
uint64_t StateHash(const RegisterState& s) {
  Digest d;
  for (std::string_view t : {std::string_view(s.hostname), std::string_view(s.path), std::string_view(s.model),
                             std::string_view(s.rnm), std::string_view(s.inn), std::string_view(s.organization),
                             std::string_view(s.address), std::string_view(s.ofd), std::string_view(s.fn_serial),
                             std::string_view(s.fn_end), std::string_view(s.licences), std::string_view(s.ffd),
                             std::string_view(s.firmware), StatusName(s.status),
                             std::string_view(s.stale ? "1" : "0")}) {
    d.Add(t);
  }
  return d.value();
}

uint64_t StateHash(const Row& row, const Limits& limits) {
  const Record& r = row.reg->current();
  const Assessment& a = row.assessment;
  // Kept in a local of its own because the list below holds only a view of it.
  const std::string fn_end = a.fn_end ? FormatDate(*a.fn_end) : std::string();
  const bool stale = a.data_age_days && *a.data_age_days > limits.stale_days;
  Digest d;
  for (std::string_view t : {r.text(kHostname), std::string_view(r.path), r.text(kModel), r.text(kRnm), r.text(kInn),
                             r.text(kOrganization), r.text(kAddress), r.text(kOfd), r.text(kFnSerial),
                             a.fn_end ? std::string_view(fn_end) : r.text(kFnEnd), r.text(kLicences), r.text(kFfd),
                             r.text(kFirmware), StatusName(a.status),
                             std::string_view(stale ? "1" : "0")}) {
    d.Add(t);
  }
  return d.value();
}

void RegisterEvents(const std::string& serial, const KnownRegister* before, const RegisterState* now, Day day,
                    std::vector<Event>& out) {
  auto add = [&](EventKind kind, const std::string& host, std::string old_value, std::string new_value) {
    out.push_back(Event{day, kind, serial, host, std::move(old_value), std::move(new_value)});
  };
  if (!now) {
    // Told once, when the record disappears; a register already gone gives nothing. The host is
    // the last one known, or empty where the state was not read.
    if (before && !before->gone) {
      const std::string host = before->state ? before->state->hostname : "";
      add(EventKind::kGone, host, host, "");
    }
    return;
  }
  const std::string& host = now->hostname;
  if (!before) {
    add(EventKind::kNew, host, "", host);
    return;
  }
  // Without a state the comparison runs against empty fields, and each filled one looks like a
  // change. A caller that wants true old values must have read the state first.
  static const RegisterState kUnread;
  const RegisterState& was = before->state ? *before->state : kUnread;
  auto text = [&](EventKind kind, const std::string& a, const std::string& b) {
    if (a != b) add(kind, host, a, b);
  };
  // a new FN brings its own end date: only the serial number's change is told
  if (was.fn_serial != now->fn_serial) {
    add(EventKind::kFnReplaced, host, was.fn_serial, now->fn_serial);
  } else {
    text(EventKind::kFnEndChanged, was.fn_end, now->fn_end);
  }
  text(EventKind::kReregistered, was.rnm, now->rnm);
  text(EventKind::kOwnerChanged, Owner(was), Owner(*now));
  text(EventKind::kAddressChanged, was.address, now->address);
  text(EventKind::kOfdChanged, was.ofd, now->ofd);
  text(EventKind::kFirmwareChanged, was.firmware, now->firmware);
  text(EventKind::kFfdChanged, was.ffd, now->ffd);
  text(EventKind::kLicencesChanged, was.licences, now->licences);
  // the report tells workstations apart without regard to letter case
  if (util::FoldCaseCyrillic(was.hostname) != util::FoldCaseCyrillic(now->hostname)) {
    add(EventKind::kMoved, host, was.hostname, host);
  }
  if (was.status != now->status) {
    add(EventKind::kStatusChanged, host, std::string(StatusName(was.status)), std::string(StatusName(now->status)));
  }
  if (!was.stale && now->stale) add(EventKind::kStale, host, was.current_time, now->current_time);
  if (was.stale && !now->stale) add(EventKind::kFresh, host, was.current_time, now->current_time);
  // The differences from the state before it went are told as well; this event is added to them.
  if (before->gone) add(EventKind::kBack, host, "", host);
}

std::vector<Event> DetectChanges(const std::unordered_map<std::string, KnownRegister>& known,
                                 const Report& report, const std::vector<uint64_t>* hashes) {
  std::vector<Event> events;
  std::unordered_set<std::string_view> seen;
  seen.reserve(report.rows.size());
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const Row& row = report.rows[i];
    const std::string serial(row.reg->current().text(kSerial));
    // The view is taken from the record, not from the local serial, which ends with this pass of
    // the loop.
    seen.insert(row.reg->current().text(kSerial));
    const auto it = known.find(serial);
    // A register that was gone never takes this shortcut, even with an equal digest, since its
    // return must give kBack. The given hashes are indexed by row without a check, so there must
    // be one for each.
    if (it != known.end() && !it->second.gone && it->second.hash == (hashes ? (*hashes)[i] : StateHash(row, report.limits))) {
      continue;
    }
    const RegisterState now = StateOf(row, report.limits);
    RegisterEvents(serial, it == known.end() ? nullptr : &it->second, &now, report.today, events);
  }
  for (const auto& [serial, k] : known) {
    if (!k.gone && !seen.count(serial)) RegisterEvents(serial, &k, nullptr, report.today, events);
  }
  // The known map has no fixed order, so the sort settles it. Serial numbers compare as text: "10"
  // comes before "9".
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.serial != b.serial) return a.serial < b.serial;
    return a.kind < b.kind;
  });
  return events;
}

}  // namespace report
