/*
 * Runs the simulated registers of a bench, one thread for each register and one more for each TCP
 * connection. Bytes read from a socket or terminal are cut into lines, a responder turns a line
 * into an answer, and the answer is written back after the register's latency. All waiting is done
 * in poll, together with the read end of a pipe; one byte written to that pipe ends every wait.
 * Start opens everything before the first thread runs, and Stop joins the threads before it closes
 * what they use.
 */
#include "emu/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "emu/members.h"

namespace drvemu::sim {
namespace {

// Owns one file descriptor and closes it when destroyed; -1 means none. It can be moved but not
// copied, so a descriptor has one owner and is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads errno, so it belongs directly after the call that failed.
util::Error SysError(std::string_view what) { return util::Error::New(fmt::format("{}: {}", what, std::strerror(errno))); }

// Reads the flags first so that the others stay set.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The answers of one register to the lines of one session (a TCP connection, or the
// serial line as a whole).
class Responder {
 public:
  // Keeps a reference: the register must outlive the responder.
  explicit Responder(const Register& reg) : reg_(reg) {}

  // The line to send back, or nothing.
  std::optional<std::string> Handle(std::string_view line) {
    switch (reg_.behaviour) {
      case Behaviour::kSilent: return std::nullopt;
      case Behaviour::kNotARegister: return std::string("HTTP/1.0 400 Bad Request\r\n");
      case Behaviour::kRegister: break;
    }
    auto request = protocol::DecodeRequest(line);
    if (!request.ok()) {
      // The client matches answers by id, so a request that cannot be read is still answered if
      // its id can: {"id": 7, "op": "bye"} gets code 13 with id 7. Without a positive id nothing
      // is sent, as no client could match it.
      const int64_t id = IdOf(line);
      if (id <= 0) return std::nullopt;
      protocol::Answer a;
      a.id = id;
      a.code = protocol::kBadRequest;
      a.description = fmt::format("{}: {}", protocol::Describe(protocol::kBadRequest), request.error.message());
      return protocol::Encode(a);
    }
    const protocol::Request& r = request.value;
    return protocol::Encode(r.op == protocol::Request::Op::kHello ? Hello(r) : Call(r));
  }

 private:
  static int64_t IdOf(std::string_view line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j.at("id").is_number_integer()) return j.at("id").get<int64_t>();
    return 0;
  }

  // Null when no fault is set; otherwise a pointer into the register's own map.
  const Fault* FaultOf(const std::string& method) const {
    auto it = reg_.faults.find(method);
    return it == reg_.faults.end() ? nullptr : &it->second;
  }

  static protocol::Answer Coded(int64_t id, int32_t code, std::string description) {
    protocol::Answer a;
    a.id = id;
    a.code = code;
    a.description = std::move(description);
    return a;
  }

  protocol::Answer Hello(const protocol::Request& r) {
    // Cleared first, so a hello that fails also ends a session opened earlier.
    session_ = false;
    if (r.password != reg_.password) return Coded(r.id, protocol::kWrongPassword, std::string(protocol::Describe(protocol::kWrongPassword)));
    if (const Fault* f = FaultOf("Connect")) {
      if (f->kind == Fault::Kind::kCallFails) {
        protocol::Answer a;
        a.id = r.id;
        a.call_fails = true;
        a.description = f->description;
        return a;
      }
      return Coded(r.id, f->code, f->description);
    }
    session_ = true;
    protocol::Answer a = Coded(r.id, protocol::kOk, std::string(protocol::Describe(protocol::kOk)));
    // Members the driver is to lack are announced here, at the start of the session, so that the
    // client can fail their lookup by name.
    for (const auto& [method, fault] : reg_.faults) {
      if (fault.kind == Fault::Kind::kUnknown) a.unknown.push_back(method);
    }
    a.read_faults = reg_.read_faults;
    return a;
  }

  protocol::Answer Call(const protocol::Request& r) {
    if (!session_) return Coded(r.id, protocol::kNoSession, std::string(protocol::Describe(protocol::kNoSession)));
    const Member* m = FindMember(r.method);
    // A name that exists but is a property is refused like an unknown one. "Connect" and
    // "Disconnect" are refused too: a session is opened by hello, not by a call.
    if (m == nullptr || m->access != Access::kMethod || m->name == "Connect" || m->name == "Disconnect") {
      return Coded(r.id, protocol::kBadRequest, fmt::format("{}: {}", protocol::Describe(protocol::kBadRequest), r.method));
    }
    // The lookup ignores case, so the table's spelling is used from here on: "readtable" finds
    // what is stored under "ReadTable".
    const std::string method(m->name);
    if (const Fault* f = FaultOf(method)) {
      switch (f->kind) {
        case Fault::Kind::kCallFails: {
          protocol::Answer a;
          a.id = r.id;
          a.call_fails = true;
          a.description = f->description;
          return a;
        }
        case Fault::Kind::kUnknown:
          return Coded(r.id, protocol::kBadRequest, fmt::format("{}: {}", protocol::Describe(protocol::kBadRequest), method));
        case Fault::Kind::kCode:
          return Coded(r.id, f->code, f->description);
      }
    }
    protocol::Answer a = Coded(r.id, protocol::kOk, std::string(protocol::Describe(protocol::kOk)));
    if (method == "ReadTable") {
      // The first input with exactly this name counts; one that was not put reads as 0.
      auto input = [&](std::string_view name) -> int32_t {
        for (const auto& [n, v] : r.inputs) {
          if (n == name) return static_cast<int32_t>(v.integer);
        }
        return 0;
      };
      // The order is table, row, field. Inputs 18, 1 and 17 make the key (18, 1, 17), and if it is
      // missing the description ends in "18.1.17".
      const TableKey key{input("TableNumber"), input("RowNumber"), input("FieldNumber")};
      auto it = reg_.tables.find(key);
      if (it == reg_.tables.end()) {
        return Coded(r.id, protocol::kNoSuchField,
                     fmt::format("{} {}.{}.{}", protocol::Describe(protocol::kNoSuchField), std::get<0>(key),
                                 std::get<1>(key), std::get<2>(key)));
      }
      a.outputs.emplace_back("ValueOfFieldString", it->second);
      return a;
    }
    // A method without a prepared answer still succeeds, with code 0 and no outputs.
    if (auto it = reg_.answers.find(method); it != reg_.answers.end()) a.outputs = it->second;
    return a;
  }

  const Register& reg_;
  bool session_ = false;
};

// Splits what arrives into lines; drops a line that grows beyond reason.
class LineBuffer {
 public:
  void Append(const char* data, size_t n) { buffer_.append(data, n); }
  // Gives one line at a time without its "\n", so callers repeat it until it returns nothing: one
  // read may bring several lines, or part of one.
  std::optional<std::string> Next() {
    const size_t nl = buffer_.find('\n');
    if (nl == std::string::npos) {
      // The limit, 1048576 bytes, is tested only while no line end is in the buffer.
      if (buffer_.size() > (1u << 20)) buffer_.clear();
      return std::nullopt;
    }
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
  }

 private:
  std::string buffer_;
};

// The B constants are codes and need not equal the speed, hence the table. Speeds not listed give
// 0.
int32_t BitsPerSecond(speed_t s) {
  switch (s) {
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

}  // namespace

struct Simulator::Impl {
  // One register with what serves it. Its thread and the connection threads hold references to it,
  // so it must not move; a std::list keeps its elements in place as it grows.
  struct Station {
    Register reg;
    Fd fd;         // the listener, or the terminal's master side
    Fd slave;      // serial: held open, so that the line lives between openers
    std::string endpoint;
    std::thread thread;
  };
  struct Connection {
    std::thread thread;
    // Shared between the list entry and the thread, which sets it as its last step; the entry can
    // then be joined with hardly any wait.
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The byte written on stop is not read by anyone, so the read end stays readable and wakes all
  // waiting threads, not just the first.
  Fd stop_read, stop_write;
  std::list<Station> stations;
  // Guards the list below.
  std::mutex connections_mu;
  std::list<Connection> connections;
  bool stopped = false;

  // Waits for input on fd or for the stop: true when fd is readable (or hung up).
  bool WaitReadable(int fd, int timeout_ms = -1) const {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      const int n = ::poll(p, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // The stop wins even when fd has input too. A time-out and a failed poll also give false.
      if (n <= 0 || p[1].revents != 0) return false;
      return p[0].revents != 0;
    }
  }

  // Sleeps for the register's latency; false when stopped meanwhile.
  bool Delay(int32_t ms) const {
    if (ms <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return true;
      pollfd p{stop_read.get(), POLLIN, 0};
      // The count of milliseconds is rounded down, so one is added: 19.6 ms left counts as 19 and
      // waits 20, instead of waking early and polling again. A poll cut short by a signal goes
      // round with the time that is left.
      const int n = ::poll(&p, 1, static_cast<int>(left) + 1);
      if (n > 0) return false;
    }
  }

  // Writes a whole answer; false when the peer is gone or the stop came.
  bool WriteAll(int fd, std::string_view data, bool socket) const {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. It works for
      // sockets alone, so the terminal uses write.
      const ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
      if (n > 0) {
        // A call may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {stop_read.get(), POLLIN, 0}};
        if (::poll(p, 2, 2000) <= 0 || p[1].revents != 0) return false;  // nobody reads the line: drop it
        continue;
      }
      return false;
    }
    return true;
  }

  // Owns the connection, so each return closes it. Lines are answered one after another and the
  // latency counts for each: three lines in one read at 100 ms take about 300 ms.
  void ServeConnection(const Register& reg, Fd conn) const {
    Responder responder(reg);
    LineBuffer lines;
    for (;;) {
      if (!WaitReadable(conn.get())) return;
      char chunk[4096];
      const ssize_t n = ::recv(conn.get(), chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means that the peer has closed its side.
      if (n <= 0) return;
      lines.Append(chunk, static_cast<size_t>(n));
      while (auto line = lines.Next()) {
        auto answer = responder.Handle(*line);
        if (!answer) continue;
        if (!Delay(reg.latency_ms) || !WriteAll(conn.get(), *answer, true)) return;
      }
    }
  }

  void ServeTcp(Station& st) {
    for (;;) {
      if (!WaitReadable(st.fd.get())) break;
      // The listener does not block: a client may leave between poll and accept, and a blocking
      // accept would then sit there without seeing the stop.
      Fd conn(::accept4(st.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() < 0) continue;
      int one = 1;
      ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(connections_mu);
      // Finished threads are joined when the next connection comes, so the list does not grow with
      // every connection ever made.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done->load()) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The descriptor moves into the thread, and the lambda is mutable so that it can be moved on
      // from there. The flag is set after ServeConnection has returned and closed the connection.
      connections.push_back({std::thread([this, &st, done, c = std::move(conn)]() mutable {
                               ServeConnection(st.reg, std::move(c));
                               done->store(true);
                             }),
                             done});
    }
  }

  void ServeSerial(Station& st) {
    // One responder serves the terminal for its whole life, so a session lasts across openers
    // until the next hello.
    Responder responder(st.reg);
    LineBuffer lines;
    for (;;) {
      if (!WaitReadable(st.fd.get())) return;
      char chunk[4096];
      const ssize_t n = ::read(st.fd.get(), chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (!Delay(20)) return;  // no opener (should not happen while the slave is held)
        continue;
      }
      lines.Append(chunk, static_cast<size_t>(n));
      while (auto line = lines.Next()) {
        // The line's speed as the opener set it: at any other speed the register hears
        // nothing it understands.
        termios t{};
        // Asked on the master side, which on Linux reports the settings of the slave. The line has
        // already left the buffer, so one sent at a wrong speed is lost and not answered later.
        if (::tcgetattr(st.fd.get(), &t) != 0) continue;
        const int32_t speed = BitsPerSecond(::cfgetospeed(&t));
        if (std::find(st.reg.bauds.begin(), st.reg.bauds.end(), speed) == st.reg.bauds.end()) continue;
        auto answer = responder.Handle(*line);
        if (!answer) continue;
        if (!Delay(st.reg.latency_ms)) return;
        // The result is not needed: a failed write drops this answer, and a stop is seen at the
        // next wait.
        WriteAll(st.fd.get(), *answer, false);
      }
    }
  }

  util::Error OpenTcp(Station& st) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(st.reg.tcp_port);
    ::inet_pton(AF_INET, st.reg.tcp_host.c_str(), &addr.sin_addr);
    // Once stored in the station, the descriptor is closed by its owner on each early return
    // below.
    st.fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (st.fd.get() < 0) return SysError("socket");
    // Lets a restarted simulator bind its port again while old connections still linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(st.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const std::string where = fmt::format("{}:{}", st.reg.tcp_host, st.reg.tcp_port);
    if (::bind(st.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return SysError("bind " + where);
    if (::listen(st.fd.get(), 128) != 0) return SysError("listen " + where);
    // Asks for the real address: with port 0 the system has picked one, and the endpoint must show
    // that port.
    socklen_t len = sizeof addr;
    ::getsockname(st.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    st.endpoint = fmt::format("{}:{}", text, ntohs(addr.sin_port));
    return {};
  }

  util::Error OpenSerial(Station& st) {
    st.fd = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (st.fd.get() < 0) return SysError("posix_openpt");
    char name[128] = {};
    if (::grantpt(st.fd.get()) != 0 || ::unlockpt(st.fd.get()) != 0 || ::ptsname_r(st.fd.get(), name, sizeof name) != 0) {
      return SysError("pseudo-terminal");
    }
    st.endpoint = name;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    st.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (st.slave.get() < 0) return SysError(st.endpoint);
    // Raw mode switches off echo and the translation of line ends; with echo on, the register's
    // answers would come back to it as input. The line starts at 9600 and keeps that speed until
    // an opener sets another.
    termios t{};
    ::tcgetattr(st.slave.get(), &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(st.slave.get(), TCSANOW, &t) != 0) return SysError(st.endpoint);
    // WriteAll relies on this: a full terminal gives EAGAIN, and the wait for space can then see
    // the stop.
    SetNonBlocking(st.fd.get());
    struct stat s{};
    // lstat looks at the link itself, so a leftover link whose terminal is gone is found and
    // replaced. Anything that is not a link is left alone and makes the start fail.
    if (::lstat(st.reg.serial_link.c_str(), &s) == 0) {
      if (!S_ISLNK(s.st_mode)) {
        return util::Errorf("{}: exists and is not a symbolic link", st.reg.serial_link);
      }
      ::unlink(st.reg.serial_link.c_str());
    }
    if (::symlink(name, st.reg.serial_link.c_str()) != 0) return SysError("symlink " + st.reg.serial_link);
    return {};
  }

  // Removes the link only if it still points at this station's terminal; if something else has
  // pointed it elsewhere since, it stays. readlink adds no terminating zero, so the text is built
  // from the length it returns.
  void RemoveLink(const Station& st) const {
    if (!st.reg.serial) return;
    char target[256] = {};
    const ssize_t n = ::readlink(st.reg.serial_link.c_str(), target, sizeof target - 1);
    if (n > 0 && st.endpoint == std::string(target, static_cast<size_t>(n))) ::unlink(st.reg.serial_link.c_str());
  }

  // The order matters. Station threads are joined first, because they add connections; then the
  // list is final and its threads can be joined. Descriptors are closed last, since a number
  // closed earlier could be reused while a thread still polls it. A second call does nothing.
  void Stop() {
    if (stopped) return;
    stopped = true;
    const char byte = 1;
    while (::write(stop_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    for (Station& st : stations) {
      // After a failed start no thread is running yet, hence the test.
      if (st.thread.joinable()) st.thread.join();
    }
    {
      // Joining under the lock cannot deadlock, as the connection threads do not take it.
      std::lock_guard lock(connections_mu);
      for (Connection& c : connections) c.thread.join();
      connections.clear();
    }
    for (Station& st : stations) {
      RemoveLink(st);
      st.fd.reset();
      st.slave.reset();
    }
  }
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() { Stop(); }
void Simulator::Stop() { impl_->Stop(); }

std::string Simulator::Endpoint(size_t i) const {
  // The index is not checked: it must be less than the number of registers in the bench.
  auto it = impl_->stations.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(i));
  return it->endpoint;
}

util::Result<std::unique_ptr<Simulator>> Simulator::Start(Bench bench) {
  auto impl = std::make_unique<Impl>();
  int pipe_fds[2];
  // The pipe comes first because Stop writes to it, also when a register below fails to open.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return SysError("pipe");
  impl->stop_read = Fd(pipe_fds[0]);
  impl->stop_write = Fd(pipe_fds[1]);
  for (size_t i = 0; i < bench.registers.size(); ++i) {
    Impl::Station& st = impl->stations.emplace_back();
    st.reg = std::move(bench.registers[i]);
    util::Error err = st.reg.serial ? impl->OpenSerial(st) : impl->OpenTcp(st);
    if (err) {
      // Closes the registers opened so far and removes their links.
      impl->Stop();
      return util::Wrapf(err, "register {}", i);
    }
  }
  // The plain pointer stays valid when the unique_ptr moves into the Simulator, since the Impl
  // itself stays where it is on the heap.
  Impl* raw = impl.get();
  for (Impl::Station& st : impl->stations) {
    st.thread = std::thread([raw, &st] { st.reg.serial ? raw->ServeSerial(st) : raw->ServeTcp(st); });
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

}  // namespace drvemu::sim
