/*
 * Prints a notice to stderr and returns 2, whatever its arguments.
 */
#include "emu/comcheck/comcheck.h"

#include <cstdio>

namespace comcheck {

int Collect(int, wchar_t**) {
  std::fprintf(stderr, "collect: not built yet\n");
  return 2;
}

}  // namespace comcheck
