/*
 * Exercises the limiter, the wait counter and the channel with real threads. The small tests first
 * bring a thread into a known state, by WaitUntil or by polling HasPending, and only then act, so
 * they need no sleeps. The stress tests run many threads at once and check totals after joining
 * them; a lost wake-up would show as a hang. The wait counter also serves as a tool in the tests
 * of the other two, to line up holders and to time the close.
 */
#include "pkg/util/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace util {
namespace {

// Keeps the highest value a counter reached.
void RaiseMax(std::atomic<int>& max, int value) {
  // A failed exchange reloads seen, so the loop ends either when value is stored or when another
  // thread has stored one at least as high.
  int seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

// ---- Limiter ----

TEST(LimiterTest, BlocksTheHolderBeyondTheLastSlotUntilOneIsGivenBack) {
  for (int slots : {1, 3, 50}) {
    SCOPED_TRACE(slots);
    Limiter limiter(slots);
    for (int i = 0; i < slots; ++i) limiter.Acquire();
    EXPECT_EQ(limiter.Free(), 0);

    // Atomic because it is read below while the other thread may still be running.
    std::atomic<bool> acquired{false};
    std::thread extra([&] {
      limiter.Acquire();
      acquired = true;
    });
    // Once one thread is counted as waiting, it has found no free slot, so the check below doesn't
    // depend on timing.
    limiter.WaitUntil([](int, int waiting) { return waiting == 1; });
    EXPECT_FALSE(acquired) << "a holder got in while every slot was taken";

    limiter.Release();  // given back from another thread than the one that took it
    extra.join();
    EXPECT_TRUE(acquired);
    // The slot given back went straight to the extra thread, so none is free.
    EXPECT_EQ(limiter.Free(), 0);
    EXPECT_EQ(limiter.Waiting(), 0);
    // There were slots + 1 acquires and one release so far; these releases settle the rest,
    // including the slot the extra thread still holds.
    for (int i = 0; i < slots; ++i) limiter.Release();
    EXPECT_EQ(limiter.Free(), slots);
  }
}

// Many threads fight over few slots: the number of holders never exceeds the slots,
// every slot is used at once at some point, and nothing hangs (a lost wake-up would).
TEST(LimiterTest, StressKeepsTheBoundAndLosesNoWakeUp) {
  struct Case {
    int slots;
    int threads;
    int rounds;
  };
  for (const Case& c : {Case{1, 8, 2000}, Case{2, 16, 1000}, Case{7, 32, 300}, Case{50, 64, 100}}) {
    SCOPED_TRACE(c.slots);
    Limiter limiter(c.slots);
    std::atomic<int> active{0}, max_active{0}, passes{0};
    // The first `slots` holders wait for each other, so the full width is reached.
    WaitCounter first_wave;
    // Needs at least as many threads as slots, because each holder in the first wave blocks its
    // thread; with fewer, the count would not reach zero and the test would hang. The cases keep
    // to this, the closest being 50 slots and 64 threads.
    first_wave.Add(c.slots);
    std::atomic<int> first_taken{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        for (int r = 0; r < c.rounds; ++r) {
          limiter.Acquire();
          const int now = ++active;
          RaiseMax(max_active, now);
          // Nobody in the first wave releases before all of them have arrived, and each has raised
          // active by then, so max_active is sure to reach c.slots.
          if (first_taken.fetch_add(1) < c.slots) {
            first_wave.Done();
            first_wave.Wait();
          }
          ++passes;
          // Lowered before the release; the other way round, the next holder could be counted
          // while this one still was, and the maximum could exceed the slots.
          --active;
          limiter.Release();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passes.load(), c.threads * c.rounds);
    EXPECT_EQ(max_active.load(), c.slots);
    EXPECT_EQ(limiter.Free(), c.slots);
  }
}

// ---- WaitCounter ----

TEST(WaitCounterTest, WaitReturnsAtOnceAtZeroAndCountsUpAndDown) {
  WaitCounter counter;
  counter.Wait();
  counter.Add(3);
  counter.Done();
  EXPECT_EQ(counter.Count(), 2);
  // A negative amount counts down several at once, here from 2 to 0, just as two calls of Done
  // would.
  counter.Add(-2);
  counter.Wait();
  EXPECT_EQ(counter.Count(), 0);
}

// Tasks start tasks of their own, each counted before it starts: Wait returns only
// after the last one of the whole tree has finished.
TEST(WaitCounterTest, GrowsWhileTasksStartAndWaitsForTheWholeTree) {
  for (int depth : {1, 3, 5}) {
    SCOPED_TRACE(depth);
    WaitCounter counter;
    std::atomic<int> finished{0};
    std::mutex threads_mu;
    std::vector<std::thread> threads;

    std::function<void(int)> task = [&](int level) {
      if (level < depth) {
        for (int child = 0; child < 3; ++child) {
          // The parent's own count is still open here, so the counter can't touch zero between a
          // child being planned and being started.
          counter.Add();
          // Tasks on several threads append to the same vector.
          std::lock_guard lock(threads_mu);
          threads.emplace_back(task, level + 1);
        }
      }
      // Counted before Done, so that the total is complete when Wait returns.
      ++finished;
      counter.Done();
    };
    counter.Add();
    {
      std::lock_guard lock(threads_mu);
      threads.emplace_back(task, 0);
    }
    counter.Wait();
    // 1 + 3 + 9 + ... tasks of a tree with three children each.
    int total = 0;
    // Depth 1 gives 1 + 3 = 4 tasks, depth 3 gives 40 and depth 5 gives 364.
    for (int level = 0, width = 1; level <= depth; ++level, width *= 3) total += width;
    EXPECT_EQ(finished.load(), total);

    // All tasks have called Done and take this mutex no more, so joining while holding it can't
    // deadlock. The joins are still needed, as a thread may be returning from its task.
    std::lock_guard lock(threads_mu);
    for (auto& t : threads) t.join();
  }
}

// ---- Channel ----

TEST(ChannelTest, SendCompletesOnlyWhenTheValueIsTaken) {
  Channel<int> channel;
  std::atomic<bool> send_returned{false};
  // A plain bool is enough, since it is read only after the join.
  bool send_ok = false;
  std::thread sender([&] {
    send_ok = channel.Send(42);
    send_returned = true;
  });
  while (!channel.HasPending()) std::this_thread::yield();
  // The value sits in the slot and no one has received it, so Send must still be blocked.
  EXPECT_FALSE(send_returned) << "Send returned while its value was still waiting";

  std::optional<int> got = channel.Receive();
  sender.join();
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(send_ok);
  EXPECT_FALSE(channel.HasPending());
}

TEST(ChannelTest, Close) {
  struct Case {
    const char* name;
    std::function<void(Channel<int>&)> run;
  };
  const std::vector<Case> cases = {
      {"receive on a closed empty channel gives nothing",
       [](Channel<int>& ch) {
         ch.Close();
         EXPECT_EQ(ch.Receive(), std::nullopt);
         EXPECT_EQ(ch.Receive(), std::nullopt);
       }},
      {"send on a closed channel fails",
       [](Channel<int>& ch) {
         ch.Close();
         EXPECT_FALSE(ch.Send(1));
       }},
      {"closing twice is no error",
       [](Channel<int>& ch) {
         ch.Close();
         ch.Close();
         EXPECT_EQ(ch.Receive(), std::nullopt);
       }},
      {"a blocked receiver wakes up with nothing",
       [](Channel<int>& ch) {
         // Starts with a value, so that an empty result proves the receiver has stored it.
         std::optional<int> got = 7;
         std::thread receiver([&] { got = ch.Receive(); });
         // The close may come before or after the receiver blocks; Receive returns nothing either
         // way.
         ch.Close();
         receiver.join();
         EXPECT_EQ(got, std::nullopt);
       }},
      {"a value handed over before the close is still taken, then nothing",
       [](Channel<int>& ch) {
         bool ok = false;
         std::thread sender([&] { ok = ch.Send(5); });
         while (!ch.HasPending()) std::this_thread::yield();
         // Closing only once the value is pending matters: a Send that found the channel closed
         // would return false.
         ch.Close();
         EXPECT_EQ(ch.Receive(), 5);
         sender.join();
         EXPECT_TRUE(ok);
         EXPECT_EQ(ch.Receive(), std::nullopt);
       }},
      {"a sender still waiting for the slot at the close fails",
       [](Channel<int>& ch) {
         // second starts as true so that the false expected below must come from Send.
         bool first = false, second = true;
         std::thread a([&] { first = ch.Send(1); });
         while (!ch.HasPending()) std::this_thread::yield();
         std::thread b([&] { second = ch.Send(2); });
         // b either waits for the slot or has not reached Send yet; both end in false.
         ch.Close();
         // Joined before anything is received, so b is freed by the close and not by an emptied
         // slot.
         b.join();
         EXPECT_FALSE(second);
         EXPECT_EQ(ch.Receive(), 1);
         // Joining a before the Receive above would hang, because its Send waits until the value
         // is taken.
         a.join();
         EXPECT_TRUE(first);
         EXPECT_EQ(ch.Receive(), std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel<int> channel;
    c.run(channel);
  }
}

// Many senders, several receivers, values that own memory: every value arrives exactly
// once, every send reports success, and the receivers end after the close.
TEST(ChannelTest, StressDeliversEveryValueExactlyOnce) {
  struct Case {
    int senders;
    int per_sender;
    int receivers;
  };
  for (const Case& c : {Case{1, 5000, 1}, Case{16, 500, 1}, Case{32, 200, 4}}) {
    SCOPED_TRACE(c.senders);
    Channel<std::unique_ptr<int>> channel;
    std::mutex got_mu;
    std::map<int, int> got;  // value -> times received
    std::vector<std::thread> receivers;
    for (int r = 0; r < c.receivers; ++r) {
      receivers.emplace_back([&] {
        // Ends on the empty result that follows the close.
        while (auto v = channel.Receive()) {
          std::lock_guard lock(got_mu);
          ++got[**v];
        }
      });
    }
    std::atomic<int> failed_sends{0};
    WaitCounter senders_done;
    std::vector<std::thread> senders;
    for (int s = 0; s < c.senders; ++s) {
      // Counted before the closer exists; otherwise it could see zero and close the channel under
      // running senders.
      senders_done.Add();
      senders.emplace_back([&, s] {
        for (int i = 0; i < c.per_sender; ++i) {
          // Gives each sender its own range: with 500 values each, sender 3 sends 1500 to 1999.
          if (!channel.Send(std::make_unique<int>(s * c.per_sender + i))) ++failed_sends;
        }
        senders_done.Done();
      });
    }
    std::thread closer([&] {
      senders_done.Wait();
      channel.Close();
    });
    for (auto& t : senders) t.join();
    closer.join();
    for (auto& t : receivers) t.join();

    EXPECT_EQ(failed_sends.load(), 0);
    // This many distinct keys, with 0 the lowest and the count less one the highest, leave no
    // number out. Stopping here on a mismatch also keeps begin and rbegin off an empty map.
    ASSERT_EQ(got.size(), static_cast<size_t>(c.senders * c.per_sender));
    EXPECT_EQ(got.begin()->first, 0);
    EXPECT_EQ(got.rbegin()->first, c.senders * c.per_sender - 1);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](const auto& kv) { return kv.second == 1; }));
  }
}

}  // namespace
}  // namespace util
