// Arbitrary bytes, arriving in arbitrary pieces with or without a silence after each, go through the
// window's reply path: framing, the digit test, the conversion and the dispatch. Every reply must come
// out once, in order, with one box for each malformed one.
//
// Input: records of one header byte (low 6 bits: length of the piece; bit 6: the line falls silent
// after it) followed by the piece.

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/ReplyFramer.h"
#include "tracks/Summary.h"

#include <QApplication>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class WatchedWindow : public Tfrm_Main {
 public:
  using Tfrm_Main::Tfrm_Main;
  void ProcessDeviceCode(qint32 code) override { codes.push_back(code); }
  std::vector<qint32> codes;
};

struct Expected {
  std::vector<qint32> codes;
  int boxes = 0;
  QString model = QString::fromLatin1(sonabrik::kUnknownModel);
  double capacity = 0;

  void Reply(const QByteArray& reply) {
    const std::optional<std::int32_t> code =
        sonabrik::IsDecimalDigits(reply) ? sonabrik::DecimalValue(reply) : std::nullopt;
    if (!code) ++boxes;
    switch (sonabrik::KindOf(code.value_or(0))) {
      case sonabrik::ReplyKind::RowAddress:
      case sonabrik::ReplyKind::Status:
        codes.push_back(*code);
        break;
      case sonabrik::ReplyKind::DeviceId:
        model = sonabrik::ModelNameOf(sonabrik::DeviceIdOf(*code));
        capacity = sonabrik::ModelCapacityOf(sonabrik::DeviceIdOf(*code));
        break;
      case sonabrik::ReplyKind::None:
        break;
    }
  }
};

WatchedWindow* window = nullptr;
int boxes = 0;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Runs the queued calls that take the waiting replies, as the event loop would; each must take one.
void HandleWaitingReplies() {
  while (const qsizetype waiting = window->RepliesWaiting()) {
    QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
    Require(window->RepliesWaiting() < waiting);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);
  static sonabrik::AudioEngine audio(nullptr);
  static WatchedWindow main(audio);
  main.SetMessageBox([](const QString&, const QString&, sonabrik::MessageKind) { ++boxes; });
  window = &main;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  window->str_Model = QString::fromLatin1(sonabrik::kUnknownModel);
  window->dbl_Capacity = 0;
  window->codes.clear();
  boxes = 0;

  Expected expected;
  sonabrik::ReplyFramer framer;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t header = data[at++];
    const std::size_t length = std::min<std::size_t>(header & 0x3F, size - at);
    const QByteArray piece(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(length));
    at += length;
    window->TakeReceived(piece);
    for (const QByteArray& reply : framer.Feed(piece)) expected.Reply(reply);
    if (header & 0x40) {
      window->ReplyGapElapsed();
      if (const QByteArray reply = framer.Flush(); !reply.isEmpty()) expected.Reply(reply);
    }
    HandleWaitingReplies();
  }
  window->ReplyGapElapsed();
  if (const QByteArray reply = framer.Flush(); !reply.isEmpty()) expected.Reply(reply);
  HandleWaitingReplies();

  Require(window->codes == expected.codes);
  Require(boxes == expected.boxes);
  Require(window->str_Model == expected.model);
  Require(window->dbl_Capacity == expected.capacity);
  return 0;
}
