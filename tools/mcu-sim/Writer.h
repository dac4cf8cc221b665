#pragma once

#include "Clock.h"
#include "Log.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>

// What the sim sends the PC, each chunk due at a moment and written in order, so a reply sent a byte at
// a time never interleaves with the next one.
namespace mcusim {

class Writer {
 public:
  Writer(int fd, Log& log) : fd_(fd), log_(log) {}

  // Queues `bytes` as one write, or as one write a byte with `gap` between them; `done` runs once the
  // last byte is written. Returns when that is due.
  Clock::time_point Queue(const std::string& bytes, std::optional<Clock::duration> gap, Clock::time_point now,
                          std::function<void()> done = {});
  // Queues `bytes` as one write due at `due`, and not before `gap` has passed since the write before.
  void QueueAt(const std::string& bytes, Clock::time_point due, Clock::duration gap);
  // Writes all that is due by `now`, as far as the terminal takes it.
  void WriteDue(Clock::time_point now);

  std::optional<Clock::time_point> NextDue() const;
  // The terminal took only part of a chunk: wait until it can take more.
  bool Blocked() const { return blocked_; }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::function<void()> done;
    // Kept from the write before even when that one went out late: a sim kept from running must not
    // close up the silences a test asked for.
    std::optional<Clock::duration> gap;
  };

  // Writes what the terminal takes of `bytes` and drops it from them; false when it took not all.
  bool WriteOut(std::string& bytes);

  int fd_;
  Log& log_;
  std::deque<Chunk> chunks_;
  bool blocked_ = false;
};

}  // namespace mcusim
