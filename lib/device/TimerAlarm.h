#pragma once

#include "time/Alarm.h"

#include <QObject>

class QTimer;

namespace sonabrik {

// An alarm on the event loop's timer, for the thread the object lives on. The time is read from
// `clock`, and looked at in slices: a clock that jumps (one a test steps) is seen within a slice, not
// after the whole wait in real time.
class TimerAlarm final : public QObject, public Alarm {
  Q_OBJECT

 public:
  explicit TimerAlarm(const TimeSource& clock, QObject* parent = nullptr);
  void Set(std::optional<TimeSource::time_point> at, std::function<void()> ring) override;

 private:
  void Look();

  const TimeSource& clock_;
  QTimer* timer_;
  std::optional<TimeSource::time_point> at_;
  std::function<void()> ring_;
};

}  // namespace sonabrik
