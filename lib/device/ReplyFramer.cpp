#include "device/ReplyFramer.h"

#include "device/DeviceCode.h"

#include <utility>

namespace sonabrik {
namespace {

// The reply without the noise at its ends; a reply of noise alone stays as it came.
QByteArray WithoutNoise(QByteArray reply) {
  qsizetype first = 0;
  qsizetype end = reply.size();
  while (first < end && IsLineNoise(reply[first])) ++first;
  while (end > first && IsLineNoise(reply[end - 1])) --end;
  return first == end ? reply : reply.sliced(first, end - first);
}

}  // namespace

bool IsLineNoise(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value == 0 || value >= 0x80;
}

QByteArrayList ReplyFramer::Feed(QByteArrayView bytes, Clock::time_point at) {
  QByteArrayList replies;
  if (bytes.isEmpty()) return replies;
  if (at - last_ >= kReplyGap) justCut_ = false;
  for (char c : bytes) {
    if (partial_.isEmpty() && justCut_ && IsLineNoise(c)) continue;
    justCut_ = false;
    partial_.append(c);
    if (const QByteArray reply = WithoutNoise(partial_); IsCompleteCode(reply)) {
      replies.append(reply);
      partial_.clear();
      justCut_ = true;
    }
  }
  last_ = at;
  return replies;
}

QByteArray ReplyFramer::Elapse(Clock::time_point now) {
  if (partial_.isEmpty() || now - last_ < kReplyGap) return {};
  return WithoutNoise(std::exchange(partial_, {}));
}

std::optional<ReplyFramer::Clock::time_point> ReplyFramer::Due() const {
  if (partial_.isEmpty()) return std::nullopt;
  return last_ + kReplyGap;
}

QByteArray ReplyFramer::Flush() {
  justCut_ = false;
  return WithoutNoise(std::exchange(partial_, {}));
}

}  // namespace sonabrik
