// Any file in "date" read as a donor: the parse never crashes and never quotes a value
// in its warning; a donor that parses merges into a register record that is whole and
// reads back as the same map, for a register that reports everything and for one that
// reports nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json_map.h"
#include "fuzz/quoted_values.h"
#include "fuzz/record_check.h"

namespace {

shtrih::FiscalInfo FullInfo() {
  shtrih::FiscalInfo f;
  f.ModelName = "ШТРИХ-М-01Ф";
  f.SerialNumber = "0012345678";
  f.RNM = "0000000001012345";
  f.OrganizationName = "ООО \"Ромашка\" & <Лютик>";
  f.Address = "г. Москва\u2028ул. Тверская";
  f.Inn = "7700000000";
  f.FnSerial = "9999078900001234";
  f.RegistrationDate = "2024-03-05 14:07:09";
  f.FnEndDate = "2025-03-05 00:00:00";
  f.OfdName = "ООО Такском";
  f.SoftwareDate = "2023-01-10";
  f.FfdVersion = "120";
  f.FnExecution = "fn-2";
  f.InstalledDriver = "1.3.5.7";
  f.AttributeExcise = true;
  f.AttributeMarked = false;
  f.SubscriptionInfo = "Подписка до 1 квартала 2024 года";
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto donor = app::parseJsonMap(text);
  if (!donor.ok()) {
    const bool quoted = fuzzcheck::QuotesAValue(text, [](std::string_view t) {
      auto again = app::parseJsonMap(t);
      return again.ok() ? std::string() : again.error.message();
    });
    fuzzcheck::Require(!quoted);
    return 0;
  }
  static const shtrih::FiscalInfo full = FullInfo();
  fuzzcheck::CheckRecord(full, donor.value);
  fuzzcheck::CheckRecord(shtrih::FiscalInfo{}, donor.value);
  return 0;
}
