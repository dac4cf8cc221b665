#pragma once

#include "device/ReplyFramer.h"

#include <QByteArray>
#include <QMutex>
#include <QQueue>

#include <functional>
#include <optional>

// Replies on their way from the port to the window. Bytes go in on the port's thread as they arrive and
// are cut into replies there; whole replies wait in order and are taken on the UI thread, one at a time.
namespace sonabrik {

class ReplyQueue {
 public:
  using Clock = ReplyFramer::Clock;

  // The port's side; each returns true when something new waits to be taken.
  // Bytes that reached the port at `at`.
  bool Receive(QByteArrayView bytes, Clock::time_point at);
  // The line has been silent up to `now`.
  bool Elapse(Clock::time_point now);
  // When the bytes held become a reply unless more come; none when nothing is held.
  std::optional<Clock::time_point> Due() const;
  // Reading failed: nothing more comes, so what is held is a reply, and the failure waits behind it.
  bool Fail();

  // The UI side.
  bool Waiting() const;
  // The next reply; none when what comes next is the failure (reported once). Empty when nothing waits.
  std::optional<QByteArray> Take();
  // Forgets all that waits or is held: the port has closed.
  void Clear();
  // Runs `handler`, which takes what waits, unless a handler runs already or nothing waits. A handler
  // that shows a modal box runs the event loop, and calls from there find it busy. True when something
  // still waits afterwards: the caller hands it over on a later turn of its event loop.
  bool HandOver(const std::function<void()>& handler);

 private:
  mutable QMutex mutex_;
  ReplyFramer framer_;
  QQueue<QByteArray> replies_;
  bool failed_ = false;
  bool busy_ = false;  // UI side only
};

}  // namespace sonabrik
