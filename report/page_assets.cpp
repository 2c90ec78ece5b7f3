// The page's inline style and script. Both are fixed texts: the page's data is in its
// table, which the script reads, so the policy can name both blocks by their digests.
#include "report/html.h"

#include "pkg/util/sha256.h"

namespace report {

std::string_view PageStyle() {
  return R"css(
body { font: 14px/1.4 system-ui, "Segoe UI", Arial, sans-serif; margin: 1.5em; color: #1d1d1f; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.2em; margin: 1.6em 0 .5em; }
.meta { color: #555; margin: 0 0 1em; }
.summary { display: flex; flex-wrap: wrap; gap: .8em; list-style: none; padding: 0; margin: 0; }
.summary li { border: 1px solid #ccc; border-radius: 6px; padding: .5em 1em; min-width: 8em; }
.summary b { display: block; font-size: 1.6em; }
.summary .critical { border-color: #c62828; background: #fdecea; }
.summary .warning { border-color: #ef8f00; background: #fff4e0; }
.charts { display: flex; flex-wrap: wrap; gap: 2em; }
.chart .bar { fill: #5b8def; }
.chart .bar.expired { fill: #c62828; }
.chart text { font-size: 11px; fill: #333; text-anchor: middle; }
.chart .axis { stroke: #999; }
.note { color: #555; font-size: .9em; }
table { border-collapse: collapse; font-size: 13px; }
th, td { border: 1px solid #ddd; padding: .3em .5em; text-align: left; vertical-align: top; }
thead th { background: #f2f2f2; position: sticky; top: 0; cursor: pointer; user-select: none; }
thead th[aria-sort="ascending"]::after { content: " \25B2"; }
thead th[aria-sort="descending"]::after { content: " \25BC"; }
td.num { text-align: right; white-space: nowrap; }
td.date { white-space: nowrap; }
tr.critical td:first-child { background: #fdecea; color: #8e0000; font-weight: bold; }
tr.warning td:first-child { background: #fff4e0; color: #7a4a00; font-weight: bold; }
tr.ok td:first-child { color: #1b5e20; }
#filter { font: inherit; padding: .3em .5em; width: 24em; margin: 0 0 .6em; }
.shown { color: #555; margin-left: 1em; }
)css";
}

std::string_view PageScript() {
  return R"js(
"use strict";
(function () {
  var table = document.getElementById("registers");
  if (!table) return;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var filter = document.getElementById("filter");
  var shown = document.getElementById("shown");
  var collator = new Intl.Collator("ru", {numeric: true, sensitivity: "base"});
  var sorted = {column: -1, direction: 1};

  // the value a cell sorts by; null for an empty cell, which sorts last either way
  function key(row, column, kind) {
    var cell = row.cells[column];
    if (kind === "number" || kind === "status") {
      var k = cell.getAttribute("data-k");
      return k === null || k === "" ? null : Number(k);
    }
    var text = cell.textContent;
    if (kind === "date") return /^\d{4}-\d{2}-\d{2}/.test(text) ? text : null;
    return text === "" ? null : text;
  }

  function sortBy(column) {
    var kind = heads[column].getAttribute("data-kind");
    sorted.direction = sorted.column === column ? -sorted.direction : 1;
    sorted.column = column;
    var rows = Array.prototype.map.call(body.rows, function (row, n) {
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
    rows.forEach(function (e) { ordered.appendChild(e.row); });
    body.appendChild(ordered);
    for (var i = 0; i < heads.length; i++) {
      heads[i].setAttribute("aria-sort", i === column ? (sorted.direction > 0 ? "ascending" : "descending") : "none");
    }
  }

  Array.prototype.forEach.call(heads, function (head, column) {
    head.tabIndex = 0;
    head.title = "Сортировать по этому столбцу";
    head.addEventListener("click", function () { sortBy(column); });
    head.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); sortBy(column); }
    });
  });

  function applyFilter() {
    var wanted = filter.value.trim().toLocaleLowerCase("ru");
    var count = 0;
    for (var i = 0; i < body.rows.length; i++) {
      var row = body.rows[i];
      row.hidden = wanted !== "" && row.textContent.toLocaleLowerCase("ru").indexOf(wanted) < 0;
      if (!row.hidden) count++;
    }
    shown.textContent = wanted === "" ? "" : "показано: " + count + " из " + body.rows.length;
  }
  filter.hidden = false;
  filter.addEventListener("input", applyFilter);
})();
)js";
}

std::string ContentSecurityPolicy() {
  auto source = [](std::string_view text) { return "'sha256-" + util::Base64(util::Bytes(util::Sha256(text))) + "'"; };
  return "default-src 'none'; style-src " + source(PageStyle()) + "; script-src " + source(PageScript()) +
         "; base-uri 'none'; form-action 'none'";
}

}  // namespace report
