// SHA-256 (FIPS 180-4) and the standard base64 alphabet (RFC 4648, with padding).
//
// Used to name fixed texts by their digest, as a Content-Security-Policy names the
// inline style and script it lets run ('sha256-' + Base64(Sha256(text))).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

std::array<uint8_t, 32> Sha256(std::string_view data);

// Lower-case hexadecimal digits of the bytes.
std::string Hex(std::string_view bytes);

// Base64 with '=' padding and no line breaks.
std::string Base64(std::string_view bytes);

// The bytes of a digest, for Hex and Base64.
inline std::string_view Bytes(const std::array<uint8_t, 32>& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace util
