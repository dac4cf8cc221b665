#include "device/ReplyFramer.h"

#include "device/DeviceCode.h"

#include <utility>

namespace sonabrik {

QByteArrayList ReplyFramer::Feed(QByteArrayView bytes, Clock::time_point at) {
  QByteArrayList replies;
  if (bytes.isEmpty()) return replies;
  for (char c : bytes) {
    partial_.append(c);
    if (IsCompleteCode(partial_)) replies.append(std::exchange(partial_, {}));
  }
  last_ = at;
  return replies;
}

QByteArray ReplyFramer::Elapse(Clock::time_point now) {
  if (partial_.isEmpty() || now - last_ < kReplyGap) return {};
  return std::exchange(partial_, {});
}

std::optional<ReplyFramer::Clock::time_point> ReplyFramer::Due() const {
  if (partial_.isEmpty()) return std::nullopt;
  return last_ + kReplyGap;
}

QByteArray ReplyFramer::Flush() {
  return std::exchange(partial_, {});
}

}  // namespace sonabrik
