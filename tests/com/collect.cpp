// comcheck collect tcp IP PORT | collect serial NAME NUMBER BAUDCODE [PASSWORD]:
// the collector's own register access (shtrih::New, Connect, GetFiscalInfo, Disconnect)
// against the registered "AddIn.DrvFR". Prints one JSON object:
//   {"connect": ERROR, "info": FISCALINFO or null, "collect": ERROR, "disconnect": ERROR}
// (errors as their messages, "" for none). Exit status 0 when it ran.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/shtrih/config.h"
#include "pkg/shtrih/driver.h"
#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"
#include "tests/com/comcheck.h"

namespace comcheck {
namespace {

std::string Narrow(const wchar_t* w) { return util::Utf16ToUtf8(reinterpret_cast<const char16_t*>(w)); }

}  // namespace

int Collect(int argc, wchar_t** argv) {
  std::unique_ptr<shtrih::Driver> driver;
  const std::string kind = argc > 0 ? Narrow(argv[0]) : "";
  if (kind == "tcp" && argc == 3) {
    driver = shtrih::New(shtrih::kConnectionTcp, Narrow(argv[1]), std::stoi(argv[2]), "", 0, 0, shtrih::kDefaultPassword);
  } else if (kind == "serial" && (argc == 4 || argc == 5)) {
    driver = shtrih::New(shtrih::kConnectionSerial, "", 0, Narrow(argv[1]), std::stoi(argv[2]), std::stoi(argv[3]),
                         argc == 5 ? std::stoi(argv[4]) : shtrih::kDefaultPassword);
  } else {
    std::fprintf(stderr, "usage: comcheck collect tcp IP PORT | collect serial NAME NUMBER BAUDCODE [PASSWORD]\n");
    return 2;
  }
  nlohmann::json out = {{"connect", ""}, {"info", nullptr}, {"collect", ""}};
  if (util::Error err = driver->Connect()) {
    out["connect"] = err.message();
  } else {
    auto info = driver->GetFiscalInfo();
    if (!info.ok()) {
      out["collect"] = info.error.message();
    } else {
      auto text = util::json::Marshal(shtrih::FiscalInfoToJson(*info.value));
      out["info"] = nlohmann::json::parse(text.value);
    }
    driver->Disconnect();
  }
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace comcheck
