// The fleet's history on the page (html.h), read from Report::history alone: the section
// "Изменения" (#changes) with a chart of the registers per status at each run of the
// last 365 days and a table of the events of the last 90 days, and what the register
// table carries so that each row's detail line shows that register's own history. All
// of it is Html (html_text.h): every text of the history is escaped.
//
// The events table (#changes-table) is marked data-filtered: the page's filters apply
// to it as to the register table. An event of a register that has a row on the page
// carries that row's number in the report's order (data-row), its status and "several"
// classes, and its organisation; an event of a register without a row (gone) has none of
// them and shows while no status is chosen.
#pragma once

#include <string>
#include <string_view>

#include "report/html_text.h"
#include "report/report.h"

namespace report {

// The register table's marks for the rows' history. The table says on which day most of
// its registers were first seen (data-seen); a row carries only what differs from that
// (its own data-seen, "" when the history does not know the register) and the day of its
// last change (data-changed), so that a fleet where little changes gets next to no
// markup per row. Nothing at all when no history is kept.
class HistoryMarks {
 public:
  // REQUIRES: `history` outlives this object.
  explicit HistoryMarks(const History& history);

  // The attributes for the table's start tag, each after a blank; none without history.
  const Html& table_attributes() const { return table_; }
  // Appends the attributes of the row of the register with this serial number, each
  // after a blank; nothing when it has nothing of its own.
  void AppendRowAttributes(std::string_view serial, Html& out) const;

 private:
  const History* history_;
  Day common_seen_ = 0;
  Html table_;
};

// The link to the section for the line of links under the summary, with the separator
// before it: " · <a href="#changes">...</a>".
Html HistoryJumpLink(const History& history);

// The section: its heading, then either the chart and the events (a note when there are
// none) or why there is no history (History::note, or "история не ведётся").
void WriteHistory(const Report& report, HtmlSink& out);

}  // namespace report
