/*
 * Maps one register's data onto a JSON object through a hand-written key list, so a field added to
 * the struct stays out of the output until it is listed here too.
 */
#include "pkg/shtrih/fiscal_info.h"

namespace shtrih {

util::json::Value FiscalInfoToJson(const FiscalInfo& f) {
  util::json::Object o = {
      {"modelName", f.ModelName},
      {"serialNumber", f.SerialNumber},
      {"RNM", f.RNM},
      {"organizationName", f.OrganizationName},
      {"address", f.Address},
      {"INN", f.Inn},
      {"fn_serial", f.FnSerial},
      {"datetime_reg", f.RegistrationDate},
      {"dateTime_end", f.FnEndDate},
      {"ofdName", f.OfdName},
      {"bootVersion", f.SoftwareDate},
      {"ffdVersion", f.FfdVersion},
      {"fnExecution", f.FnExecution},
      {"installed_driver", f.InstalledDriver},
      {"attribute_excise", f.AttributeExcise},
      {"attribute_marked", f.AttributeMarked},
  };
  // Other empty strings are still written; appending here keeps this key last.
  if (!f.SubscriptionInfo.empty()) o.emplace_back("licenses", f.SubscriptionInfo);
  return util::json::Value(std::move(o));
}

}  // namespace shtrih
