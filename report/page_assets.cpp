// The page's inline style and script. Both are fixed texts for a build (the style's
// column rules follow Columns()): the page's data is in its table, which the script
// reads, so the policy can name both blocks by their digests.
#include <fmt/format.h>

#include "pkg/util/sha256.h"
#include "report/columns.h"
#include "report/html.h"

namespace report {
namespace {

// The [hidden] rule needs its !important: .controls sets display: flex, which would otherwise show
// the controls in spite of a hidden attribute. Some rules lean on selector weight: td:first-child
// forbids wrapping, and the heavier tr.more > td allows it again, since a detail line's one cell
// is a first child too. The sort arrows and the opener's triangle are generated content, not text,
// so the script's sorting, filtering and column labels, which read textContent, do not see them.
// Escapes such as \25B2 are CSS's own; the raw string passes them through.
constexpr std::string_view kStyle = R"css(
[hidden] { display: none !important; }
body { font: 14px/1.4 system-ui, "Segoe UI", Arial, sans-serif; margin: 1.5em; color: #1d1d1f; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.2em; margin: 1.6em 0 .5em; }
.meta { color: #555; margin: 0 0 1em; }
.summary { display: flex; flex-wrap: wrap; gap: .8em; list-style: none; padding: 0; margin: 0 0 .8em; }
.summary li { border: 1px solid #ccc; border-radius: 6px; min-width: 8em; }
.summary li > * { display: block; padding: .5em 1em; color: inherit; text-decoration: none; }
.summary a:hover, .summary a:focus { background: rgba(0, 0, 0, .06); }
.summary b { display: block; font-size: 1.6em; }
.summary .critical { border-color: #c62828; background: #fdecea; }
.summary .warning { border-color: #ef8f00; background: #fff4e0; }
.jump { margin: 0; }
.charts { display: flex; flex-wrap: wrap; gap: 2em; }
.charts figure { margin: 0; min-width: 0; max-width: 100%; }
.chart { display: block; max-width: 100%; height: auto; }
.chart .bar { fill: #5b8def; }
.chart .bar.expired { fill: #c62828; }
.chart text { font-size: 11px; fill: #333; text-anchor: middle; }
.chart .axis { stroke: #999; }
.note { color: #555; font-size: .9em; }
.controls { display: flex; flex-wrap: wrap; gap: .5em 1em; align-items: center; margin: 0 0 .6em; }
.controls input, .controls select { font: inherit; padding: .3em .5em; max-width: 100%; }
.controls select { max-width: 18em; }
#filter { width: 22em; }
.choice[open] { flex-basis: 100%; }
.choice summary { cursor: pointer; }
.choice div { display: flex; flex-wrap: wrap; gap: .2em 1.2em; padding: .4em 0; }
.shown { color: #555; }
table { border-collapse: collapse; font-size: 13px; }
th, td { border: 1px solid #ddd; padding: .3em .5em; text-align: left; vertical-align: top; overflow-wrap: break-word; }
td.long, tr.more dd { overflow-wrap: anywhere; }
#registers { width: 100%; }
#registers th.wide { width: 22%; min-width: 15em; }
thead th { background: #f2f2f2; position: sticky; top: 0; cursor: pointer; user-select: none; }
thead th[aria-sort="ascending"]::after { content: " \25B2"; }
thead th[aria-sort="descending"]::after { content: " \25BC"; }
#registers tr.critical td:first-child { background: #fdecea; color: #8e0000; font-weight: bold; }
#registers tr.warning td:first-child { background: #fff4e0; color: #7a4a00; font-weight: bold; }
#registers tr.ok td:first-child { color: #1b5e20; }
td:first-child { white-space: nowrap; }
table.problems td { white-space: normal; overflow-wrap: anywhere; }  /* long paths */
button.open { font: inherit; color: inherit; background: none; border: 0; padding: 0 .3em 0 0; cursor: pointer; }
button.open::before { content: "\25B8"; }
button.open[aria-expanded="true"]::before { content: "\25BE"; }
tr.more > td { background: #f7f7f7; white-space: normal; font-weight: normal; color: inherit; }
tr.more dl { display: flex; flex-wrap: wrap; gap: .2em 1.6em; margin: 0; }
tr.more dl div { display: flex; gap: .4em; min-width: 0; }
tr.more dt { color: #555; }
tr.more dd { margin: 0; }
tr.more .history p, tr.more .history ul { margin: .4em 0; }
tr.more .history ul { padding-left: 1.4em; overflow-wrap: anywhere; }
figure.runs { margin: 0 0 1em; max-width: 100%; }
.chart .label { font-size: 12px; text-anchor: start; }
.chart .line { fill: none; stroke-width: 1.5; }
.chart .tick { stroke: #999; }
.chart .critical .line { stroke: #c62828; }
.chart .critical .dot, .chart .critical .label { fill: #c62828; }
.chart .warning .line { stroke: #ef8f00; }
.chart .warning .dot, .chart .warning .label { fill: #9a5c00; }
.chart .ok .line { stroke: #2e7d32; }
.chart .ok .dot, .chart .ok .label { fill: #2e7d32; }
#changes-table { width: 100%; }
#changes-table thead th { cursor: auto; }
#changes-table td:nth-child(3) { white-space: nowrap; }
#changes-table td:nth-child(n+4) { overflow-wrap: anywhere; }
@media (max-width: 60em) {
  body { margin: .8em; }
  .wrap { overflow-x: auto; }
}
@media print {
  @page { size: A4 landscape; margin: 10mm; }
  body { margin: 0; font-size: 10pt; }
  .summary li, #registers tr.critical td:first-child, #registers tr.warning td:first-child {
    -webkit-print-color-adjust: exact; print-color-adjust: exact;
  }
  .controls, .jump, button.open { display: none !important; }
  .summary li { min-width: 0; }
  .summary li > * { padding: .2em .6em; }
  .charts, figure, tr { break-inside: avoid; }
  h2 { break-after: avoid; }
  table { font-size: 8pt; }
  thead th { position: static; }
  thead th[aria-sort]::after { content: none; }
  th, td { padding: .15em .3em; }
}
)css";

// The rules that depend on the columns: how the cells of each kind look (so that cells
// carry no class), and the classes hide-N by which the script hides column N.
std::string ColumnStyle() {
  // The selectors go by position, so the cells of a register row must stand in the order of
  // Columns(). A column moved there without its cells would hand its alignment and hiding to a
  // neighbour.
  const auto& columns = Columns();
  // Three selector lists filled in one pass; each becomes a single rule below, so the declarations
  // are written once, not per column.
  std::string right, whole, hide;
  // Puts the separator before every selector but the first: "a" and then "b" give "a,\nb". A comma
  // left at the end would make the selector list invalid, and a browser drops the whole rule then,
  // not just the bad part.
  auto add = [](std::string& list, const std::string& selector) {
    list += (list.empty() ? "" : ",\n") + selector;
  };
  // (each selector ends in a tag, so that a browser tries it on cells only)
  for (size_t i = 0; i < columns.size(); ++i) {
    // CSS counts children from 1, hence i + 1: column 0 gets td:nth-child(1). The :not(.more)
    // keeps detail lines out, because their one wide cell is also child 1 and would take on the
    // look of the first column.
    const std::string cell = fmt::format("#registers tr:not(.more) > td:nth-child({})", i + 1);
    if (columns[i].kind == ColumnKind::kNumber) add(right, cell);
    // A number column lands in both lists, right and whole, since its kind is not kText. A text
    // column wraps unless its place is kWhole.
    if (columns[i].kind != ColumnKind::kText || columns[i].place == PagePlace::kWhole) add(whole, cell);
    // For i = 2 this gives table.hide-3 th:nth-child(3) and the matching td selector. The script
    // builds the same class name from its own zero-based index plus 1, so the two must change
    // together. Without :not(.more), hiding column 1 would also hide the open detail lines, whose
    // only cell is child 1.
    add(hide, fmt::format("table.hide-{0} th:nth-child({0}), table.hide-{0} tr:not(.more) > td:nth-child({0})", i + 1));
  }
  std::string style;
  // An empty list is skipped, as a block without a selector is no valid rule. The braces stand
  // single because this is plain concatenation; in the fmt patterns above they would have to be
  // doubled.
  if (!right.empty()) style += right + " { text-align: right; }\n";
  if (!whole.empty()) style += whole + " { white-space: nowrap; }\n";
  // Such a rule does nothing until a table carries its class. The script sets the classes at load
  // for headers marked data-detail, and later from the column checkboxes.
  if (!hide.empty()) style += hide + " { display: none; }\n";
  return style;
}

}  // namespace

// Returns a view of the whole style, fixed and column rules together. The page and
// ContentSecurityPolicy() must both take the style from here: a rule added to the page's block
// elsewhere would change its digest, and the browser would then ignore the entire block.
std::string_view PageStyle() {
  // Built on the first call and kept, so the returned view stays valid after the function ends and
  // later calls give the same bytes. The language makes this initialisation happen once even when
  // threads call together.
  static const std::string style = std::string(kStyle) + ColumnStyle();
  return style;
}

// The script keeps its state in the page: class hide-N on the table is a column's one visibility
// flag, row.more holds a row's open detail line, and row.order its number in the report. Those
// numbers are given at load, before a sort can move rows; taken later, the history's data-row
// numbers would point at other registers. Sorting carries an open detail line along with its row,
// and filtering hides both together. The block must stand after the tables, which it looks up once
// when it runs; without #registers it does nothing. With it, #columns, #filter and #filter-status
// must exist too.
std::string_view PageScript() {
  // The delimiter js is needed because the text holds a parenthesis followed by a quote, as in
  // "(не указано)", which would end a plain raw string. In sorting, empty keys ignore the
  // direction: 5, empty, 2 gives 2, 5, empty on the first click and 5, 2, empty on the second;
  // equal keys keep the order they stood in. An option's value is "=" plus its text, so "=" picks
  // the rows with an empty cell while "" applies no test; slice(1) takes the sign off again. A
  // table without the chosen column passes that test.
  return R"js(
"use strict";
(function () {
  var table = document.getElementById("registers");
  if (!table) return;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var collator = new Intl.Collator("ru", {numeric: true, sensitivity: "base"});
  var sorted = {column: -1, direction: 1};
  var each = function (list, f) { Array.prototype.forEach.call(list, f); };

  // The register rows of a table body: each may be followed by its open detail line
  // (a row of class "more", kept as the register row's property "more").
  function registerRows(tbody) {
    return Array.prototype.filter.call(tbody.rows, function (row) { return !row.classList.contains("more"); });
  }

  // --- columns: those marked data-detail are hidden, and shown in the detail line

  function isHidden(column) { return table.classList.contains("hide-" + (column + 1)); }

  function setHidden(column, hide) {
    table.classList.toggle("hide-" + (column + 1), hide);
    registerRows(body).forEach(function (row) { if (row.more) fillDetail(row); });
  }

  // The events of the history (#changes-table: date, kind, serial number, workstation,
  // organisation, before, after) by the number of their register's row in the report's
  // order (data-row), for the rows' detail lines.
  var changes = document.getElementById("changes-table");
  var eventsOf = {};
  if (changes) {
    each(changes.tBodies[0].rows, function (event) {
      var n = event.getAttribute("data-row");
      if (n !== null) (eventsOf[n] = eventsOf[n] || []).push(event);
    });
  }

  // The pieces of a register's detail line, in order: each takes the register's row and
  // gives an element to show, or null.
  var detailPieces = [
    function hiddenCells(row) {
      var list = document.createElement("dl");
      for (var i = 0; i < heads.length; i++) {
        if (!isHidden(i)) continue;
        var item = document.createElement("div");
        var term = document.createElement("dt");
        var value = document.createElement("dd");
        term.textContent = heads[i].textContent + ":";
        value.textContent = row.cells[i].textContent || "—";
        item.appendChild(term);
        item.appendChild(value);
        list.appendChild(item);
      }
      return list.firstChild ? list : null;
    },
    function history(row) {
      if (!table.hasAttribute("data-seen")) return null;  // no history kept
      var box = document.createElement("div");
      box.className = "history";
      var seen = row.hasAttribute("data-seen") ? row.getAttribute("data-seen") : table.getAttribute("data-seen");
      var changed = row.getAttribute("data-changed");
      var line = document.createElement("p");
      line.textContent = (seen ? "Впервые замечена: " + seen + ". " : "") +
          (changed ? "Последнее изменение: " + changed + "." : "Изменений не было.");
      box.appendChild(line);
      var events = eventsOf[row.order] || [];
      if (events.length === 0) return box;
      var list = document.createElement("ul");
      list.className = "events";
      events.forEach(function (event) {
        var cell = function (i) { return event.cells[i].textContent; };
        var item = document.createElement("li");
        item.textContent = cell(0) + " — " + cell(1) + (cell(3) ? " (" + cell(3) + ")" : "") +
            (cell(5) || cell(6) ? ": " + (cell(5) || "—") + " → " + (cell(6) || "—") : "");
        list.appendChild(item);
      });
      box.appendChild(list);
      return box;
    }
  ];

  function fillDetail(row) {
    var cell = row.more.cells[0];
    var shown = 0;
    for (var i = 0; i < heads.length; i++) shown += isHidden(i) ? 0 : 1;
    cell.colSpan = Math.max(shown, 1);
    cell.textContent = "";
    detailPieces.forEach(function (piece) {
      var node = piece(row);
      if (node) cell.appendChild(node);
    });
  }

  function toggleDetail(row, button) {
    if (row.more) {
      row.more.remove();
      row.more = null;
    } else {
      row.more = document.createElement("tr");
      row.more.className = "more";
      row.more.appendChild(document.createElement("td"));
      fillDetail(row);
      row.after(row.more);
    }
    button.setAttribute("aria-expanded", row.more ? "true" : "false");
  }

  var opener = document.createElement("button");
  opener.type = "button";
  opener.className = "open";
  opener.title = "Подробнее";
  opener.setAttribute("aria-label", "Подробнее");
  opener.setAttribute("aria-expanded", "false");
  // (over an array: a live list of rows would be walked again after each insertion)
  // (each row keeps its number in the report's order: the events name their register's)
  registerRows(body).forEach(function (row, n) {
    row.order = n;
    row.cells[0].prepend(opener.cloneNode());
  });
  body.addEventListener("click", function (e) {
    var button = e.target.closest("button.open");
    if (button) toggleDetail(button.closest("tr"), button);
  });

  var choice = document.getElementById("columns");
  each(heads, function (head, column) {
    if (head.hasAttribute("data-detail")) table.classList.add("hide-" + (column + 1));
    var label = document.createElement("label");
    var box = document.createElement("input");
    box.type = "checkbox";
    box.checked = !isHidden(column);
    box.addEventListener("change", function () { setHidden(column, !box.checked); });
    label.appendChild(box);
    label.appendChild(document.createTextNode(" " + head.textContent));
    choice.appendChild(label);
  });

  // --- sorting

  // the value a cell sorts by; null for an empty cell, which sorts last either way
  function key(row, column, kind) {
    var cell = row.cells[column];
    if (kind === "status") return Number(cell.getAttribute("data-k"));
    var text = cell.textContent;
    if (text === "") return null;
    if (kind === "number") return Number(text);
    if (kind === "date") return /^\d{4}-\d{2}-\d{2}/.test(text) ? text : null;
    return text;
  }

  function sortBy(column) {
    var kind = heads[column].getAttribute("data-kind");
    sorted.direction = sorted.column === column ? -sorted.direction : 1;
    sorted.column = column;
    var rows = registerRows(body).map(function (row, n) {
      return {row: row, key: key(row, column, kind), n: n};
    });
    rows.sort(function (a, b) {
      if (a.key === null || b.key === null) {
        if (a.key === b.key) return a.n - b.n;
        return a.key === null ? 1 : -1;
      }
      var c = kind === "text" ? collator.compare(a.key, b.key) : (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
      return c !== 0 ? c * sorted.direction : a.n - b.n;
    });
    var ordered = document.createDocumentFragment();
    rows.forEach(function (e) {
      ordered.appendChild(e.row);
      if (e.row.more) ordered.appendChild(e.row.more);
    });
    body.appendChild(ordered);
    for (var i = 0; i < heads.length; i++) {
      heads[i].setAttribute("aria-sort", i === column ? (sorted.direction > 0 ? "ascending" : "descending") : "none");
    }
  }

  each(heads, function (head, column) {
    head.tabIndex = 0;
    head.title = "Сортировать по этому столбцу";
    head.addEventListener("click", function () { sortBy(column); });
    head.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); sortBy(column); }
    });
  });

  // --- filters: they apply to every table marked data-filtered. The status choice keeps
  // the rows of that class; a choice named N keeps the rows whose cell under the header
  // marked data-filter="N" holds the chosen text; the text filter keeps the rows that
  // contain the typed text, letter case and ё/е aside.

  var text = document.getElementById("filter");
  var status = document.getElementById("filter-status");
  var choices = document.querySelectorAll(".controls select[data-filter]:not(#filter-status)");
  var tables = document.querySelectorAll("table[data-filtered]");

  function fold(s) { return s.toLowerCase().replace(/ё/g, "е"); }

  function columnOf(tbl, name) {
    var cells = tbl.tHead.rows[0].cells;
    for (var i = 0; i < cells.length; i++) {
      if (cells[i].getAttribute("data-filter") === name) return i;
    }
    return -1;
  }

  // the choices' options: the texts found in that column of the marked tables
  each(choices, function (select) {
    var found = new Set();
    each(tables, function (tbl) {
      var column = columnOf(tbl, select.getAttribute("data-filter"));
      if (column < 0) return;
      registerRows(tbl.tBodies[0]).forEach(function (row) { found.add(row.cells[column].textContent); });
    });
    Array.from(found).sort(collator.compare).forEach(function (value) {
      var option = document.createElement("option");
      option.value = "=" + value;  // the empty value stands for all
      option.textContent = value === "" ? "(не указано)" : value;
      select.appendChild(option);
    });
  });

  function applyFilters() {
    var wanted = fold(text.value.trim());
    var picked = Array.prototype.filter.call(choices, function (select) { return select.value !== ""; });
    var active = wanted !== "" || status.value !== "" || picked.length > 0;
    each(tables, function (tbl) {
      var tests = picked.map(function (select) {
        return {column: columnOf(tbl, select.getAttribute("data-filter")), value: select.value.slice(1)};
      });
      var rows = registerRows(tbl.tBodies[0]);
      var count = 0;
      rows.forEach(function (row) {
        var show = (status.value === "" || row.classList.contains(status.value)) &&
            tests.every(function (t) { return t.column < 0 || row.cells[t.column].textContent === t.value; }) &&
            (wanted === "" || fold(row.textContent).indexOf(wanted) >= 0);
        row.hidden = !show;
        if (row.more) row.more.hidden = !show;
        if (show) count++;
      });
      var shown = document.querySelector('[data-shown-for="' + tbl.id + '"]');
      if (shown) shown.textContent = active ? "показано: " + count + " из " + rows.length : "";
    });
  }

  text.addEventListener("input", applyFilters);
  status.addEventListener("change", applyFilters);
  each(choices, function (select) { select.addEventListener("change", applyFilters); });
  text.closest(".controls").hidden = false;

  // --- the summary's links: #table shows every register, #table-S the registers of
  // class S (critical, warning, several)

  function showView(hash) {
    var match = /^#table(?:-(critical|warning|several))?$/.exec(hash);
    if (!match) return false;
    text.value = "";
    status.value = match[1] || "";
    each(choices, function (select) { select.value = ""; });
    applyFilters();
    document.getElementById("table").scrollIntoView();
    return true;
  }

  window.addEventListener("hashchange", function () { showView(location.hash); });
  document.addEventListener("click", function (e) {
    var link = e.target.closest("a[href^='#table']");
    // a link to the view already in the address changes no hash: show it here
    if (link && link.getAttribute("href") === location.hash && showView(location.hash)) e.preventDefault();
  });
  showView(location.hash);
})();
)js";
}

// Builds the policy from a digest of each inline block. default-src 'none' refuses whatever is not
// named, such as images, fonts and requests, so a page that starts to load something needs a new
// directive here. base-uri and form-action are listed because they do not fall back to
// default-src. The digests cover blocks, not attributes: an onclick or style attribute in the
// markup would be refused, so new behaviour belongs in the script, through addEventListener, and
// new looks in the style.
std::string ContentSecurityPolicy() {
  // The single quotes are part of the policy's syntax. A browser hashes the text between the tags
  // as UTF-8, so the page must write both blocks unchanged, with the line feed that each begins
  // with; one blank added there and the digest no longer matches.
  auto source = [](std::string_view text) { return "'sha256-" + util::Base64(util::Bytes(util::Sha256(text))) + "'"; };
  // The digests are computed from the texts on each call, so an edit to the style, the script or
  // the columns needs no constant updated here.
  return "default-src 'none'; style-src " + source(PageStyle()) + "; script-src " + source(PageScript()) +
         "; base-uri 'none'; form-action 'none'";
}

}  // namespace report
