#include "device/TimerAlarm.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace sonabrik {
namespace {

constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

TimerAlarm::TimerAlarm(const TimeSource& clock, QObject* parent)
    : QObject(parent), clock_(clock), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &TimerAlarm::Look);
}

void TimerAlarm::Set(std::optional<TimeSource::time_point> at, std::function<void()> ring) {
  at_ = at;
  ring_ = std::move(ring);
  if (!at_) return timer_->stop();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - clock_.Now());
  timer_->start(std::clamp(left, std::chrono::milliseconds(0), kSlice));
}

void TimerAlarm::Look() {
  if (!at_) return;
  if (clock_.Now() < *at_) return Set(at_, std::move(ring_));
  at_.reset();
  // Moved out first: ringing may set the alarm again.
  const std::function<void()> ring = std::exchange(ring_, {});
  ring();
}

}  // namespace sonabrik
