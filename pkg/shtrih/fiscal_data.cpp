/*
 * Fills a FiscalInfo from a connected comDriver by repeating one pattern: put the inputs, call a
 * driver method, check the result code, then read the properties that call left behind. Those
 * properties are shared state on the driver object, and "Date" is filled by two different methods,
 * so reads must follow their own call. GetFiscalInfo runs the stages in order; the first three can
 * end the collection with a wrapped error, while the table stage tolerates failures. Single
 * property reads that fail leave a zero or empty value instead.
 */
#include "pkg/shtrih/fiscal_data.h"

#include <fmt/format.h>

#include "pkg/logging/log.h"
#include "pkg/platform/local_time.h"
#include "pkg/shtrih/license.h"
#include "pkg/shtrih/ole_date.h"
#include "pkg/util/text.h"

namespace shtrih {

namespace com = platform::com;

namespace {

// A text property as read; the empty text when the read fails.
std::string readText(const comDriver& driver, std::string_view name) {
  util::Result<std::string> r = driver.getPropertyString(name);
  return r.error ? std::string() : std::move(r.value);
}

// An integer property; 0 when the read fails.
int32_t readInt(const comDriver& driver, std::string_view name) {
  util::Result<int32_t> r = driver.getPropertyInt32(name);
  return r.error ? 0 : r.value;
}

// The date and time held in a VT_DATE value; none for any other value.
std::optional<platform::CivilTime> dateOf(const com::Variant& value) {
  // A plain number is refused even when it would make sense as a date: VT_R8 44927 gives none,
  // VT_DATE 44927 gives 2023-01-01.
  if (value.vt != com::kVT_DATE) return std::nullopt;
  return OleDateToCivil(value.real);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<TimeOfDay> parseRegistrationTime(std::string_view s) {
  size_t pos = 0;
  // Both helpers move pos only on success and check the length before they index, so a short text
  // fails instead of being read past its end.
  auto twoDigits = [&](int* out) {
    if (pos + 2 > s.size() || !isDigit(s[pos]) || !isDigit(s[pos + 1])) return false;
    *out = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
    pos += 2;
    return true;
  };
  auto colon = [&] {
    if (pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    return true;
  };
  TimeOfDay t;
  if (pos >= s.size() || !isDigit(s[pos])) return std::nullopt;
  t.hour = s[pos++] - '0';
  // "123:30:00" stops here: the hour takes 12, and the colon test then meets 3.
  if (pos < s.size() && isDigit(s[pos])) t.hour = t.hour * 10 + (s[pos++] - '0');
  if (!colon() || !twoDigits(&t.minute) || !colon() || !twoDigits(&t.second)) return std::nullopt;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    if (pos >= s.size() || !isDigit(s[pos])) return std::nullopt;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
  }
  // Ranges are checked last: "24:00:00" has the right form and is refused only for its hour.
  if (pos != s.size() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::string ffdVersionFromCode(std::string_view code_text) {
  // No number and a real 0 look the same afterwards: both give the unknown code (0).
  const int32_t code = util::ParseInt32Clamped(util::TrimSpace(code_text)).value_or(0);
  switch (code) {
    case 2:
      return "105";
    case 4:
      return "120";
    default:
      return fmt::format("неизвестный код ({})", code);
  }
}

util::Error getBaseDeviceInfo(const comDriver& driver, FiscalInfo& info) {
  const int32_t major = readInt(driver, "DriverMajorVersion");
  const int32_t minor = readInt(driver, "DriverMinorVersion");
  const int32_t release = readInt(driver, "DriverRelease");
  const int32_t build = readInt(driver, "DriverBuild");
  info.InstalledDriver = fmt::format("{}.{}.{}.{}", major, minor, release, build);

  driver.dispatch.Call("GetDeviceMetrics");  // only the result code tells
  if (util::Error err = driver.checkError()) return err;
  info.ModelName = readText(driver, "UDescription");

  driver.dispatch.Call("GetECRStatus");  // only the result code tells
  if (util::Error err = driver.checkError()) return err;
  {
    util::Result<com::Variant> soft = driver.getPropertyVariant("ECRSoftDate");
    if (!soft.error) {
      if (auto date = dateOf(soft.value)) info.SoftwareDate = FormatDate(*date);
    }
  }

  // The call converts to true when it failed. Neither that nor a non-zero result code ends the
  // stage; only the former is logged.
  if (driver.dispatch.Call("ReadFeatureLicenses")) {
    logging::Line("Предупреждение: команда ReadFeatureLicenses не выполнена, информация о лицензиях недоступна.");
  } else if (!driver.checkError()) {
    const std::string license = readText(driver, "License");
    info.SubscriptionInfo = decodeLicense(license);
    if (!info.SubscriptionInfo.empty()) {
      logging::Printf("Информация о лицензии успешно расшифрована: {}", info.SubscriptionInfo);
    } else if (!license.empty()) {
      logging::Printf("Не удалось распознать формат полученной лицензии: {}", license);
    }
  }
  return {};
}

util::Error getFiscalizationInfo(const comDriver& driver, FiscalInfo& info) {
  logging::Line("Запрос данных последней фискализации (FNGetFiscalizationResult)...");
  driver.dispatch.Put("RegistrationNumber", com::Variant::I4(1));
  if (util::Error err = driver.dispatch.Call("FNGetFiscalizationResult")) return err;
  if (util::Error err = driver.checkError()) return err;

  info.RNM = readText(driver, "KKTRegistrationNumber");
  info.Inn = util::TrimSpace(readText(driver, "INN"));

  // "Date" has to be read before stage 3, where FNGetExpirationTime overwrites it with the expiry.
  if (util::Result<com::Variant> date = driver.getPropertyVariant("Date"); !date.error) {
    const std::string time = readText(driver, "Time");
    if (auto day = dateOf(date.value)) {
      // The day comes from "Date" and the time from "Time"; the time of day inside "Date" is
      // ignored. A text that does not parse counts as midnight.
      const TimeOfDay t = parseRegistrationTime(time).value_or(TimeOfDay{});
      const platform::CivilTime wall{day->year, day->month, day->day, t.hour, t.minute, t.second, 0};
      // A wall time inside a daylight-saving gap is moved forward: 2005-03-27 02:30 in Moscow
      // becomes 03:30.
      info.RegistrationDate = FormatDateTime(platform::LocalFromWall(wall));
    }
  }

  // Single bits of the masks: WorkMode 0x12 contains 0x10 and sets the mark, 0x0F does not.
  info.AttributeMarked = (readInt(driver, "WorkMode") & 0x10) != 0;
  info.AttributeExcise = (readInt(driver, "WorkModeEx") & 0x01) != 0;
  return {};
}

util::Error getFnInfo(const comDriver& driver, FiscalInfo& info) {
  logging::Line("Запрос данных ФН...");
  driver.dispatch.Call("FNGetSerial");  // only the result code tells
  if (util::Error err = driver.checkError()) return err;
  info.FnSerial = readText(driver, "SerialNumber");

  driver.dispatch.Call("FNGetExpirationTime");  // only the result code tells
  if (util::Error err = driver.checkError()) return err;
  if (util::Result<com::Variant> end = driver.getPropertyVariant("Date"); !end.error) {
    // The digits are formatted as they stand, without the local-zone step used for the
    // registration date.
    if (auto date = dateOf(end.value)) info.FnEndDate = FormatDateTime(*date);
  }

  driver.dispatch.Call("FNGetImplementation");  // only the result code tells
  if (util::Error err = driver.checkError()) return err;
  info.FnExecution = util::TrimSpace(readText(driver, "FNImplementation"));
  return {};
}

util::Result<std::string> readTableField(const comDriver& driver, int32_t table, int32_t row, int32_t field) {
  driver.dispatch.Put("TableNumber", com::Variant::I4(table));
  driver.dispatch.Put("RowNumber", com::Variant::I4(row));
  driver.dispatch.Put("FieldNumber", com::Variant::I4(field));
  if (util::Error err = driver.dispatch.Call("ReadTable")) return util::Result<std::string>("", err);
  if (util::Error err = driver.checkError()) return util::Result<std::string>("", err);
  return driver.getPropertyString("ValueOfFieldString");
}

void getInfoFromTables(const comDriver& driver, FiscalInfo& info) {
  logging::Line("Чтение данных из таблиц ККТ...");
  struct Field {
    int32_t field;
    std::string FiscalInfo::*target;
  };
  static constexpr Field kTable18[] = {
      {1, &FiscalInfo::SerialNumber},
      {7, &FiscalInfo::OrganizationName},
      {10, &FiscalInfo::OfdName},
      {9, &FiscalInfo::Address},
  };
  for (const Field& f : kTable18) {
    util::Result<std::string> text = readTableField(driver, 18, 1, f.field);
    // A failed read skips only this field, and the loop goes on with the next.
    if (!text.error) info.*f.target = util::TrimSpace(text.value);
  }
  util::Result<std::string> code = readTableField(driver, 17, 1, 17);
  // An unreadable field and an unknown code stay distinguishable: the first gives this fixed text,
  // the second carries the number.
  info.FfdVersion = code.error ? "не определена" : ffdVersionFromCode(code.value);
}

util::Result<std::shared_ptr<FiscalInfo>> comDriver::GetFiscalInfo() {
  if (!connected) return util::Error::New("драйвер не подключен");
  // Filled in place by the stages; on an early return it is dropped, so partial data does not
  // reach the caller.
  auto info = std::make_shared<FiscalInfo>();
  if (util::Error err = getBaseDeviceInfo(*this, *info)) {
    return util::Wrap(err, "ошибка получения базовой информации об устройстве");
  }
  if (util::Error err = getFiscalizationInfo(*this, *info)) {
    return util::Wrap(err, "ошибка получения информации о фискализации");
  }
  if (util::Error err = getFnInfo(*this, *info)) return util::Wrap(err, "ошибка получения информации о ФН");
  getInfoFromTables(*this, *info);
  return info;
}

}  // namespace shtrih
