/*
 * Checks that errors keep their message, cause, kind and code through wrapping, that formatting
 * leaves data untouched, and that a Result pairs an error with a zero value.
 */
#include "pkg/util/error.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Error, EmptyMeansNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_FALSE(e.cause());
}

TEST(Error, WrapChainsMessagesAndKeepsCause) {
  Error inner = Error::New("ошибка драйвера: [-1] ", ErrorKind::kOther, -1);
  Error mid = Wrap(inner, "driver error on connect");
  Error outer = Wrapf(mid, "Не удалось {}", "подключиться");
  EXPECT_EQ(mid.message(), "driver error on connect: ошибка драйвера: [-1] ");
  EXPECT_EQ(outer.message(), "Не удалось подключиться: driver error on connect: ошибка драйвера: [-1] ");
  EXPECT_EQ(outer.cause().message(), mid.message());
  EXPECT_EQ(outer.cause().cause().message(), inner.message());
  // Both wrappers have code 0, so the walk passes them and stops at -1.
  EXPECT_EQ(outer.code(), -1);  // the innermost code shows through
}

TEST(Error, KindShowsThroughWrapping) {
  Error nf = Error::New("open x: no such file", ErrorKind::kNotFound, 2);
  EXPECT_TRUE(Wrap(nf, "read").is_not_found());
  // Neither level sets a kind, so the lookup runs off the chain and gives kOther.
  EXPECT_FALSE(Wrap(Error::New("denied"), "read").is_not_found());
}

TEST(Error, FormatStringIsNeverData) {
  // braces in data must come out as they are
  EXPECT_EQ(Errorf("port {}", "{}").message(), "port {}");
  EXPECT_EQ(fmt::format("{}", Error::New("x")), "x");
}

TEST(Result, ValueIsZeroAlongsideAnError) {
  // Converting from an Error leaves value at its initializer, hence the 0 below.
  Result<int> r = Error::New("bad");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.value, 0);
  Result<std::string> s = std::string("ok");
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.value, "ok");
}

}  // namespace
}  // namespace util
