// Arbitrary bytes, arriving in arbitrary pieces with or without a silence after each, go through the
// link's reply path (ReplyQueue: framing, queue, the one-at-a-time hand-over). Every byte but line noise
// beside a reply must come out once, in order, in replies that are never split or merged: a reply ends
// at a silence or where it became a complete code, and nowhere else. A handler never runs inside
// another, and each takes one.
//
// Input: records of one header byte (low 6 bits: length of the piece; bit 6: the line falls silent
// after it; bit 7: the next handler shows a "box" and the following piece arrives under it), then the
// piece. An input of odd length ends with a failed read instead of a last silence.

#include "device/DeviceCode.h"
#include "device/ReplyFramer.h"
#include "device/ReplyQueue.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

namespace {

using sonabrik::ReplyQueue;
using namespace std::chrono_literals;

void Require(bool condition) {
  if (!condition) std::abort();
}

class Run {
 public:
  Run(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void Go() {
    while (at_ < size_) {
      NextPiece();
      HandOverAll();
    }
    if (size_ % 2) {
      Require(queue_.Fail());
      silences_.insert(fed_.size());
    } else {
      Silence();
    }
    HandOverAll();
    if (size_ % 2) Require(failedReads_ == 1);
    Require(!queue_.Waiting());
    Check();
  }

 private:
  // Feeds the next piece as the port's thread would, and lets the silence after it pass.
  void NextPiece() {
    const std::uint8_t header = data_[at_++];
    const std::size_t length = std::min<std::size_t>(header & 0x3F, size_ - at_);
    const QByteArray piece(reinterpret_cast<const char*>(data_ + at_), static_cast<qsizetype>(length));
    at_ += length;
    boxNext_ = boxNext_ || (header & 0x80);
    if (!piece.isEmpty()) {
      // Closer together than the silence that ends a reply.
      now_ += 3ms;
      queue_.Receive(piece, now_);
      fed_ += piece;
    }
    if (header & 0x40) Silence();
  }

  void Silence() {
    if (const std::optional<ReplyQueue::Clock::time_point> due = queue_.Due()) {
      Require(!queue_.Elapse(*due - 1ms));
      Require(queue_.Elapse(*due));
    }
    silences_.insert(fed_.size());
    now_ += sonabrik::kReplyGap + 5ms;
  }

  // The event loop's turns: the link hands over again as long as something waits.
  void HandOverAll() {
    while (queue_.HandOver([this] { Handle(); })) {
    }
  }

  void Handle() {
    Require(++running_ == 1);
    Require(queue_.Waiting());
    const std::optional<QByteArray> reply = queue_.Take();
    if (reply) {
      Require(!reply->isEmpty());
      replies_ << *reply;
    } else {
      ++failedReads_;
    }
    if (std::exchange(boxNext_, false) && at_ < size_) {
      // A box runs the event loop: bytes still arrive, and no other handler may start meanwhile.
      NextPiece();
      Require(!queue_.HandOver([] { std::abort(); }));
    }
    --running_;
  }

  void Check() {
    // Line noise at a reply's ends is dropped; every other byte comes out once, in order.
    Require(WithoutNoise(replies_.join()) == WithoutNoise(fed_));
    for (const QByteArray& reply : replies_) {
      const bool noiseOnly = WithoutNoise(reply).isEmpty();
      Require(noiseOnly || (!sonabrik::IsLineNoise(reply.front()) && !sonabrik::IsLineNoise(reply.back())));
    }
    // Without noise, where replies begin and end can be told exactly.
    if (WithoutNoise(fed_) != fed_) return;
    Require(replies_.join() == fed_);
    qsizetype start = 0;
    for (const QByteArray& reply : replies_) {
      const qsizetype end = start + reply.size();
      // Not merged: no silence inside, and no shorter start of it was a complete code already.
      Require(silences_.upper_bound(start) == silences_.lower_bound(end));
      for (qsizetype n = 1; n < reply.size(); ++n) Require(!sonabrik::IsCompleteCode(reply.first(n)));
      // Not split: it ends at a silence or as a complete code.
      Require(silences_.count(end) || sonabrik::IsCompleteCode(reply));
      start = end;
    }
  }

  static QByteArray WithoutNoise(QByteArray bytes) {
    bytes.removeIf(sonabrik::IsLineNoise);
    return bytes;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  ReplyQueue queue_;
  ReplyQueue::Clock::time_point now_{1h};
  QByteArray fed_;
  std::set<qsizetype> silences_;  // offsets into fed_ where the line fell silent
  QByteArrayList replies_;
  int failedReads_ = 0;
  int running_ = 0;
  bool boxNext_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size).Go();
  return 0;
}
