#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <chrono>

// Cuts the bytes the MCU sends into replies. Nothing on the wire marks a reply's end, and USB serial
// adapters deliver a reply in bursts, so a reply ends when the line falls silent, or as soon as it is a
// complete code (IsCompleteCode).
namespace sonabrik {

// FTDI adapters hold received bytes up to 16 ms by default (their latency timer) and the MCU sends a
// reply's digits back to back, so a pause of 20 ms lies between replies, never inside one.
inline constexpr std::chrono::milliseconds kReplyGap{20};

class ReplyFramer {
 public:
  // Takes bytes as they arrive; returns the replies they complete, in order.
  QByteArrayList Feed(QByteArrayView bytes);
  // The line has been silent for kReplyGap: what is held is a whole reply. Empty when nothing is held.
  QByteArray Flush();
  bool HasPartial() const { return !partial_.isEmpty(); }
  // Forgets a partial reply, when the port closes.
  void Clear() { partial_.clear(); }

 private:
  QByteArray partial_;
};

}  // namespace sonabrik
