// Driver values (platform::com::Variant) as JSON, for the register protocol and the
// bench file.
//
// Forms read (ValueFromJson):
//   "text"                         VT_BSTR
//   42                             VT_I4 (the number must fit 32 bits)
//   true / false                   VT_BOOL (VARIANT_TRUE -1 / 0)
//   {"date": "YYYY-MM-DD"}          VT_DATE, also "YYYY-MM-DD HH:MM:SS"
//   {"vt": CODE, "value": V}       any type by its code: integer types take a whole
//                                  number within the type's range (VT_BOOL also true /
//                                  false), VT_R4 / VT_R8 / VT_DATE a number (VT_DATE also
//                                  a date text), VT_BSTR a text; VT_EMPTY, VT_NULL and the
//                                  types without a payload (interfaces, VT_DECIMAL,
//                                  VT_VARIANT, arrays, references) take no value
//   {"vt": 8, "utf16": [..]}       VT_BSTR by its UTF-16 code units (lone surrogates too)
// Forms written (ValueToJson): always {"vt": CODE, ...}, so a value keeps its type.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/platform/automation.h"
#include "pkg/util/error.h"

namespace drvemu {

util::Result<platform::com::Variant> ValueFromJson(const nlohmann::json& j);
nlohmann::json ValueToJson(const platform::com::Variant& value);

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (years 0100 to 9999) as an OLE Automation date:
// days since 30 December 1899, the fraction the time of day; before that day the whole
// days count backwards and the time of day still forwards (29 December 1899 06:00 is
// -1.25).
util::Result<double> OleDateFromText(std::string_view text);

}  // namespace drvemu
