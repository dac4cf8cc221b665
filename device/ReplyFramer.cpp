#include "device/ReplyFramer.h"

#include "device/DeviceCode.h"

#include <utility>

namespace sonabrik {

QByteArrayList ReplyFramer::Feed(QByteArrayView bytes) {
  QByteArrayList replies;
  for (char c : bytes) {
    partial_.append(c);
    if (IsCompleteCode(partial_)) replies.append(std::exchange(partial_, {}));
  }
  return replies;
}

QByteArray ReplyFramer::Flush() {
  return std::exchange(partial_, {});
}

}  // namespace sonabrik
