#include "report/columns.h"

#include <vector>

namespace report {
namespace {

Cell Text(const Row& r, Field f) { return {std::string(r.reg.current.texts[f]), std::nullopt}; }

Cell Days(const std::optional<int64_t>& days) {
  if (!days) return {};
  return {std::to_string(*days), days};
}

// The date when the text has one, otherwise the text as it is.
Cell DateOf(const Row& r, Field f, const std::optional<Day>& day) {
  if (day) return {FormatDate(*day), std::nullopt};
  return Text(r, f);
}

}  // namespace

std::string ReasonsText(const Assessment& a) {
  std::string out;
  for (const std::string& reason : a.reasons) {
    if (!out.empty()) out += "; ";
    out += reason;
  }
  return out;
}

const std::vector<Column>& Columns() {
  static const std::vector<Column> kColumns = {
      {"Статус", ColumnKind::kStatus,
       [](const Row& r) {
         return Cell{std::string(StatusText(r.assessment.status)), static_cast<int64_t>(r.assessment.status)};
       }},
      {"Причины", ColumnKind::kText, [](const Row& r) { return Cell{ReasonsText(r.assessment), std::nullopt}; }},
      {"Рабочая станция", ColumnKind::kText, [](const Row& r) { return Text(r, kHostname); }},
      {"Модель", ColumnKind::kText, [](const Row& r) { return Text(r, kModel); }},
      {"Заводской номер", ColumnKind::kText, [](const Row& r) { return Text(r, kSerial); }},
      {"РНМ", ColumnKind::kText, [](const Row& r) { return Text(r, kRnm); }},
      {"ИНН", ColumnKind::kText, [](const Row& r) { return Text(r, kInn); }},
      {"Организация", ColumnKind::kText, [](const Row& r) { return Text(r, kOrganization); }},
      {"Адрес", ColumnKind::kText, [](const Row& r) { return Text(r, kAddress); }},
      {"Номер ФН", ColumnKind::kText, [](const Row& r) { return Text(r, kFnSerial); }},
      {"Срок ФН", ColumnKind::kDate, [](const Row& r) { return DateOf(r, kFnEnd, r.assessment.fn_end); }},
      {"Дней до конца ФН", ColumnKind::kNumber, [](const Row& r) { return Days(r.assessment.fn_days_left); }},
      {"Подписка", ColumnKind::kText, [](const Row& r) { return Text(r, kLicences); }},
      {"Дней до конца подписки", ColumnKind::kNumber,
       [](const Row& r) { return Days(r.assessment.subscription_days_left); }},
      {"Версия ФФД", ColumnKind::kText, [](const Row& r) { return Text(r, kFfd); }},
      {"Дата прошивки", ColumnKind::kDate, [](const Row& r) { return Text(r, kFirmware); }},
      {"Версия драйвера", ColumnKind::kText, [](const Row& r) { return Text(r, kDriver); }},
      {"Последние данные", ColumnKind::kDate, [](const Row& r) { return Text(r, kCurrentTime); }},
      {"Возраст данных, дн.", ColumnKind::kNumber, [](const Row& r) { return Days(r.assessment.data_age_days); }},
  };
  return kColumns;
}

}  // namespace report
