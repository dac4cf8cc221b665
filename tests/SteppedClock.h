#pragma once

#include "time/TimeSource.h"

#include <atomic>
#include <chrono>

// A clock that stands still until the test moves it on, for the rules that count time: the engine's
// idle pause and dead-output watch, the line's silence that ends a reply. It also tells whether the time
// was read, and so whether a thread that reads it at each look has looked.
class SteppedClock final : public sonabrik::TimeSource {
 public:
  time_point Now() const override {
    const int step = steps_.load(std::memory_order_acquire);
    const time_point now(duration(now_.load(std::memory_order_relaxed)));
    reads_.fetch_add(1, std::memory_order_relaxed);
    for (int seen = readAt_.load(); seen < step && !readAt_.compare_exchange_weak(seen, step);) {
    }
    return now;
  }

  void Step(duration by) {
    now_.fetch_add(by.count(), std::memory_order_relaxed);
    steps_.fetch_add(1, std::memory_order_release);
  }

  // How often the time was read, all told.
  int Reads() const { return reads_.load(); }
  // True once the time was read as it stands since the last step.
  bool ReadSinceStep() const { return readAt_.load() >= steps_.load(); }

 private:
  // An hour in, as a running system's steady clock is: a time point left at zero is long ago.
  std::atomic<duration::rep> now_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
  std::atomic<int> steps_{0};
  mutable std::atomic<int> readAt_{-1};  // the last step whose time was read
  mutable std::atomic<int> reads_{0};
};
