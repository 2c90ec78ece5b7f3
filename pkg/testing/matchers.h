// Checks of errors as values that print the error's message when they fail:
//
//   EXPECT_THAT(platform::WriteFileAtomic("a.json", "{}"), IsOk());
//   ASSERT_THAT(list, IsOk()) << "while listing";   // list is a util::Result<T>
#pragma once

#include <gmock/gmock.h>

#include <ostream>

#include "pkg/util/error.h"

namespace util {

// How a failed check shows an error, or the error of a result.
inline void PrintTo(const Error& e, std::ostream* os) { *os << (e ? e.message() : "no error"); }
template <typename T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  PrintTo(r.error, os);
}

}  // namespace util

namespace test {

// An empty util::Error, or a util::Result<T> without an error.
MATCHER(IsOk, "") { return arg.ok(); }

}  // namespace test
