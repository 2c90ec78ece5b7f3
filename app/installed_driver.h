// The register maker's driver object on this system.
#pragma once

namespace app {

// Windows: nothing to do, COM finds the installed driver through the registry.
// Linux: the driver emulator is installed as "AddIn.DrvFR" in the automation runtime.
void InstallDriver();

}  // namespace app
