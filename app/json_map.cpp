/*
 * Converts between JSON text, a map that can be searched by key, and a JSON object built from that
 * map.
 */
#include "app/json_map.h"

namespace app {

util::Result<JsonMap> parseJsonMap(std::string_view text) {
  auto doc = util::json::Parse(text);
  if (doc.error) return doc.error;
  // Null has to be handled before the object test, which would refuse it as another type.
  if (doc.value.is_null()) return JsonMap{};
  if (!doc.value.is_object()) {
    return util::Errorf("ожидается JSON-объект, получено: {}", util::json::TypeName(doc.value.type()));
  }
  util::json::Value generic = util::json::Generic(std::move(doc.value));
  JsonMap map;
  for (util::json::Member& m : generic.object()) map.emplace(std::move(m.first), std::move(m.second));
  return map;
}

util::json::Value jsonMapValue(const JsonMap& map) {
  util::json::Object members;
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, value);
  return util::json::Value(std::move(members));
}

}  // namespace app
