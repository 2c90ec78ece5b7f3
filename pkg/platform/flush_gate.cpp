/*
 * Counts the flushes under way under one mutex. Once the gate is closed nothing more is admitted,
 * so the count can only fall while CloseAndDrain waits for zero.
 */
#include "pkg/platform/flush_gate.h"

namespace platform {

FlushGate& FlushGate::Process() {
  static FlushGate* gate = new FlushGate();
  return *gate;
}

bool FlushGate::Enter() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  // Checked and counted under the same lock, so a flush is either refused or visible to
  // CloseAndDrain.
  ++under_way_;
  return true;
}

void FlushGate::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--under_way_ == 0) idle_.notify_all();
}

void FlushGate::CloseAndDrain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  // The mutex is released while waiting, which lets Leave in. The result is dropped, so the caller
  // does not learn whether the limit ran out.
  idle_.wait_for(lock, limit, [this] { return under_way_ == 0; });
}

}  // namespace platform
