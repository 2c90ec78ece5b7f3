#include "pkg/util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

std::string HexDigest(std::string_view data) { return Hex(Bytes(Sha256(data))); }

TEST(Sha256, KnownAnswers) {
  // FIPS 180-4 examples, and lengths around the padding boundaries (55, 56 and 64
  // bytes need one, two and two final blocks), checked against a reference digest.
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDigest(c.data), c.digest) << c.data.size() << " bytes";
}

TEST(Base64, KnownAnswers) {
  // RFC 4648 section 10, and bytes that use the last two letters of the alphabet
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes), c.text) << c.text;
}

TEST(Sha256, ContentSecurityPolicySourceOfAScript) {
  // the form a browser computes for an inline block: base64 of the raw digest
  EXPECT_EQ(Base64(Bytes(Sha256("abc"))), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
}  // namespace util
