#include "audio/EndNotifier.h"

#include <algorithm>
#include <vector>

namespace sonabrik {
namespace {

using Clock = std::chrono::steady_clock;

// While an end is pending the thread also looks for newly posted ones this often: the callback cannot
// wake a timed sleep without a lock, and a later post may be due sooner.
constexpr std::chrono::milliseconds kPollWhilePending{2};

struct Pending {
  Clock::time_point deadline;
  EndEvent event;
};

bool LaterDeadline(const Pending& a, const Pending& b) {
  return a.deadline > b.deadline;
}

}  // namespace

EndNotifier::EndNotifier(FireFn fire) : fire_(std::move(fire)), thread_([this] { Run(); }) {}

EndNotifier::~EndNotifier() {
  {
    std::lock_guard lock(sleepMutex_);
    stopping_ = true;
  }
  sleepWake_.notify_all();
  quit_.store(true, std::memory_order_release);
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_all();
  thread_.join();
}

bool EndNotifier::Post(const EndEvent& event) {
  if (!queue_.Push(event)) return false;
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  return true;
}

void EndNotifier::Run() {
  std::vector<Pending> pending;  // a min-heap on the deadline
  for (;;) {
    // Read the counter before draining: a post after the drain changes it and the wait returns at once.
    const std::uint32_t seen = posted_.load(std::memory_order_acquire);
    EndEvent event;
    while (queue_.Pop(event)) {
      const auto delay =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(event.delay));
      pending.push_back({event.stamp + delay + kMargin, event});
      std::push_heap(pending.begin(), pending.end(), LaterDeadline);
    }
    if (quit_.load(std::memory_order_acquire)) return;
    if (pending.empty()) {
      posted_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const Clock::time_point next = pending.front().deadline;
    {
      std::unique_lock lock(sleepMutex_);
      if (sleepWake_.wait_until(lock, std::min(next, Clock::now() + kPollWhilePending),
                                [this] { return stopping_; }))
        return;
    }
    while (!pending.empty() && pending.front().deadline <= Clock::now()) {
      std::pop_heap(pending.begin(), pending.end(), LaterDeadline);
      const EndEvent ready = pending.back().event;
      pending.pop_back();
      fire_(ready);
    }
  }
}

}  // namespace sonabrik
