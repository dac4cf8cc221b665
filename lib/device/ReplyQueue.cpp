#include "device/ReplyQueue.h"

#include <QMutexLocker>

namespace sonabrik {

bool ReplyQueue::Receive(QByteArrayView bytes, Clock::time_point at) {
  const QMutexLocker lock(&mutex_);
  if (failed_) return false;
  const QByteArrayList replies = framer_.Feed(bytes, at);
  replies_.append(replies);
  return !replies.isEmpty();
}

bool ReplyQueue::Elapse(Clock::time_point now) {
  const QMutexLocker lock(&mutex_);
  const QByteArray reply = framer_.Elapse(now);
  if (reply.isEmpty()) return false;
  replies_.enqueue(reply);
  return true;
}

std::optional<ReplyQueue::Clock::time_point> ReplyQueue::Due() const {
  const QMutexLocker lock(&mutex_);
  return framer_.Due();
}

bool ReplyQueue::Fail() {
  const QMutexLocker lock(&mutex_);
  if (failed_) return false;
  if (const QByteArray reply = framer_.Flush(); !reply.isEmpty()) replies_.enqueue(reply);
  failed_ = true;
  return true;
}

bool ReplyQueue::Waiting() const {
  const QMutexLocker lock(&mutex_);
  return !replies_.isEmpty() || failed_;
}

std::optional<QByteArray> ReplyQueue::Take() {
  const QMutexLocker lock(&mutex_);
  if (!replies_.isEmpty()) return replies_.dequeue();
  if (failed_) {
    // Reported once; the reader has stopped, so nothing follows.
    failed_ = false;
    return std::nullopt;
  }
  return QByteArray();
}

void ReplyQueue::Clear() {
  const QMutexLocker lock(&mutex_);
  framer_.Clear();
  replies_.clear();
  failed_ = false;
}

bool ReplyQueue::HandOver(const std::function<void()>& handler) {
  if (busy_ || !Waiting()) return false;
  busy_ = true;
  handler();
  busy_ = false;
  return Waiting();
}

}  // namespace sonabrik
