#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <chrono>
#include <optional>

// Cuts the bytes the MCU sends into replies. Nothing on the wire marks a reply's end, and USB serial
// adapters deliver a reply in bursts, so a reply ends when the line falls silent, or as soon as it is a
// complete code (IsCompleteCode). The silence is timed from the moment the last bytes reached the port,
// not from when someone got round to looking at them.
//
// Line noise (IsLineNoise) at either end of a reply, or right behind a complete code, is dropped: a
// glitch on the wire costs no good answer. A reply of noise alone is kept whole: the board did send
// something, and it is garbage.
namespace sonabrik {

// FTDI adapters hold received bytes up to 16 ms by default (their latency timer) and the MCU sends a
// reply's digits back to back, so a pause of 20 ms lies between replies, never inside one.
inline constexpr std::chrono::milliseconds kReplyGap{20};

// A glitch on an idle line reads as a start bit followed by ones, or a break: a byte with its top bit
// set, or 0. The board only ever sends digits, and a wrong printable character (a sign, CR, LF) is the
// board's own and stays part of its reply.
bool IsLineNoise(char byte);

class ReplyFramer {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes bytes that reached the port at `at`; returns the complete codes among them, in order. Bytes
  // that come before the silence was noticed belong to the reply held: a reader that was kept from
  // running cannot tell how long the line was quiet.
  QByteArrayList Feed(QByteArrayView bytes, Clock::time_point at);
  // The reply held, once the line has been silent for kReplyGap by `now`; empty before that. The
  // caller has read all the port had for it up to `now`.
  QByteArray Elapse(Clock::time_point now);
  // When the reply held ends unless more bytes come; none when nothing is held.
  std::optional<Clock::time_point> Due() const;
  // What is held, whole or not: the line is gone.
  QByteArray Flush();
  // Forgets a partial reply, when the port closes.
  void Clear() {
    partial_.clear();
    justCut_ = false;
  }

 private:
  QByteArray partial_;
  Clock::time_point last_{};
  bool justCut_ = false;  // the last bytes ended a complete code: noise right behind it is its own
};

}  // namespace sonabrik
