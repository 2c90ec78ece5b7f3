// regsim BENCH.json: serves the simulated registers of a bench file until SIGTERM or
// SIGINT. Prints "ready" on standard output once every listener and port is open.
// Exit status: 0 after a stop by signal, 1 when the registers cannot be opened, 2 for a
// bad command line or bench file.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "emu/bench.h"
#include "emu/simulator.h"

namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    WriteAll(2, "usage: regsim BENCH.json\n");
    return 2;
  }
  // Signals are taken by sigwait below, never by the serving threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto bench = drvemu::sim::LoadBench(argv[1]);
  if (!bench.ok()) {
    WriteAll(2, fmt::format("regsim: {}\n", bench.error.message()));
    return 2;
  }
  auto sim = drvemu::sim::Simulator::Start(std::move(bench.value));
  if (!sim.ok()) {
    WriteAll(2, fmt::format("regsim: {}\n", sim.error.message()));
    return 1;
  }
  WriteAll(1, "ready\n");
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  sim.value->Stop();
  return 0;
}
