#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace sonabrik {

// Lock-free ring for exactly one producer thread and one consumer thread. Neither side ever blocks,
// locks or allocates, so the real-time output callback can sit on either end.
template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Holds at least `minCapacity` items; rounded up to a power of two so indices wrap with a mask.
  explicit SpscRing(std::size_t minCapacity)
      : capacity_(std::bit_ceil(minCapacity < 2 ? std::size_t{2} : minCapacity)),
        items_(std::make_unique<T[]>(capacity_)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t Capacity() const { return capacity_; }

  // Producer side.
  std::size_t WriteAvailable() const {
    return capacity_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }
  std::size_t Write(const T* items, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t free = capacity_ - (head - tail_.load(std::memory_order_acquire));
    if (count > free) count = free;
    for (std::size_t i = 0; i < count; ++i) items_[(head + i) & (capacity_ - 1)] = items[i];
    head_.store(head + count, std::memory_order_release);
    return count;
  }
  bool Push(const T& item) { return Write(&item, 1) == 1; }

  // Consumer side.
  bool IsEmpty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
  }
  // Hands up to `max` items to fn(const T* items, std::size_t count, std::size_t offset)
  // in at most two contiguous pieces, then releases them; returns how many it handed over.
  template <typename Fn>
  std::size_t Consume(std::size_t max, Fn&& fn) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t count = head_.load(std::memory_order_acquire) - tail;
    if (count > max) count = max;
    const std::size_t start = tail & (capacity_ - 1);
    const std::size_t first = count < capacity_ - start ? count : capacity_ - start;
    if (first > 0) fn(&items_[start], first, std::size_t{0});
    if (count > first) fn(&items_[0], count - first, first);
    tail_.store(tail + count, std::memory_order_release);
    return count;
  }
  bool Pop(T& item) {
    return Consume(1, [&item](const T* items, std::size_t, std::size_t) { item = items[0]; }) == 1;
  }

 private:
  const std::size_t capacity_;
  const std::unique_ptr<T[]> items_;
  // Free-running counters (wrap-around safe); apart so the two threads don't share a cache line.
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace sonabrik
