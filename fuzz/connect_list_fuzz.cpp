// Any connect.json: reading it and converting its entries never crashes, and never
// quotes a value in an error message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/connect_list.h"
#include "fuzz/quoted_values.h"
#include "pkg/logging/log_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static runs its initializer once, on the first input, so the empty log
  // callback is installed a single time per process.
  static const bool quiet = [] {
    logging::CaptureForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = app::ParseConfigFile(text);
  if (!file.ok()) {
    // The callback parses again for each text it is handed; one that parses yields an empty
    // message, which quotes nothing.
    const bool quoted = fuzzcheck::QuotesAValue(text, [](std::string_view t) {
      auto again = app::ParseConfigFile(t);
      return again.ok() ? std::string() : again.error.message();
    });
    if (quoted) std::abort();
    return 0;
  }
  if (file.value.Shtrih) {
    for (const auto& config : app::convertSettingsToConfigs(*file.value.Shtrih, 47)) {
      if (config.Password != 47) std::abort();
      // The result is dropped: this direction is only run to see that it does not crash.
      app::convertConfigToSettings(config);
    }
  }
  return 0;
}
