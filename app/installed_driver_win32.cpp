#include "app/installed_driver.h"

namespace app {

void InstallDriver() {}

}  // namespace app
