// A test that needs a piece this machine lacks (a program, a module of it): on a
// workstation it is skipped, in CI (the environment variable CI set, as CI services
// set it) it fails, so that a CI machine without the piece cannot pass. A test that
// belongs to another build by design uses GTEST_SKIP itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace test {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v = ci;
  return !v.empty() && v != "0" && v != "false";
}

}  // namespace test

// In a test's body (it returns from the function, as GTEST_SKIP does).
#define FISK_MISSING(reason)                                                     \
  do {                                                                           \
    if (::test::InCi()) GTEST_FAIL() << "missing here: " << reason << " (in CI)"; \
    GTEST_SKIP() << "missing here: " << reason;                                  \
  } while (0)
