/*
 * Opens and closes TCP connections through Winsock. DialTcp makes sure Winsock is running, starts
 * a non-blocking connect and waits in a single select for success, failure or the end of the
 * time-out. The socket passes to a TcpConnection as soon as it exists, so each later error return
 * closes it; a connection handed back is still non-blocking. Error texts come from the system,
 * with the bare number as a fallback.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "pkg/platform/tcp.h"
#include "pkg/platform/win32_util.h"

namespace platform {

namespace {

// Winsock is started once, on first use, and left running until the process ends.
int StartWinsock() {
  // A local static is initialised once even when several threads arrive together. The result is
  // kept, so a failed start is reported again by each later dial.
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

util::Error SocketError(std::string_view what, int err) {
  std::string reason = win::SystemMessage(static_cast<DWORD>(err));
  if (reason.empty()) reason = fmt::format("Winsock error {}", err);
  return util::Error::New(fmt::format("{}: {}", what, reason), util::ErrorKind::kOther, err);
}

util::Error DialError(std::string_view endpoint, int err) {
  return SocketError(fmt::format("connect {}", endpoint), err);
}

}  // namespace

util::Error TcpConnection::Close() {
  if (handle_ == kNone) return {};
  const auto s = static_cast<SOCKET>(handle_);
  // Cleared first, so that a second Close or the destructor does not close a handle value that may
  // have been reused.
  handle_ = kNone;
  if (::closesocket(s) != 0) return SocketError("close", ::WSAGetLastError());
  return {};
}

util::Result<TcpConnection> DialTcp(std::string_view endpoint, std::chrono::nanoseconds timeout) {
  sockaddr_in addr{};
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ParseEndpoint(endpoint, &address, &port)) {
    return util::Errorf("connect {}: not an IPv4 address and port", endpoint);
  }
  addr.sin_addr.s_addr = address;
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (const int err = StartWinsock(); err != 0) return DialError(endpoint, err);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The flag keeps child processes from inheriting the socket, which would hold the connection
  // open after it is closed here.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return DialError(endpoint, ::WSAGetLastError());
  TcpConnection conn = TcpConnection::Adopt(static_cast<intptr_t>(s));

  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) return DialError(endpoint, ::WSAGetLastError());
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return conn;
  if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK) return DialError(endpoint, err);

  auto left = deadline - std::chrono::steady_clock::now();
  if (left < std::chrono::nanoseconds::zero()) left = std::chrono::nanoseconds::zero();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  // timeval wants whole seconds and the remaining microseconds apart: 2.5 s becomes 2 and 500000.
  timeval tv{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  // Winsock reports a failed connect in the exception set and a completed one in the writable set.
  // Watching only the latter would turn a refusal into a time-out.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  const int n = ::select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return DialError(endpoint, ::WSAGetLastError());
  if (n == 0) return DialError(endpoint, WSAETIMEDOUT);
  if (FD_ISSET(s, &failed)) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = ::WSAGetLastError();
    // If the socket gives no error code, WSAECONNREFUSED stands in, so the failure never carries
    // code 0.
    return DialError(endpoint, err != 0 ? err : WSAECONNREFUSED);
  }
  return conn;
}

}  // namespace platform
