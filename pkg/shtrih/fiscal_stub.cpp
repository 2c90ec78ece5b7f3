// Stands in for the fiscal data stages until they are built.
#include "pkg/shtrih/com_driver.h"

namespace shtrih {

util::Result<std::shared_ptr<FiscalInfo>> comDriver::GetFiscalInfo() {
  return util::Error::New("GetFiscalInfo: ещё не реализовано");
}

}  // namespace shtrih
