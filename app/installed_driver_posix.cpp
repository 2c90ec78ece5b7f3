#include "app/installed_driver.h"

namespace app {

// Until the driver emulator exists, "AddIn.DrvFR" is simply not registered, as on a
// workstation without the driver.
void InstallDriver() {}

}  // namespace app
