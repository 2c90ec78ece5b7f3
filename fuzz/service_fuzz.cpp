// Any service.json: the settings parse never crashes, and neither its warning nor the
// one about an unusable register password quotes a value (the password is one);
// settings that parse give a log age of at least one day, and the default password
// where the file names none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/service.h"
#include "fuzz/quoted_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = app::ParseServiceFile(text);
  if (!parsed.ok()) {
    const bool quoted = fuzzcheck::QuotesAValue(text, [](std::string_view t) {
      auto again = app::ParseServiceFile(t);
      return again.ok() ? std::string() : again.error.message();
    });
    if (quoted) std::abort();
    return 0;
  }
  const app::ServiceConfig& c = parsed.value.Service;
  if (c.RegisterPasswordError) {
    const bool quoted = fuzzcheck::QuotesAValue(text, [](std::string_view t) {
      auto again = app::ParseServiceFile(t);
      return again.ok() ? again.value.Service.RegisterPasswordError.message() : again.error.message();
    });
    if (quoted || c.RegisterPassword) std::abort();
  }
  if (app::LogDays(c) < 1) std::abort();
  if (c.LogDays > 0 && app::LogDays(c) != c.LogDays) std::abort();
  const int32_t password = app::RegisterPassword(parsed.value);
  if (!c.RegisterPassword && password != 47) std::abort();
  return 0;
}
