// JSON objects kept as maps of any JSON value: the root of connect.json when it is
// rewritten, and the register records with their workstation data.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "pkg/util/json.h"

namespace app {

// Keys in ascending byte order; values in generic form (numbers as doubles, objects
// inside with their keys in byte order).
using JsonMap = std::map<std::string, util::json::Value>;

// Parses a JSON text whose root is an object (its keys and values kept) or null (no
// keys). Anything else fails: not JSON, an empty text, a root of another type.
util::Result<JsonMap> parseJsonMap(std::string_view text);

// The map as a JSON object, members in key order.
util::json::Value jsonMapValue(const JsonMap& map);

}  // namespace app
