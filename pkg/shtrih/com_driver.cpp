#include "pkg/logging/log.h"
#include "pkg/shtrih/config.h"
#include "pkg/shtrih/fiscal_info.h"

namespace shtrih {

namespace {
// Not built yet: the register connection.
class NotBuiltDriver : public Driver {
 public:
  util::Error Connect() override { return util::Error::New("Connect: ещё не реализовано"); }
  util::Error Disconnect() override { return {}; }
  util::Result<std::shared_ptr<FiscalInfo>> GetFiscalInfo() override {
    return util::Error::New("GetFiscalInfo: ещё не реализовано");
  }
};
}  // namespace

std::unique_ptr<Driver> New(int32_t, std::string, int32_t, std::string, int32_t, int32_t, int32_t) {
  return std::make_unique<NotBuiltDriver>();
}

}  // namespace shtrih
