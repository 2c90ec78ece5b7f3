// log_bench: log lines per second through the program's whole log path (the lock, the
// console write, the log file with its rotations and background compression) against
// the physical limit for unbuffered lines: a plain loop of one write per line to the
// same kind of file.
//
//   log_bench [LINES] [--keep-stdout]
//
// The console is the null device unless --keep-stdout is given (then redirect the
// standard output yourself). Figures go to the standard error stream. Everything is
// written to a fresh directory under the system's temporary directory, removed at the
// end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "pkg/logging/log.h"
#include "pkg/logging/rotating_file.h"
#include "pkg/platform/console.h"
#include "pkg/platform/fs.h"
#include "pkg/platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

bool ConsoleToNullDevice() {
#ifdef _WIN32
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  return h != INVALID_HANDLE_VALUE && ::SetStdHandle(STD_OUTPUT_HANDLE, h);
#else
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
#endif
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figure {
  const char* what;
  double seconds;
  long lines;
  double rate() const { return static_cast<double>(lines) / seconds; }
};

void Print(const Figure& f, const Figure* base) {
  std::fprintf(stderr, "%-44s %9.0f lines/s  (%.3f s)", f.what, f.rate(), f.seconds);
  if (base != nullptr) std::fprintf(stderr, "  %.2f of the plain writes", f.rate() / base->rate());
  std::fprintf(stderr, "\n");
}

// Removes what can be removed. The log file that the program's log holds open stays
// on Windows; it is cleared once the process is gone (the next run starts afresh).
void RemoveTree(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) paths.push_back(it->path());
  for (auto p = paths.rbegin(); p != paths.rend(); ++p) fs::remove(*p, ec);
  fs::remove(dir, ec);
}

int CountBackups(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (logging::ParseBackupName(Utf8(e.path().filename()), "fiskarium", ".log")) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 300000;
  bool keep_stdout = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-stdout") == 0) {
      keep_stdout = true;
    } else {
      lines = std::strtol(argv[i], nullptr, 10);
      if (lines <= 0) {
        std::fprintf(stderr, "usage: log_bench [LINES] [--keep-stdout]\n");
        return 2;
      }
    }
  }
  if (!keep_stdout && !ConsoleToNullDevice()) {
    std::fprintf(stderr, "log_bench: cannot send the console to the null device\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("fisk-log-bench-" + std::to_string(platform::ProcessId()));
  RemoveTree(dir);
  fs::create_directories(dir);

  // A typical message of the program, about 100 bytes with its prefix.
  const std::string message = "Регистратор 0012345678901234 (COM3, 115200): данные получены, записано 1";
  const std::string line = logging::FormatLinePrefix(2024, 3, 5, 10, 8, 9) + message + "\n";
  const double megabytes = static_cast<double>(line.size()) * static_cast<double>(lines) / 1048576.0;
  std::fprintf(stderr, "%ld lines of %zu bytes (%.1f MiB, rotation at 5 MiB); console: %s\n", lines, line.size(),
               megabytes, keep_stdout ? "standard output as given" : "null device");

  // 1. The limit: one write per line, nothing else.
  Figure plain{"plain writes, one per line", 0, lines};
  {
    auto f = platform::File::Open(Utf8(dir / "plain.log"), platform::File::Mode::kAppend, 0600);
    if (f.error) {
      std::fprintf(stderr, "log_bench: %s\n", f.error.message().c_str());
      return 1;
    }
    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i) {
      if (f.value.Write(line)) return 1;
    }
    plain.seconds = Seconds(Clock::now() - start);
  }
  Print(plain, nullptr);

  // The same with the console write that every log line also has: the limit of the
  // whole path.
  Figure plain2{"plain writes, console + file per line", 0, lines};
  {
    auto f = platform::File::Open(Utf8(dir / "plain2.log"), platform::File::Mode::kAppend, 0600);
    if (f.error) return 1;
    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i) {
      if (!platform::WriteStream(platform::Stream::kStdout, line) || f.value.Write(line)) return 1;
    }
    plain2.seconds = Seconds(Clock::now() - start);
  }
  Print(plain2, &plain);

  // 2. The log file writer alone (rotations, compression in the background).
  Figure writer{"log file writer alone", 0, lines};
  double writer_cleanup = 0;
  {
    logging::RotatingFileOptions o;
    o.path = Utf8(dir / "writer" / "fiskarium.log");
    o.max_backups = 1000;
    logging::RotatingFile w(std::move(o));
    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i) {
      if (!w.Write(line)) return 1;
    }
    writer.seconds = Seconds(Clock::now() - start);
    const auto tail = Clock::now();
    w.WaitForCleanup();
    writer_cleanup = Seconds(Clock::now() - tail);
  }
  Print(writer, &plain);

  // 3. The whole path: time stamp, lock, console, log file.
  Figure whole{"whole log path (lock, console, file)", 0, lines};
  double whole_cleanup = 0;
  logging::RotatingFile* file = nullptr;
  {
    logging::RotatingFileOptions o;
    o.path = Utf8(dir / "logs" / "fiskarium.log");
    o.max_backups = 1000;
    auto owned = std::make_unique<logging::RotatingFile>(std::move(o));
    file = owned.get();
    logging::SwitchToConsoleAndFile(std::move(owned));  // lives as long as the process
    const auto start = Clock::now();
    for (long i = 0; i < lines; ++i) logging::Line(message);
    whole.seconds = Seconds(Clock::now() - start);
    const auto tail = Clock::now();
    file->WaitForCleanup();
    whole_cleanup = Seconds(Clock::now() - tail);
  }
  Print(whole, &plain);

  // 4. The whole path from four threads at once.
  Figure threads{"whole log path, 4 threads", 0, lines};
  {
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
      pool.emplace_back([&message, lines, t] {
        for (long i = t; i < lines; i += 4) logging::Line(message);
      });
    }
    for (auto& th : pool) th.join();
    threads.seconds = Seconds(Clock::now() - start);
    file->WaitForCleanup();
  }
  Print(threads, &plain);

  std::fprintf(stderr, "backups made: writer alone %d, whole path %d (all compressed at the end)\n",
               CountBackups(dir / "writer"), CountBackups(dir / "logs"));
  std::fprintf(stderr, "clean-up still busy after the last line: writer alone %.3f s, whole path %.3f s\n",
               writer_cleanup, whole_cleanup);
  std::fprintf(stderr, "ratio whole path / plain writes: %.2f (/ console + file writes: %.2f)\n",
               whole.rate() / plain.rate(), whole.rate() / plain2.rate());

  RemoveTree(dir);
  logging::Exit(0);
}
