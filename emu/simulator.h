// The register simulator: serves every register of a bench until stopped (Linux).
//
// A TCP register listens on its address and answers each connection on a thread of its
// own. A serial register makes a pseudo-terminal, points its link (a symbolic link) at
// the terminal's device, and answers only while the speed the opener set on the line is
// one of its speeds. Registers answer as protocol.h says, after their latency; a silent
// one reads and never answers; one that is not a register answers every line with a line
// of another protocol.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "emu/bench.h"
#include "pkg/util/error.h"

namespace drvemu::sim {

class Simulator {
 public:
  // Opens every listener and terminal, then starts serving. On error nothing is left open.
  static util::Result<std::unique_ptr<Simulator>> Start(Bench bench);
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Ends every thread, closes every listener, connection and terminal, removes the links.
  void Stop();

  // Register i: the address it listens on ("127.0.0.1:40123", the port chosen by the
  // system when the bench gave 0), or its terminal device ("/dev/pts/7").
  std::string Endpoint(size_t i) const;

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drvemu::sim
