/*
 * Opens and closes TCP connections on POSIX sockets. DialTcp starts a non-blocking connect, waits
 * in ppoll until the socket is writable or the deadline passes, then asks the socket how the
 * connect ended. The descriptor belongs to a TcpConnection from the moment it exists, so each
 * later error return closes it; a connection handed back is still non-blocking.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/platform/tcp.h"

namespace platform {

namespace {

util::Error DialError(std::string_view endpoint, int err) {
  return util::Error::New(fmt::format("connect {}: {}", endpoint, std::strerror(err)), util::ErrorKind::kOther, err);
}

}  // namespace

util::Error TcpConnection::Close() {
  if (handle_ == kNone) return {};
  const int fd = static_cast<int>(handle_);
  // Cleared before the close, so that a later Close or the destructor cannot close a descriptor
  // number that has since been given to another file.
  handle_ = kNone;
  // The descriptor is gone after close whatever it reports, EINTR included.
  if (::close(fd) != 0) return util::Error::New(fmt::format("close: {}", std::strerror(errno)), util::ErrorKind::kOther, errno);
  return {};
}

util::Result<TcpConnection> DialTcp(std::string_view endpoint, std::chrono::nanoseconds timeout) {
  sockaddr_in addr{};
  uint16_t port = 0;
  if (!ParseEndpoint(endpoint, &addr.sin_addr.s_addr, &port)) {
    return util::Errorf("connect {}: not an IPv4 address and port", endpoint);
  }
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return DialError(endpoint, errno);
  TcpConnection conn = TcpConnection::Adopt(fd);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return conn;
  // An interrupted connect carries on in the background, so EINTR is waited for just like
  // EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return DialError(endpoint, errno);

  for (;;) {
    // Worked out afresh on each pass, so signals do not lengthen the time-out. ppoll rejects a
    // negative time, hence the floor of zero, which still polls once.
    auto left = deadline - std::chrono::steady_clock::now();
    if (left < std::chrono::nanoseconds::zero()) left = std::chrono::nanoseconds::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((left - secs).count())};
    pollfd p{fd, POLLOUT, 0};
    const int n = ::ppoll(&p, 1, &ts, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DialError(endpoint, errno);
    }
    if (n == 0) return DialError(endpoint, ETIMEDOUT);
    break;
  }
  // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return DialError(endpoint, errno);
  if (err != 0) return DialError(endpoint, err);
  return conn;
}

}  // namespace platform
