// index.html: the report as one self-contained page in Russian. It loads nothing: its
// style and script are inline, and a Content-Security-Policy lets exactly those two
// blocks run (by their SHA-256 digests) and forbids every request, so that even a text
// that slipped through escaping could neither run nor load anything. Every text that
// comes from a record or a path is escaped for where it stands. Without script the
// table reads in the report's order; with it, a click on a column header sorts by that
// column and a filter field hides the rows that do not contain the typed text.
#pragma once

#include <string>
#include <string_view>

#include "report/output.h"
#include "report/report.h"

namespace report {

// The text escaped for element content and for a quoted attribute value: &, <, >, "
// and ' as character references; control characters other than tab, line feed and
// carriage return, and bytes that are not UTF-8, as U+FFFD.
std::string EscapeHtml(std::string_view text);

// The page's inline style and script, and the policy that names them.
std::string_view PageStyle();
std::string_view PageScript();
std::string ContentSecurityPolicy();

void WriteHtml(const Report& report, Sink& out);

}  // namespace report
