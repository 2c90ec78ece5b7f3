// Flushes to disk under way, and ending the process around them.
//
// A flush of a file to its device can take seconds on a busy disk. Ending the process
// while another thread is inside one must not cut the process down: Wine kills a process
// whose exit does not complete within a second with SIGKILL (and a native kernel makes
// the exit wait for the flush anyway). So the exit routine closes the process's gate:
// flushes under way are let finish (for a bounded time), and every later one fails at
// once, which the caller treats as any failed flush (nothing that depends on it is done).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class FlushGate {
 public:
  // Before a flush: false once the gate is closed (the flush must not start).
  bool Enter();
  // After a flush that Enter allowed.
  void Leave();
  // Closes the gate and waits, at most `limit`, until no flush is under way.
  void CloseAndDrain(std::chrono::milliseconds limit);

  // The process's gate (never destroyed: threads may be flushing as the process ends).
  static FlushGate& Process();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int under_way_ = 0;
  bool closed_ = false;
};

// Enter/Leave of the process's gate as a scope.
class FlushScope {
 public:
  explicit FlushScope(FlushGate& gate = FlushGate::Process()) : gate_(gate), entered_(gate.Enter()) {}
  ~FlushScope() {
    if (entered_) gate_.Leave();
  }
  FlushScope(const FlushScope&) = delete;
  FlushScope& operator=(const FlushScope&) = delete;
  bool entered() const { return entered_; }

 private:
  FlushGate& gate_;
  bool entered_;
};

}  // namespace platform
