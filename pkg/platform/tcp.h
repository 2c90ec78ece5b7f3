// A TCP client connection opened within a time-out.
//
// The endpoint is a numeric IPv4 address, a colon and a port ("192.168.137.5:7778");
// names are never resolved, so opening a connection sends nothing but the connect
// itself. A connect that has not completed when the time-out runs out fails; a
// time-out of zero or less accepts only a connect that completes at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace platform {

// One open connection. Move-only; closed on Close and on destruction.
class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection() { (void)Close(); }
  TcpConnection(TcpConnection&& o) noexcept : handle_(o.handle_) { o.handle_ = kNone; }
  TcpConnection& operator=(TcpConnection&& o) noexcept {
    if (this != &o) {
      (void)Close();
      handle_ = o.handle_;
      o.handle_ = kNone;
    }
    return *this;
  }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool is_open() const { return handle_ != kNone; }
  // Closes the connection; closing a closed connection is no error.
  util::Error Close();

  static constexpr intptr_t kNone = -1;
  // Takes over an open socket (a file descriptor, or a SOCKET on Windows).
  static TcpConnection Adopt(intptr_t handle) {
    TcpConnection c;
    c.handle_ = handle;
    return c;
  }

 private:
  intptr_t handle_ = kNone;
};

// The IPv4 address (network byte order) and port of an endpoint text; false when the
// text is no numeric IPv4 address, a colon and a port from 1 to 65535.
bool ParseEndpoint(std::string_view endpoint, uint32_t* address, uint16_t* port);

// Opens a TCP connection to the endpoint within the time-out.
util::Result<TcpConnection> DialTcp(std::string_view endpoint, std::chrono::nanoseconds timeout);

}  // namespace platform
