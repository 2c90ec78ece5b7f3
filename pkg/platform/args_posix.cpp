/*
 * Copies argv from index 1, leaving an empty list without arguments.
 */
#include "pkg/platform/args.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace platform
