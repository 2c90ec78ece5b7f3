/*
 * Turns an endpoint text into a network-order address and a port without any name lookup. The port
 * is checked first, then the four octets are gathered into one number and laid out byte by byte,
 * which gives the same memory on any host byte order. The outputs are written only after every
 * check has passed, so a false return leaves them untouched.
 */
#include "pkg/platform/tcp.h"

#include <cstring>

#include "pkg/util/text.h"

namespace platform {

namespace {

// One decimal part of a dotted address: 0 to 255, no sign, no leading zero.
bool ParseOctet(std::string_view text, uint32_t* out) {
  // With at most three digits v cannot pass 999, so it never overflows before the range check.
  if (text.empty() || text.size() > 3) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 255) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseEndpoint(std::string_view endpoint, uint32_t* address, uint16_t* port) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = endpoint.substr(0, colon);
  const std::string_view port_text = endpoint.substr(colon + 1);
  if (port_text.empty() || port_text.front() < '0' || port_text.front() > '9') return false;  // no sign
  const std::optional<int32_t> p = util::ParseInt32(port_text);
  if (!p || *p < 1 || *p > 65535) return false;

  uint32_t host_order = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = host.find('.');
    // The first three parts need a dot after them and the last must have none: "127.0.0" fails at
    // part 2, "127.0.0.1.1" at part 3.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    uint32_t octet = 0;
    if (!ParseOctet(host.substr(0, dot), &octet)) return false;
    host_order = host_order << 8 | octet;
    host = part < 3 ? host.substr(dot + 1) : std::string_view();
  }
  // network byte order: the first octet in the lowest byte of memory
  const unsigned char bytes[4] = {static_cast<unsigned char>(host_order >> 24),
                                  static_cast<unsigned char>(host_order >> 16),
                                  static_cast<unsigned char>(host_order >> 8), static_cast<unsigned char>(host_order)};
  uint32_t net = 0;
  static_assert(sizeof net == sizeof bytes);
  std::memcpy(&net, bytes, sizeof net);
  *address = net;
  *port = static_cast<uint16_t>(*p);
  return true;
}

}  // namespace platform
