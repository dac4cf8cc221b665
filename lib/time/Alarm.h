#pragma once

#include "time/TimeSource.h"

#include <functional>
#include <optional>

// Wakes its owner once a TimeSource's time reaches a point: the answer limits. The program's alarm
// runs on a timer of the event loop (device/TimerAlarm); a model of the board in a fuzzer rings it
// when it moves its own clock on.
namespace sonabrik {

class Alarm {
 public:
  virtual ~Alarm() = default;

  // From now on, `ring` runs once the time has reached `at`, on the caller's thread; none disarms.
  // Replaces what was set before. `ring` may set the alarm again.
  virtual void Set(std::optional<TimeSource::time_point> at, std::function<void()> ring) = 0;
};

}  // namespace sonabrik
