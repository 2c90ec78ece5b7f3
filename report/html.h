// index.html: the report as one self-contained page in Russian. It loads nothing: its
// style and script are inline, and a Content-Security-Policy lets exactly those two
// blocks run (by their SHA-256 digests) and forbids every request, so that even a text
// that slipped through escaping could neither run nor load anything. The page is written
// as Html (html_text.h): every text is escaped unless it is the program's own markup.
//
// Without script the page shows every column and the table reads in the report's order;
// the summary's links jump to the first register of their kind. With it: the columns
// marked PagePlace::kDetail move into a detail line that each row opens (a choice of
// columns brings any of them back), a click on a column header sorts by that column,
// filters by status, organisation and workstation and a text filter (letter case and
// ё/е do not count) hide the other rows, and the summary's links show their registers.
// Below the table, the fleet's history (html_history.h): its events, filtered with the
// table, and a chart of the runs; each row's detail line shows that register's history.
// The page's data is its tables: the script reads them. The charts are inline SVG
// (html_chart.h) and shrink with the window; a print style gives A4 landscape without
// the controls.
#pragma once

#include <string>
#include <string_view>

#include "report/output.h"
#include "report/report.h"

namespace report {

// The page's inline style and script, and the policy that names them.
std::string_view PageStyle();
std::string_view PageScript();
std::string ContentSecurityPolicy();

void WriteHtml(const Report& report, Sink& out);

}  // namespace report
