// The data collected from one register.
#pragma once

#include <string>

#include "pkg/util/json.h"

namespace shtrih {

struct FiscalInfo {
  std::string ModelName;         // "modelName"
  std::string SerialNumber;      // "serialNumber"
  std::string RNM;               // "RNM"
  std::string OrganizationName;  // "organizationName"
  std::string Address;           // "address"
  std::string Inn;               // "INN"
  std::string FnSerial;          // "fn_serial"
  std::string RegistrationDate;  // "datetime_reg"
  std::string FnEndDate;         // "dateTime_end"
  std::string OfdName;           // "ofdName"
  std::string SoftwareDate;      // "bootVersion"
  std::string FfdVersion;        // "ffdVersion"
  std::string FnExecution;       // "fnExecution"
  std::string InstalledDriver;   // "installed_driver"
  bool AttributeExcise = false;  // "attribute_excise"
  bool AttributeMarked = false;  // "attribute_marked"
  std::string SubscriptionInfo;  // "licenses", left out when empty

  bool operator==(const FiscalInfo&) const = default;
};

// The JSON object form: every key in field order, "licenses" only when not empty.
util::json::Value FiscalInfoToJson(const FiscalInfo& info);

}  // namespace shtrih
