#include "pkg/platform/flush_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

TEST(FlushGate, ClosingLetsTheFlushUnderWayFinishAndRefusesLaterOnes) {
  FlushGate gate;
  std::atomic<bool> inside{false}, release{false}, finished{false}, drained{false};
  std::thread flusher([&] {
    FlushScope scope(gate);
    ASSERT_TRUE(scope.entered());
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  while (!inside) std::this_thread::yield();
  std::thread closer([&] {
    gate.CloseAndDrain(std::chrono::minutes(1));
    EXPECT_TRUE(finished.load()) << "the gate closed while a flush was under way";
    drained = true;
  });
  // once closing has begun, a new flush is refused at once; the closer still waits
  while (gate.Enter()) gate.Leave();
  EXPECT_FALSE(drained.load());
  release = true;
  flusher.join();
  closer.join();
  EXPECT_FALSE(FlushScope(gate).entered());
}

TEST(FlushGate, AFlushThatNeverEndsDoesNotHoldTheExit) {
  FlushGate gate;
  ASSERT_TRUE(gate.Enter());
  gate.CloseAndDrain(std::chrono::milliseconds(10));  // returns although one is under way
  EXPECT_FALSE(gate.Enter());
}

}  // namespace
}  // namespace platform
