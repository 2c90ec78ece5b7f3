/*
 * Holds the one table that says which columns exist, in what order, and how a cell is made from a
 * row. Each entry carries a captureless function: plain fields go through Text, day counts through
 * Days, and parsed dates through DateOf. Cells whose text has to be made are written into the
 * caller's scratch string, which the next such cell overwrites, so a caller must use or copy a
 * cell before asking for another.
 */
#include "report/columns.h"

#include <charconv>
#include <vector>

namespace report {
namespace {

// The number is left empty, so a reader of the cell has only the text to go by.
Cell Text(const Row& r, Field f) { return {r.reg->current().text(f), std::nullopt}; }

// An unknown count gives an empty cell without a number, which keeps it apart from a real 0.
Cell Days(const std::optional<int64_t>& days, std::string& scratch) {
  if (!days) return {};
  // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no check. It writes no terminating zero; the returned pointer marks the
  // end.
  char digits[24];
  scratch.assign(digits, std::to_chars(digits, digits + sizeof digits, *days).ptr);
  return {scratch, days};
}

// The date when the text has one, otherwise the text as it is.
Cell DateOf(const Row& r, Field f, const std::optional<Day>& day, std::string& scratch) {
  // A date that could not be parsed is shown as the record has it, so the reader sees what is
  // wrong with it. A parsed "2025-06-07 00:00:00" is shown as "2025-06-07".
  if (!day) return Text(r, f);
  scratch = FormatDate(*day);
  return {scratch, std::nullopt};
}

// Appends to out without clearing it, so a caller that reuses a string must empty it first.
void JoinReasons(const Assessment& a, std::string& out) {
  for (const std::string& reason : a.reasons) {
    // Compares addresses, not texts: a later reason that repeats the first one still gets its
    // separator.
    if (&reason != &a.reasons.front()) out += "; ";
    out += reason;
  }
}

}  // namespace

// Returns a string of its own, which outlives the row, unlike the cell of the reasons column.
std::string ReasonsText(const Assessment& a) {
  std::string out;
  JoinReasons(a, out);
  return out;
}

// Built once, at the first call, and shared from then on. The CSV takes both its header and its
// rows from this order, so moving an entry moves the column in the file.
const std::vector<Column>& Columns() {
  static const std::vector<Column> kColumns = {
      {"Статус", ColumnKind::kStatus,
       [](const Row& r, std::string&) {
         // The number is the enum's value, so sorting follows the order of Status and not the
         // alphabet of the Russian words.
         return Cell{StatusText(r.assessment.status), static_cast<int64_t>(r.assessment.status)};
       }},
      {"Причины", ColumnKind::kText,
       [](const Row& r, std::string& scratch) {
         // Scratch may still hold the text of an earlier cell, and JoinReasons would append to it.
         scratch.clear();
         JoinReasons(r.assessment, scratch);
         return Cell{scratch, std::nullopt};
       },
       PagePlace::kWide},
      {"Рабочая станция", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kHostname); },
       PagePlace::kColumn, PageFilter::kWorkstation},
      {"Модель", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kModel); }},
      {"Заводской номер", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kSerial); },
       PagePlace::kWhole},
      {"РНМ", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kRnm); }, PagePlace::kDetail},
      {"ИНН", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kInn); }, PagePlace::kDetail},
      {"Организация", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kOrganization); },
       PagePlace::kColumn, PageFilter::kOrganisation},
      {"Адрес", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kAddress); }, PagePlace::kDetail},
      {"ОФД", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kOfd); }},
      {"Номер ФН", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kFnSerial); },
       PagePlace::kDetail},
      {"Срок ФН", ColumnKind::kDate,
       [](const Row& r, std::string& scratch) { return DateOf(r, kFnEnd, r.assessment.fn_end, scratch); }},
      {"Дней до конца ФН", ColumnKind::kNumber,
       [](const Row& r, std::string& scratch) { return Days(r.assessment.fn_days_left, scratch); }},
      {"Подписка", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kLicences); }},
      {"Дней до конца подписки", ColumnKind::kNumber,
       [](const Row& r, std::string& scratch) { return Days(r.assessment.subscription_days_left, scratch); }},
      {"Версия ФФД", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kFfd); }, PagePlace::kDetail},
      {"Дата прошивки", ColumnKind::kDate, [](const Row& r, std::string&) { return Text(r, kFirmware); },
       PagePlace::kDetail},
      {"Версия драйвера", ColumnKind::kText, [](const Row& r, std::string&) { return Text(r, kDriver); },
       PagePlace::kDetail},
      {"Последние данные", ColumnKind::kDate, [](const Row& r, std::string&) { return Text(r, kCurrentTime); },
       PagePlace::kDetail},
      {"Возраст данных, дн.", ColumnKind::kNumber,
       [](const Row& r, std::string& scratch) { return Days(r.assessment.data_age_days, scratch); }},
      {"Файл записи", ColumnKind::kText,
       [](const Row& r, std::string&) { return Cell{r.reg->current().path, std::nullopt}; }, PagePlace::kDetail},
      {"Записи в других папках", ColumnKind::kText,
       [](const Row& r, std::string& scratch) {
         // Needed twice over: the loop appends, and it tells by the emptiness of scratch whether a
         // separator is due. Paths a and b give "a, b"; a register without other paths gives an
         // empty cell.
         scratch.clear();
         for (const std::string& path : r.reg->other_paths) {
           if (!scratch.empty()) scratch += ", ";
           scratch += path;
         }
         return Cell{scratch, std::nullopt};
       },
       PagePlace::kDetail},
  };
  return kColumns;
}

}  // namespace report
