/*
 * Carries link bytes over a non-blocking Winsock socket or a synchronous COM port handle, each
 * under the caller's deadline. The socket side tries an operation and waits in select; the serial
 * side uses the driver's write time-outs and polls for input. Each link also owns what its handle
 * depends on, a Winsock reference or a claim on the port number, and must give that up after the
 * handle is closed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>

#include "emu/link.h"
#include "emu/protocol.h"
#include "pkg/platform/win32_util.h"

namespace drvemu {
namespace {

// Whole milliseconds left plus one, at most 60000: 1.7 ms gives 2. Less than 1 ms gives 0, which
// select takes as a check without waiting and the serial read as time up.
DWORD MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<int64_t>(left + 1, 60'000));
}

// Falls back to the bare number when the system has no text for the error.
std::string SystemText(DWORD err) {
  std::string text = platform::win::SystemMessage(err);
  return text.empty() ? fmt::format("ошибка {}", err) : fmt::format("{} ({})", text, err);
}

util::Error LinkError(int32_t code, std::string text) {
  return util::Error::New(fmt::format("{}: {}", protocol::Describe(code), text), util::ErrorKind::kOther, code);
}

// One reference to Winsock for as long as a connection lives.
class Winsock {
 public:
  // Winsock counts startups per process, and each successful one needs its own cleanup. Hence the
  // ok_ test in the destructor and the deleted copies, which would clean up twice.
  Winsock() {
    WSADATA data;
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (ok_) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class TcpLink : public Link {
 public:
  TcpLink(std::unique_ptr<Winsock> ws, SOCKET s) : ws_(std::move(ws)), s_(s) {}
  // The body runs before ws_ is destroyed, so Winsock is still up when the socket closes.
  ~TcpLink() override { ::closesocket(s_); }

  util::Error Send(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      // At most 65536 bytes a call, so the length fits in an int; 150000 bytes take at least three
      // calls.
      const int n = ::send(s_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 16)), 0);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = ::WSAGetLastError();
      if (err != WSAEWOULDBLOCK) return util::Errorf("send: {}", SystemText(err));
      if (Wait(false, deadline) <= 0) return util::Error::New("send: время ожидания истекло");
    }
    return {};
  }

 protected:
  Got ReadSome(std::string& buffer, Clock::time_point deadline, std::string* error) override {
    for (;;) {
      const int w = Wait(true, deadline);
      if (w == 0) return Got::kTimeout;
      if (w < 0) {
        *error = fmt::format("select: {}", SystemText(::WSAGetLastError()));
        return Got::kFailed;
      }
      char chunk[4096];
      const int n = ::recv(s_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return Got::kData;
      }
      if (n == 0) return Got::kClosed;
      const int err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK) continue;
      // A connection that was reset or aborted is reported like an orderly end, as closed and
      // without error text.
      if (err == WSAECONNRESET || err == WSAECONNABORTED) return Got::kClosed;
      *error = fmt::format("recv: {}", SystemText(err));
      return Got::kFailed;
    }
  }

 private:
  // 1 ready, 0 timed out, -1 failed.
  int Wait(bool read, Clock::time_point deadline) {
    for (;;) {
      // select overwrites the sets it is given, so they are rebuilt on every pass.
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s_, &set);
      fd_set ex;
      FD_ZERO(&ex);
      FD_SET(s_, &ex);
      const DWORD ms = MillisLeft(deadline);
      // Splits the wait into seconds and microseconds: 2500 ms becomes 2 and 500000.
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      const int n = ::select(0, read ? &set : nullptr, read ? nullptr : &set, &ex, &tv);
      if (n < 0) return -1;
      if (n == 0) {
        // One wait is capped at 60 s, so select can run out before the deadline does.
        if (Clock::now() < deadline) continue;
        return 0;
      }
      return 1;
    }
  }

  std::unique_ptr<Winsock> ws_;
  SOCKET s_;
};

// Holds serial port N for one link. Windows opens a COM port for one handle at a time;
// Wine does not, so the emulator keeps the rule itself with a named semaphore of one
// count per port (the semaphore goes when its last handle is closed).
class PortClaim {
 public:
  // If the name exists, CreateSemaphoreW opens that semaphore and ignores the counts passed here.
  // The wait of 0 ms takes the single count or gives up at once, so a second claim on the same
  // port gets null.
  static std::unique_ptr<PortClaim> Take(int32_t com_number) {
    const std::wstring name = L"Local\\drvemu-COM" + std::to_wstring(com_number);
    platform::win::UniqueHandle sem(::CreateSemaphoreW(nullptr, 1, 1, name.c_str()));
    if (!sem.valid()) return nullptr;
    if (::WaitForSingleObject(sem.get(), 0) != WAIT_OBJECT_0) return nullptr;
    return std::unique_ptr<PortClaim>(new PortClaim(std::move(sem)));
  }
  // The count has to be returned explicitly: closing a handle does not restore it, and the
  // semaphore lives on while someone else has it open. sem_ closes after this body.
  ~PortClaim() { ::ReleaseSemaphore(sem_.get(), 1, nullptr); }

 private:
  explicit PortClaim(platform::win::UniqueHandle sem) : sem_(std::move(sem)) {}
  platform::win::UniqueHandle sem_;
};

class SerialLink : public Link {
 public:
  SerialLink(std::unique_ptr<PortClaim> claim, platform::win::UniqueHandle h) : claim_(std::move(claim)), h_(std::move(h)) {}

  util::Error Send(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      COMMTIMEOUTS t{};
      // Worked out anew on each pass from the time left. A constant of 0 would mean no write
      // time-out at all, hence the minimum of 1.
      t.WriteTotalTimeoutConstant = std::max<DWORD>(MillisLeft(deadline), 1);
      ::SetCommTimeouts(h_.get(), &t);
      DWORD written = 0;
      if (!::WriteFile(h_.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
        return util::Errorf("WriteFile: {}", SystemText(::GetLastError()));
      }
      // A write that times out can succeed with fewer bytes than asked, so the loop carries on
      // with the rest. It gives up when a pass writes nothing and the deadline has passed.
      data.remove_prefix(written);
      if (written == 0 && Clock::now() >= deadline) return util::Error::New("WriteFile: время ожидания истекло");
    }
    return {};
  }

 protected:
  Got ReadSome(std::string& buffer, Clock::time_point deadline, std::string* error) override {
    // Reads what has arrived without waiting, and looks again shortly: serial drivers
    // (Wine's among them) differ in how they honour the "return on the first byte"
    // time-outs.
    COMMTIMEOUTS t{};
    // MAXDWORD here with both read totals at 0 makes ReadFile return at once with whatever has
    // arrived, even nothing.
    t.ReadIntervalTimeout = MAXDWORD;
    ::SetCommTimeouts(h_.get(), &t);
    for (;;) {
      char chunk[4096];
      DWORD got = 0;
      if (!::ReadFile(h_.get(), chunk, sizeof chunk, &got, nullptr)) {
        *error = fmt::format("ReadFile: {}", SystemText(::GetLastError()));
        return Got::kFailed;
      }
      if (got > 0) {
        buffer.append(chunk, got);
        return Got::kData;
      }
      // Looked at after the read, so bytes already waiting are delivered even past the deadline.
      // Otherwise it sleeps 2 ms at most before the next look.
      const DWORD ms = MillisLeft(deadline);
      if (ms == 0) return Got::kTimeout;
      ::Sleep(std::min<DWORD>(ms, 2));
    }
  }

 private:
  // Members are destroyed in reverse order, so this must stay declared before h_.
  std::unique_ptr<PortClaim> claim_;  // released after the port is closed
  platform::win::UniqueHandle h_;
};

}  // namespace

util::Result<std::unique_ptr<Link>> OpenTcp(const std::string& ipv4, int32_t port, Clock::time_point deadline) {
  // Comes first because the Winsock calls below need the library started.
  auto ws = std::make_unique<Winsock>();
  if (!ws->ok()) return LinkError(protocol::kNoLink, "WSAStartup");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) {
    return LinkError(protocol::kBadParameters, fmt::format("адрес '{}' не является IPv4-адресом", ipv4));
  }
  if (port < 1 || port > 65535) return LinkError(protocol::kBadParameters, fmt::format("TCP-порт {}", port));
  addr.sin_port = htons(static_cast<u_short>(port));
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return LinkError(protocol::kNoLink, fmt::format("socket: {}", SystemText(::WSAGetLastError())));
  // From here the link owns the socket, so each early return below closes it.
  auto link = std::make_unique<TcpLink>(std::move(ws), s);
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  const std::string endpoint = fmt::format("{}:{}", ipv4, port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect: the attempt is under way.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      return LinkError(protocol::kNoLink, fmt::format("{}: {}", endpoint, SystemText(::WSAGetLastError())));
    }
    for (;;) {
      // Windows reports a connected socket in the write set and a failed attempt in the except
      // set. Without the second set a refused connection would look like a time-out.
      fd_set w, e;
      FD_ZERO(&w);
      FD_SET(s, &w);
      FD_ZERO(&e);
      FD_SET(s, &e);
      const DWORD ms = MillisLeft(deadline);
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      const int n = ::select(0, nullptr, &w, &e, &tv);
      if (n == 0 && Clock::now() < deadline) continue;
      if (n == 0) return LinkError(protocol::kNoLink, fmt::format("{}: время ожидания истекло", endpoint));
      // The socket's own error separates the two outcomes: 0 means connected.
      int err = 0;
      int len = sizeof err;
      if (n < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
        err = ::WSAGetLastError();
      }
      if (err != 0) return LinkError(protocol::kNoLink, fmt::format("{}: {}", endpoint, SystemText(err)));
      break;
    }
  }
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::unique_ptr<Link>(std::move(link));
}

util::Result<std::unique_ptr<Link>> OpenSerial(int32_t com_number, int32_t bits_per_second, Clock::time_point) {
  // Taken before the port is opened, so a port another link holds is reported as busy without
  // touching the device.
  auto claim = PortClaim::Take(com_number);
  if (claim == nullptr) return LinkError(protocol::kPortBusy, fmt::format("COM{}", com_number));
  // The device prefix is required from COM10 upwards; short names work only for COM1 to COM9.
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(com_number);
  platform::win::UniqueHandle h(
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) {
    const DWORD err = ::GetLastError();
    // These two errors mean the port is in use elsewhere. Others, such as a port that does not
    // exist, give kNoLink.
    const int32_t code = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ? protocol::kPortBusy : protocol::kNoLink;
    return LinkError(code, fmt::format("COM{}: {}", com_number, SystemText(err)));
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starts from the port's current settings, so fields not assigned below keep their values.
  if (!::GetCommState(h.get(), &dcb)) {
    return LinkError(protocol::kNoLink, fmt::format("COM{}: GetCommState: {}", com_number, SystemText(::GetLastError())));
  }
  dcb.BaudRate = static_cast<DWORD>(bits_per_second);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  // DTR and RTS are held on while CTS and DSR are ignored, so output does not stall on a cable
  // without handshake wires.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  // With XON/XOFF off in both directions and null bytes kept, those byte values pass as ordinary
  // data.
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(h.get(), &dcb)) {
    return LinkError(protocol::kNoLink, fmt::format("COM{}: SetCommState: {}", com_number, SystemText(::GetLastError())));
  }
  ::PurgeComm(h.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  return std::unique_ptr<Link>(new SerialLink(std::move(claim), std::move(h)));
}

}  // namespace drvemu
