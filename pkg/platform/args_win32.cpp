/*
 * Splits the process's own wide command line into UTF-8 arguments; argc and argv serve only when
 * that split fails.
 */
#include "pkg/platform/args.h"
#include "pkg/platform/win32_util.h"  // windows.h, which shellapi.h needs first

#include <shellapi.h>

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  // Copies each text before LocalFree releases the array.
  for (int i = 1; i < n; ++i) out.push_back(win::Narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace platform
