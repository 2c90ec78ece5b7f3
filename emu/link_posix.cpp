/*
 * Opens TCP connections and serial terminals as non-blocking descriptors and moves bytes through
 * them under the caller's deadline. Both kinds share one send loop and one read loop built on
 * poll; they differ in the system call that writes and in what a zero-byte read means. Interrupted
 * or shortened waits resume against the same deadline, so retrying does not extend the time
 * allowed. The openers create a link once its descriptor is set up, and an early return closes the
 * descriptor through its owner.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "emu/link.h"
#include "emu/protocol.h"

namespace drvemu {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 behind, so that only the new owner closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cast truncates: 1.7 ms left counts as 1 and becomes 2. The cap keeps the value within
  // poll's int; with a deadline 90 s away the first wait is 60000 ms and WaitFor then starts
  // another.
  return static_cast<int>(std::min<int64_t>(left + 1, 60'000));  // +1: never wake just before it
}

// Waits for `events` on fd until the deadline: 1 ready (revents set), 0 timed out, -1 failed.
int WaitFor(int fd, short events, Clock::time_point deadline, short* revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MillisLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      if (Clock::now() < deadline) continue;
      return 0;
    }
    *revents = p.revents;
    return 1;
  }
}

util::Error LinkError(int32_t code, std::string text) {
  return util::Error::New(fmt::format("{}: {}", protocol::Describe(code), text), util::ErrorKind::kOther, code);
}

class FdLink : public Link {
 public:
  explicit FdLink(Fd fd) : fd_(std::move(fd)) {}

  // Writes first and polls only when nothing could be written, so data still goes out after the
  // deadline if there is room for it. When an error is returned, part of the data may already have
  // been sent.
  util::Error Send(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      const ssize_t n = Write(data);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return util::Errorf("write: {}", std::strerror(errno));
      short revents = 0;
      const int w = WaitFor(fd_.get(), POLLOUT, deadline, &revents);
      if (w == 0) return util::Error::New("write: timed out");
      if (w < 0) return util::Errorf("poll: {}", std::strerror(errno));
      if (revents & (POLLERR | POLLNVAL)) return util::Error::New("write: the line is down");
    }
    return {};
  }

 protected:
  virtual ssize_t Write(std::string_view data) = 0;

  // Returns after the first successful read, at most 4096 bytes; ReadLine looks for the newline
  // and calls again if there is none.
  Got ReadSome(std::string& buffer, Clock::time_point deadline, std::string* error) override {
    for (;;) {
      short revents = 0;
      const int w = WaitFor(fd_.get(), POLLIN, deadline, &revents);
      if (w == 0) return Got::kTimeout;
      if (w < 0) {
        *error = fmt::format("poll: {}", std::strerror(errno));
        return Got::kFailed;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return Got::kData;
      }
      // Readiness may be gone by the time of the read, so wait again under the same deadline.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Zero bytes without a hang-up or error flag is ambiguous: on a socket the peer has finished
      // sending, on a terminal nothing has arrived. With either flag set, zero bytes counts as
      // closed for both kinds.
      if (n == 0 && !(revents & (POLLHUP | POLLERR))) {
        if (EndOfFileMeansClosed()) return Got::kClosed;
        continue;  // a terminal in raw mode reads 0 when it has nothing
      }
      // A Linux pseudo-terminal reads EIO once its other side is closed, hence closed and not
      // failed.
      if (n == 0 || errno == EIO || errno == ECONNRESET) return Got::kClosed;
      *error = fmt::format("read: {}", std::strerror(errno));
      return Got::kFailed;
    }
  }

  virtual bool EndOfFileMeansClosed() const = 0;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

class TcpLink : public FdLink {
 public:
  using FdLink::FdLink;

 protected:
  // Without MSG_NOSIGNAL, sending to a connection the peer has closed raises SIGPIPE, which ends
  // the process by default; with it the call fails with EPIPE.
  ssize_t Write(std::string_view data) override { return ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL); }
  bool EndOfFileMeansClosed() const override { return true; }
};

class SerialLink : public FdLink {
 public:
  using FdLink::FdLink;

 protected:
  ssize_t Write(std::string_view data) override { return ::write(fd(), data.data(), data.size()); }
  bool EndOfFileMeansClosed() const override { return false; }
};

// termios takes speed constants, not plain numbers. A speed outside this list, such as 14400,
// gives false and leaves *speed unset.
bool SpeedOf(int32_t bits_per_second, speed_t* speed) {
  switch (bits_per_second) {
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    default: return false;
  }
}

}  // namespace

util::Result<std::unique_ptr<Link>> OpenTcp(const std::string& ipv4, int32_t port, Clock::time_point deadline) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) {
    return LinkError(protocol::kBadParameters, fmt::format("адрес '{}' не является IPv4-адресом", ipv4));
  }
  if (port < 1 || port > 65535) return LinkError(protocol::kBadParameters, fmt::format("TCP-порт {}", port));
  addr.sin_port = htons(static_cast<uint16_t>(port));
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return LinkError(protocol::kNoLink, fmt::format("socket: {}", std::strerror(errno)));
  const std::string endpoint = fmt::format("{}:{}", ipv4, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect usually answers EINPROGRESS and finishes later; the socket turns
    // writable when the attempt ends.
    if (errno != EINPROGRESS) return LinkError(protocol::kNoLink, fmt::format("{}: {}", endpoint, std::strerror(errno)));
    short revents = 0;
    const int w = WaitFor(fd.get(), POLLOUT, deadline, &revents);
    if (w == 0) return LinkError(protocol::kNoLink, fmt::format("{}: время ожидания истекло", endpoint));
    int err = 0;
    socklen_t len = sizeof err;
    // Writable says only that the attempt is over. SO_ERROR tells how: 0 for connected,
    // ECONNREFUSED for a refused connection.
    if (w < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return LinkError(protocol::kNoLink, fmt::format("{}: {}", endpoint, std::strerror(err)));
  }
  // Turns off Nagle's algorithm, so a short request need not wait for the acknowledgement of
  // earlier data.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<Link>(new TcpLink(std::move(fd)));
}

util::Result<std::unique_ptr<Link>> OpenSerial(int32_t com_number, int32_t bits_per_second, Clock::time_point) {
  speed_t speed;
  if (!SpeedOf(bits_per_second, &speed)) {
    return LinkError(protocol::kBadParameters, fmt::format("скорость {}", bits_per_second));
  }
  const char* dir = std::getenv("FISKARIUM_DOSDEVICES");
  if (dir == nullptr || *dir == '\0') {
    return LinkError(protocol::kNoLink, "порты не настроены (FISKARIUM_DOSDEVICES не задан)");
  }
  const std::string path = fmt::format("{}/com{}", dir, com_number);
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return LinkError(protocol::kNoLink, fmt::format("COM{}: {}", com_number, std::strerror(errno)));
  // The lock belongs to this open of the file, so a second open is refused even within the same
  // process. It goes when the link closes its descriptor.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LinkError(protocol::kPortBusy, fmt::format("COM{}", com_number));
    return LinkError(protocol::kNoLink, fmt::format("COM{}: flock: {}", com_number, std::strerror(errno)));
  }
  termios t{};
  if (::tcgetattr(fd.get(), &t) != 0) {
    return LinkError(protocol::kNoLink, fmt::format("COM{}: {}", com_number, std::strerror(errno)));
  }
  ::cfmakeraw(&t);
  // CLOCAL ignores the modem status lines, so a cable without carrier detect works; CREAD enables
  // the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME both 0 a read does not wait, which leaves the waiting to poll. An idle
  // line then reads 0 bytes, the case SerialLink answers for in EndOfFileMeansClosed.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
    return LinkError(protocol::kNoLink, fmt::format("COM{}: {}", com_number, std::strerror(errno)));
  }
  ::tcflush(fd.get(), TCIOFLUSH);
  return std::unique_ptr<Link>(new SerialLink(std::move(fd)));
}

}  // namespace drvemu
