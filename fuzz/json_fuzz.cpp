// Any text: parsing never crashes, and what parses writes out as JSON that reads back
// as the same generic value and writes out as the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace util::json;
  auto parsed = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  Value once = Generic(std::move(parsed.value));
  auto text = Marshal(once);
  if (!text.ok()) std::abort();  // parsed numbers are always finite
  auto again = Parse(text.value);
  if (!again.ok()) std::abort();
  Value twice = Generic(std::move(again.value));
  if (!(twice == once)) std::abort();
  if (Marshal(twice).value != text.value) std::abort();
  return 0;
}
