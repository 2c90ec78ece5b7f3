// Any register data with any donor file: the merged record is whole, keeps every
// donor key the register leaves empty, and reads back (as next run's donor) as the
// same map. Input: one byte of the two work-mode attributes, then the fifteen texts
// of the register separated by NUL bytes, then the donor file's content. The
// register's texts come from UTF-16, so they are valid UTF-8: invalid bytes of the
// input become U+FFFD as the conversion makes them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json_map.h"
#include "fuzz/record_check.h"
#include "pkg/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  shtrih::FiscalInfo info;
  info.AttributeExcise = (in[0] & 1) != 0;
  info.AttributeMarked = (in[0] & 2) != 0;
  in.remove_prefix(1);
  const std::array<std::string*, 15> texts = {
      &info.ModelName, &info.SerialNumber, &info.RNM,          &info.OrganizationName, &info.Address,
      &info.Inn,       &info.FnSerial,     &info.RegistrationDate, &info.FnEndDate,   &info.OfdName,
      &info.SoftwareDate, &info.FfdVersion, &info.FnExecution, &info.InstalledDriver, &info.SubscriptionInfo};
  for (std::string* field : texts) {
    const size_t end = in.find('\0');
    *field = util::SanitizeUtf8(in.substr(0, end));
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
  }
  auto donor = app::parseJsonMap(in);
  fuzzcheck::CheckRecord(info, donor.ok() ? donor.value : app::WorkstationData{});
  return 0;
}
