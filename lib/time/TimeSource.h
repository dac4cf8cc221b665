#pragma once

#include <chrono>

// Where the rules that count time read it: the audio engine's idle pause and dead-output watch, and the
// serial port's silence that ends a reply. The program hands them the steady clock; their tests hand
// them a clock they step, so that four seconds of idleness take the test no four seconds. The time is a
// point on the steady clock's scale, as ReplyFramer takes it.
namespace sonabrik {

class TimeSource {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~TimeSource() = default;

  // Safe from any thread, the audio callback's too: it neither locks nor waits.
  virtual time_point Now() const = 0;

  // The steady clock itself.
  static const TimeSource& Steady();
};

inline const TimeSource& TimeSource::Steady() {
  class SteadyClock final : public TimeSource {
   public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
  };
  static const SteadyClock steady;
  return steady;
}

}  // namespace sonabrik
