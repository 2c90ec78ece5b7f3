#include "app/installed_driver.h"

#include "emu/drvemu.h"

namespace app {

// Linux has no register driver: the driver emulator stands in for it, reaching the
// simulated registers of a bench (regsim).
void InstallDriver() { drvemu::RegisterStandin(); }

}  // namespace app
