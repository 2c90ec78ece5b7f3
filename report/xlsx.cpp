#include "report/xlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/util/text.h"
#include "report/columns.h"
#include "report/history.h"

namespace report {
namespace {

// The bytes a cell takes as they are: printable ASCII, tab, line feed, carriage return
// (libxlsxwriter writes the carriage return as Excel's escape _x000D_, since XML would
// read it as a line feed).
constexpr auto kPlainCell = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
  plain['\t'] = plain['\n'] = plain['\r'] = true;
  return plain;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
constexpr size_t kEllipsisUnits = 1;

// Excel's day number: days since 1899-12-30 (its leap day of 1900 lies before the days
// written here).
constexpr double kExcelEpochOffset = 25569;        // 1970-01-01
constexpr Day kFirstExcelDay = -25508;             // 1900-03-01: earlier days are text

struct Formats {
  lxw_format* header = nullptr;
  lxw_format* date = nullptr;
  lxw_format* date_time = nullptr;
  lxw_format* status[3] = {};  // by Status
};

Formats MakeFormats(lxw_workbook* book) {
  Formats f;
  f.header = workbook_add_format(book);
  format_set_bold(f.header);
  format_set_bg_color(f.header, 0xD9D9D9);
  format_set_text_wrap(f.header);
  format_set_align(f.header, LXW_ALIGN_VERTICAL_TOP);
  f.date = workbook_add_format(book);
  format_set_num_format(f.date, "yyyy-mm-dd");
  f.date_time = workbook_add_format(book);
  format_set_num_format(f.date_time, "yyyy-mm-dd hh:mm:ss");
  const struct {
    Status status;
    lxw_color_t fill, font;
  } colours[] = {{Status::kCritical, 0xF4C7C3, 0x9C0006},
                 {Status::kWarning, 0xFFEB9C, 0x9C5700},
                 {Status::kOk, 0xC6EFCE, 0x006100}};
  for (const auto& c : colours) {
    lxw_format* format = workbook_add_format(book);
    format_set_bg_color(format, c.fill);
    format_set_font_color(format, c.font);
    f.status[static_cast<int>(c.status)] = format;
  }
  return f;
}

// One sheet written row by row (libxlsxwriter's constant-memory mode takes the rows in
// order); the first failure is kept and the rest is skipped.
class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* sheet, size_t columns) : sheet_(sheet), widths_(columns, 0) {}

  void Text(lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format = nullptr) {
    if (error_ != LXW_NO_ERROR || text.empty()) return;
    const std::string_view cell = XlsxText(text, scratch_);
    // libxlsxwriter takes a C string: a NUL inside has become U+FFFD
    terminated_.assign(cell);
    Keep(worksheet_write_string(sheet_, row, col, terminated_.c_str(), format));
    Measure(col, cell);
  }

  void Number(lxw_row_t row, lxw_col_t col, double value, size_t shown, lxw_format* format = nullptr) {
    if (error_ != LXW_NO_ERROR) return;
    Keep(worksheet_write_number(sheet_, row, col, value, format));
    widths_[col] = std::max(widths_[col], shown);
  }

  // A date text in the collector's form as a date cell; any other text as text.
  void Date(lxw_row_t row, lxw_col_t col, std::string_view text, const Formats& f) {
    const auto t = ParseDateTime(text);
    if (!t || t->day < kFirstExcelDay) return Text(row, col, text);
    const bool with_time = util::TrimSpace(text).size() > 10;
    Number(row, col, static_cast<double>(t->day) + kExcelEpochOffset + t->seconds / 86400.0, with_time ? 19 : 10,
           with_time ? f.date_time : f.date);
  }

  // A day as a date cell (as Date reads it in the form YYYY-MM-DD), without the text.
  void Day(lxw_row_t row, lxw_col_t col, report::Day day, const Formats& f) {
    if (day < kFirstExcelDay) return Text(row, col, FormatDate(day));
    Number(row, col, static_cast<double>(day) + kExcelEpochOffset, 10, f.date);
  }

  void Header(const std::vector<std::string_view>& titles, size_t rows, lxw_format* format) {
    if (error_ != LXW_NO_ERROR) return;
    // before the rows: in constant-memory mode nothing goes back to a row written
    worksheet_freeze_panes(sheet_, 1, 0);
    Keep(worksheet_autofilter(sheet_, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(titles.size() - 1)));
    for (size_t i = 0; i < titles.size(); ++i) {
      Text(0, static_cast<lxw_col_t>(i), titles[i], format);
      // a title wraps between its words: its longest word is all the room it needs
      widths_[i] = 0;
      for (size_t at = 0; at <= titles[i].size();) {
        const size_t end = std::min(titles[i].find(' ', at), titles[i].size());
        Measure(static_cast<lxw_col_t>(i), titles[i].substr(at, end - at));
        at = end + 1;
      }
    }
  }

  // The widths from what was written: the longest text of each column, the longest word
  // of its title, within bounds that keep the table readable.
  void SetWidths(size_t title_max) {
    for (size_t i = 0; i < widths_.size() && error_ == LXW_NO_ERROR; ++i) {
      const double width = static_cast<double>(std::clamp<size_t>(widths_[i], 8, title_max)) + 2;
      Keep(worksheet_set_column(sheet_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr));
    }
  }

  lxw_error error() const { return error_; }

 private:
  void Keep(lxw_error err) {
    if (error_ == LXW_NO_ERROR) error_ = err;
  }

  // Characters, counted cheaply: bytes that start one. Only the first 60 matter.
  void Measure(lxw_col_t col, std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < 60; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    widths_[col] = std::max(widths_[col], n);
  }

  lxw_worksheet* sheet_;
  std::vector<size_t> widths_;
  std::string scratch_, terminated_;
  lxw_error error_ = LXW_NO_ERROR;
};

lxw_error WriteRegisters(const Report& report, lxw_workbook* book, const Formats& f) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, "ККТ");
  if (!sheet) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  const auto& columns = Columns();
  SheetWriter out(sheet, columns.size());
  std::vector<std::string_view> titles;
  for (const Column& c : columns) titles.push_back(c.title);
  out.Header(titles, report.rows.size(), f.header);
  std::string scratch;
  lxw_row_t row = 1;
  for (const Row& r : report.rows) {
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto col = static_cast<lxw_col_t>(i);
      const Cell cell = columns[i].cell(r, scratch);
      switch (columns[i].kind) {
        case ColumnKind::kStatus:
          out.Text(row, col, cell.text, f.status[static_cast<int>(r.assessment.status)]);
          break;
        case ColumnKind::kNumber:
          if (cell.number) out.Number(row, col, static_cast<double>(*cell.number), cell.text.size());
          break;
        case ColumnKind::kDate:
          out.Date(row, col, cell.text, f);
          break;
        case ColumnKind::kText:
          out.Text(row, col, cell.text);
          break;
      }
    }
    ++row;
  }
  out.SetWidths(50);
  return out.error();
}

lxw_error WriteEvents(const History& history, lxw_workbook* book, const Formats& f) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Изменения");
  if (!sheet) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  const std::vector<std::string_view> titles = {"Дата", "Событие", "Заводской номер", "Рабочая станция", "Было",
                                                "Стало"};
  SheetWriter out(sheet, titles.size());
  out.Header(titles, history.events.size(), f.header);
  lxw_row_t row = 1;
  for (const Event& e : history.events) {
    out.Day(row, 0, e.day, f);
    out.Text(row, 1, EventKindText(e.kind));
    out.Text(row, 2, e.serial);
    out.Text(row, 3, e.hostname);
    out.Text(row, 4, e.old_value);
    out.Text(row, 5, e.new_value);
    ++row;
  }
  out.SetWidths(50);
  return out.error();
}

}  // namespace

std::string_view XlsxText(std::string_view text, std::string& scratch) {
  // a text below kXlsxCellMax bytes needs no cut: a character is at least a byte and at
  // most two units, four bytes
  if (util::PlainRunEnd(text, 0, kPlainCell) == text.size() && text.size() <= kXlsxCellMax) return text;
  struct Char {
    std::string_view bytes;  // as written
    size_t units;            // in UTF-16
  };
  auto next = [&](size_t& pos) {
    const size_t start = pos;
    const auto c = util::DecodeUtf8(text, pos);
    if (!c || (*c < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') || *c == 0xFFFE || *c == 0xFFFF) {
      return Char{kReplacement, 1};
    }
    return Char{text.substr(start, pos - start), *c > 0xFFFF ? 2u : 1u};
  };
  bool cut = false;
  if (text.size() > kXlsxCellMax) {
    size_t units = 0;
    for (size_t pos = 0; pos < text.size() && !cut;) cut = (units += next(pos).units) > kXlsxCellMax;
  }
  scratch.clear();
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Char c = next(pos);
    if (cut && units + c.units > kXlsxCellMax - kEllipsisUnits) break;
    scratch += c.bytes;
    units += c.units;
  }
  if (cut) scratch += kEllipsis;
  return scratch;
}

util::Error WriteXlsx(const Report& report, const std::string& path, const std::function<util::Error()>& history) {
  // libxlsxwriter opens files by name through the C library (on Windows in the ANSI code
  // page). Its temporary files (the sheet, some 1.2 KB per register, written and read
  // twice) go to the system's temporary folder, not beside the file: --out is often a
  // share.
  auto name = platform::NarrowPath(path);
  if (!name.ok()) return util::Wrapf(name.error, "не удалось записать файл {}", path);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(name.value.c_str(), &options);
  if (!book) return util::Errorf("не удалось записать файл {}: libxlsxwriter не создал книгу", path);
  const Formats formats = MakeFormats(book);
  lxw_error err = WriteRegisters(report, book, formats);
  // the registers' sheet needs no history: it is written while the history is found
  util::Error waited = err == LXW_NO_ERROR && history ? history() : util::Error();
  if (err == LXW_NO_ERROR && !waited && report.history.kept) err = WriteEvents(report.history, book, formats);
  // closed whatever happened: libxlsxwriter frees a workbook only by closing it, which
  // writes the file (the caller removes a file that failed)
  const lxw_error closed = workbook_close(book);
  if (waited) return waited;
  if (err == LXW_NO_ERROR) err = closed;
  if (err != LXW_NO_ERROR) return util::Errorf("не удалось записать файл {}: {}", path, lxw_strerror(err));
  return {};
}

}  // namespace report
