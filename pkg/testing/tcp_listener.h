// A TCP listener on a loopback address, for both builds.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <utility>

namespace test {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline void CloseSocket(SocketHandle s) { ::closesocket(s); }
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline void CloseSocket(SocketHandle s) { ::close(s); }
#endif

// Owns a socket.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle s) : s_(s) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, kNoSocket)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, kNoSocket);
    }
    return *this;
  }
  SocketHandle get() const { return s_; }
  bool valid() const { return s_ != kNoSocket; }
  void reset() {
    if (s_ != kNoSocket) CloseSocket(s_);
    s_ = kNoSocket;
  }

 private:
  SocketHandle s_ = kNoSocket;
};

inline void StartSockets() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
}

// A socket bound to ip:port (port 0: one the system picks). With `backlog` >= 0 it
// listens. Invalid on failure.
inline Socket Bind(const std::string& ip, uint16_t port, int backlog) {
  StartSockets();
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return Socket();
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Socket();
  if (backlog >= 0 && ::listen(s.get(), backlog) != 0) return Socket();
  return s;
}

// The local port a socket is bound to (0 on failure).
inline uint16_t LocalPort(const Socket& s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Accepts one connection (blocking).
inline Socket Accept(const Socket& listener) { return Socket(::accept(listener.get(), nullptr, nullptr)); }

// Reads until the peer closes; true when the peer closed without sending anything.
inline bool ReadsEndOfStream(const Socket& s) {
  char buf[64];
  return ::recv(s.get(), buf, sizeof buf, 0) == 0;
}

}  // namespace test
