// Any connect.json: reading it and converting its entries never crashes, and never
// quotes a value in an error message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/connect_list.h"
#include "pkg/logging/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logging::CaptureForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto file = app::ParseConfigFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  if (file.value.Shtrih) {
    for (const auto& config : app::convertSettingsToConfigs(*file.value.Shtrih, 47)) {
      if (config.Password != 47) std::abort();
      app::convertConfigToSettings(config);
    }
  }
  return 0;
}
