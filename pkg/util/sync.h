// Small concurrency tools built on a mutex and condition variables.
//
// Written by hand rather than taken from <semaphore> and <latch>: this toolchain's
// std::counting_semaphore can lose a wake-up under contention, and std::latch cannot
// be raised once made. Every wait here re-checks its condition under the lock, so no
// wake-up can be lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace util {

// A counting limiter: at most `slots` holders at a time. Acquire waits for a free
// slot; Release gives one back (it may come from another thread than the Acquire).
class Limiter {
 public:
  explicit Limiter(int slots) : free_(slots) {}
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  void Acquire() {
    std::unique_lock lock(mu_);
    if (free_ <= 0) {
      ++waiting_;
      changed_.notify_all();
      cv_.wait(lock, [this] { return free_ > 0; });
      --waiting_;
    }
    --free_;
    changed_.notify_all();
  }

  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
      changed_.notify_all();
    }
    cv_.notify_one();
  }

  // Free slots now.
  int Free() const {
    std::lock_guard lock(mu_);
    return free_;
  }
  // Threads blocked in Acquire now.
  int Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Blocks until `pred(free slots, waiting threads)` holds (for tests and checks).
  template <typename Pred>
  void WaitUntil(Pred pred) const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return pred(free_, waiting_); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::condition_variable changed_;
  int free_;
  int waiting_ = 0;
};

// A wait counter that may grow while tasks start: Add before a task starts, Done as
// the task's last act, Wait until the count is back at zero.
class WaitCounter {
 public:
  WaitCounter() = default;
  WaitCounter(const WaitCounter&) = delete;
  WaitCounter& operator=(const WaitCounter&) = delete;

  void Add(int64_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ == 0) cv_.notify_all();
  }
  void Done() { Add(-1); }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

  int64_t Count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// An unbuffered channel: Send completes only when a receiver has taken the value.
// Any number of senders and receivers. Close ends the channel: a sender that has not
// yet handed its value over gets false back; receivers still take a value that was
// handed over before the close, and then get nothing.
template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands the value to a receiver and waits until one has taken it. False when the
  // channel is closed before the value could be handed over.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    senders_.wait(lock, [this] { return closed_ || !slot_.has_value(); });
    if (closed_) return false;
    slot_.emplace(std::move(value));
    const uint64_t ticket = ++offered_;
    receivers_.notify_one();
    taken_cv_.wait(lock, [&] { return taken_ >= ticket; });
    return true;
  }

  // The next value; none once the channel is closed and nothing is left in it.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    receivers_.wait(lock, [this] { return closed_ || slot_.has_value(); });
    if (!slot_.has_value()) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    taken_cv_.notify_all();  // the sender of this value
    senders_.notify_one();   // the next sender may hand over
    return value;
  }

  // True while a value has been handed over and not yet taken (for tests and checks).
  bool HasPending() {
    std::lock_guard lock(mu_);
    return slot_.has_value();
  }

  // Closes the channel; closing twice is no error.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    senders_.notify_all();
    receivers_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable senders_;    // waiting for the slot to be free
  std::condition_variable receivers_;  // waiting for a value or the close
  std::condition_variable taken_cv_;   // a sender waiting until its value is taken
  std::optional<T> slot_;              // the value handed over, not yet taken
  uint64_t offered_ = 0;               // values put into the slot so far
  uint64_t taken_ = 0;                 // values taken from the slot so far
  bool closed_ = false;
};

}  // namespace util
