#include "report/xlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// One batch of a sheet's rows as libxlsxwriter takes them: each cell's number, or its
// text as XlsxText leaves it (NUL-ended, one after another in `texts`), and its format.
struct Batch {
  static constexpr size_t kNumber = SIZE_MAX;
  struct Cell {
    lxw_row_t row;
    lxw_col_t col;
    size_t text;  // where in `texts`, or kNumber
    double number;
    lxw_format* format;
  };
  std::vector<Cell> cells;
  std::string texts;
};

// Our part of each cell: the text made fit for a cell, the date read, the format chosen,
// the column's width measured. Done on a thread of its own (WriteSheet) while the sheet's
// writer passes the previous batch to libxlsxwriter.
class CellMaker {
 public:
  CellMaker(size_t columns, const Formats& f) : f_(f), widths_(columns, 0) {}

  void Text(Batch& b, lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format = nullptr) {
    if (text.empty()) return;
    const std::string_view cell = XlsxText(text, scratch_);
    // libxlsxwriter takes a C string: a NUL inside has become U+FFFD
    b.cells.push_back({row, col, b.texts.size(), 0, format});
    b.texts.append(cell);
    b.texts.push_back('\0');
    Measure(col, cell);
  }

  void Number(Batch& b, lxw_row_t row, lxw_col_t col, double value, size_t shown, lxw_format* format = nullptr) {
    b.cells.push_back({row, col, Batch::kNumber, value, format});
    widths_[col] = std::max(widths_[col], shown);
  }

  // A date text in the collector's form as a date cell; any other text as text.
  void Date(Batch& b, lxw_row_t row, lxw_col_t col, std::string_view text) {
    const auto t = ParseDateTime(text);
    if (!t || t->day < kFirstExcelDay) return Text(b, row, col, text);
    const bool with_time = util::TrimSpace(text).size() > 10;
    Number(b, row, col, static_cast<double>(t->day) + kExcelEpochOffset + t->seconds / 86400.0, with_time ? 19 : 10,
           with_time ? f_.date_time : f_.date);
  }

  // A day as a date cell (as Date reads one in the form YYYY-MM-DD), without the text.
  void Day(Batch& b, lxw_row_t row, lxw_col_t col, report::Day day) {
    if (day < kFirstExcelDay) return Text(b, row, col, FormatDate(day));
    Number(b, row, col, static_cast<double>(day) + kExcelEpochOffset, 10, f_.date);
  }

  // A title wraps between its words: its longest word is all the room it needs.
  void Title(Batch& b, lxw_col_t col, std::string_view title) {
    const size_t width = widths_[col];
    Text(b, 0, col, title, f_.header);
    widths_[col] = width;
    for (size_t at = 0; at <= title.size();) {
      const size_t end = std::min(title.find(' ', at), title.size());
      Measure(col, title.substr(at, end - at));
      at = end + 1;
    }
  }

  const Formats& formats() const { return f_; }
  const std::vector<size_t>& widths() const { return widths_; }

 private:
  // Characters, counted cheaply: bytes that start one. Only the first 60 matter.
  void Measure(lxw_col_t col, std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < 60; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    widths_[col] = std::max(widths_[col], n);
  }

  const Formats& f_;
  std::vector<size_t> widths_;
  std::string scratch_;
};

// Batches handed from the thread that makes them to the one that writes them; a few at
// most wait, so the memory stays that of a few batches whatever the sheet's size.
class BatchQueue {
 public:
  // False when the writer has stopped taking batches.
  bool Push(Batch batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < kWaiting; });
    if (closed_) return false;
    items_.push_back(std::move(batch));
    changed_.notify_all();
    return true;
  }

  // Nothing when every batch has been taken and no more comes.
  std::optional<Batch> Pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Batch batch = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return batch;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr size_t kWaiting = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> items_;
  bool closed_ = false;
};

lxw_error Put(lxw_worksheet* sheet, const Batch& b) {
  for (const Batch::Cell& c : b.cells) {
    const lxw_error err = c.text == Batch::kNumber
                              ? worksheet_write_number(sheet, c.row, c.col, c.number, c.format)
                              : worksheet_write_string(sheet, c.row, c.col, b.texts.data() + c.text, c.format);
    if (err != LXW_NO_ERROR) return err;
  }
  return LXW_NO_ERROR;
}

// Rows per batch: some hundred kilobytes of texts.
constexpr size_t kBatchRows = 512;

// A sheet of a header row and `rows` rows (libxlsxwriter's constant-memory mode takes
// them in order): `fill(i, row, maker, batch)` makes the cells of the i-th row (sheet
// row `row`) on a thread of its own while this one writes the batch made before. The
// columns' widths from what was written: the longest text of each column, the longest
// word of its title, within bounds that keep the table readable.
template <class Fill>
lxw_error WriteSheet(lxw_worksheet* sheet, const std::vector<std::string_view>& titles, size_t rows, CellMaker& maker,
                     Fill fill) {
  // before the rows: in constant-memory mode nothing goes back to a row written
  worksheet_freeze_panes(sheet, 1, 0);
  lxw_error err =
      worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(titles.size() - 1));
  {
    Batch header;
    for (size_t i = 0; i < titles.size(); ++i) maker.Title(header, static_cast<lxw_col_t>(i), titles[i]);
    if (err == LXW_NO_ERROR) err = Put(sheet, header);
  }
  if (err != LXW_NO_ERROR) return err;
  BatchQueue queue;
  std::thread maker_thread([&] {
    for (size_t first = 0; first < rows; first += kBatchRows) {
      Batch batch;
      for (size_t i = first; i < std::min(rows, first + kBatchRows); ++i) {
        fill(i, static_cast<lxw_row_t>(i + 1), maker, batch);
      }
      if (!queue.Push(std::move(batch))) break;
    }
    queue.Close();
  });
  while (auto batch = queue.Pop()) {
    err = Put(sheet, *batch);
    if (err != LXW_NO_ERROR) {
      queue.Close();  // the maker stops at its next batch
      break;
    }
  }
  maker_thread.join();
  for (size_t i = 0; i < titles.size() && err == LXW_NO_ERROR; ++i) {
    const double width = static_cast<double>(std::clamp<size_t>(maker.widths()[i], 8, 50)) + 2;
    err = worksheet_set_column(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr);
  }
  return err;
}

// A sheet's rows go to a temporary file through a buffer of this size rather than the C
// library's few kilobytes: a write to the system a megabyte, not a page, at a time.
constexpr size_t kSheetBuffer = 1 << 20;

lxw_worksheet* AddSheet(lxw_workbook* book, const char* name, std::vector<std::unique_ptr<char[]>>& buffers) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, name);
  // nothing is written to it before the first row: the buffer may still be chosen. It
  // must outlive the file, which workbook_close closes.
  if (sheet && sheet->optimize_tmpfile) {
    buffers.push_back(std::make_unique<char[]>(kSheetBuffer));
    if (setvbuf(sheet->optimize_tmpfile, buffers.back().get(), _IOFBF, kSheetBuffer) != 0) buffers.pop_back();
  }
  return sheet;
}

lxw_error WriteRegisters(const Report& report, lxw_workbook* book, const Formats& f,
                         std::vector<std::unique_ptr<char[]>>& buffers) {
  lxw_worksheet* sheet = AddSheet(book, "ККТ", buffers);
  if (!sheet) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  const auto& columns = Columns();
  std::vector<std::string_view> titles;
  for (const Column& c : columns) titles.push_back(c.title);
  CellMaker maker(columns.size(), f);
  std::string scratch;
  return WriteSheet(sheet, titles, report.rows.size(), maker,
                    [&](size_t i, lxw_row_t row, CellMaker& out, Batch& b) {
                      const Row& r = report.rows[i];
                      for (size_t c = 0; c < columns.size(); ++c) {
                        const auto col = static_cast<lxw_col_t>(c);
                        const Cell cell = columns[c].cell(r, scratch);
                        switch (columns[c].kind) {
                          case ColumnKind::kStatus:
                            out.Text(b, row, col, cell.text, f.status[static_cast<int>(r.assessment.status)]);
                            break;
                          case ColumnKind::kNumber:
                            if (cell.number) out.Number(b, row, col, static_cast<double>(*cell.number), cell.text.size());
                            break;
                          case ColumnKind::kDate:
                            out.Date(b, row, col, cell.text);
                            break;
                          case ColumnKind::kText:
                            out.Text(b, row, col, cell.text);
                            break;
                        }
                      }
                    });
}

lxw_error WriteEvents(const History& history, lxw_workbook* book, const Formats& f,
                      std::vector<std::unique_ptr<char[]>>& buffers) {
  lxw_worksheet* sheet = AddSheet(book, "Изменения", buffers);
  if (!sheet) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  const std::vector<std::string_view> titles = {"Дата", "Событие", "Заводской номер", "Рабочая станция", "Было",
                                                "Стало"};
  CellMaker maker(titles.size(), f);
  return WriteSheet(sheet, titles, history.events.size(), maker,
                    [&](size_t i, lxw_row_t row, CellMaker& out, Batch& b) {
                      const Event& e = history.events[i];
                      out.Day(b, row, 0, e.day);
                      out.Text(b, row, 1, EventKindText(e.kind));
                      out.Text(b, row, 2, e.serial);
                      out.Text(b, row, 3, e.hostname);
                      out.Text(b, row, 4, e.old_value);
                      out.Text(b, row, 5, e.new_value);
                    });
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
  std::vector<std::unique_ptr<char[]>> buffers;  // the sheets' (AddSheet), freed after the book is closed
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(name.value.c_str(), &options);
  if (!book) return util::Errorf("не удалось записать файл {}: libxlsxwriter не создал книгу", path);
  const Formats formats = MakeFormats(book);
  lxw_error err = WriteRegisters(report, book, formats, buffers);
  // the registers' sheet needs no history: it is written while the history is found
  util::Error waited = err == LXW_NO_ERROR && history ? history() : util::Error();
  if (err == LXW_NO_ERROR && !waited && report.history.kept) err = WriteEvents(report.history, book, formats, buffers);
  // closed whatever happened: libxlsxwriter frees a workbook only by closing it, which
  // writes the file (the caller removes a file that failed)
  const lxw_error closed = workbook_close(book);
  if (waited) return waited;
  if (err == LXW_NO_ERROR) err = closed;
  if (err != LXW_NO_ERROR) return util::Errorf("не удалось записать файл {}: {}", path, lxw_strerror(err));
  return {};
}

}  // namespace report
