/*
 * Starts the platform layer, then runs the report; its result is the exit status.
 */
#include "pkg/platform/args.h"
#include "pkg/platform/startup.h"
#include "report/run.h"

int main(int argc, char** argv) {
  platform::Startup();
  return report::Run(platform::Arguments(argc, argv));
}
