/*
 * Turns a register's state and record texts into forms for monitoring systems, through free
 * functions that share no state.
 */
#include "report/monitoring.h"

#include "pkg/util/text.h"

namespace report {

int StatusCode(Status status) {
  switch (status) {
    case Status::kCritical: return 2;
    case Status::kWarning: return 1;
    case Status::kOk: return 0;
  }
  return 0;
}

bool DatesUnknown(const Assessment& a) { return a.fn_end_unknown || a.time_unknown || a.time_in_future; }

std::string MachineText(std::string_view text, size_t max) {
  std::string out;
  out.reserve(text.size() < max * 2 ? text.size() : max * 2);
  size_t count = 0;
  // DecodeUtf8 moves pos on; count goes up once per code point or bad byte, so `max` limits
  // characters, not bytes.
  for (size_t pos = 0; pos < text.size() && count < max; ++count) {
    const auto c = util::DecodeUtf8(text, pos);
    if (!c) {
      util::AppendUtf8(out, 0xFFFD);
    } else if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      out += ' ';
    } else {
      util::AppendUtf8(out, *c);
    }
  }
  return out;
}

}  // namespace report
