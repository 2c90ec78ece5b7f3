/*
 * Runs platform startup first, then the driver installation, then the application.
 */
#include "app/installed_driver.h"
#include "app/run_modes.h"
#include "pkg/platform/startup.h"

int main() {
  platform::Startup();
  app::InstallDriver();
  app::Main();
}
