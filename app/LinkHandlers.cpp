// The window's side of the conversation with the board: what it shows of the session's events.
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/Messages.h"
#include "device/SerialLink.h"
#include "protocol/Protocol.h"

#include <utility>

using namespace sonabrik;

void Tfrm_Main::sdpo_PortRxData(QObject*) {
  board_->ReadReplies();
  UpdateSummary();
}

void Tfrm_Main::ConnectBoard() {
  connect(board_.get(), &BoardSession::ChipReported, this, [this](std::uint8_t id) {
    chip_ = ChipModelOf(id);
    UpdateSummary();
    if (std::exchange(startWhenDetected_, false)) {
      detectedForStart_ = true;
      btbtn_StartClick(btbtn_Start);
    }
  });
  connect(board_.get(), &BoardSession::Started, this, [this] {
    UpdateSummary();
    if (std::exchange(startWhenStarted_, false)) btbtn_StartClick(btbtn_Start);
  });
  connect(board_.get(), &BoardSession::ReadFailed, this, [this] {
    PostMessage(QString::fromLatin1(msg::kError), msg::ReadError(sdpo_Port->Device()), MessageKind::Error);
  });
  connect(board_.get(), &BoardSession::WrongFormat, this, [this] {
    if (std::exchange(wrongFormatPosted_, true)) return;
    PostMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kWrongFormat), MessageKind::Error);
  });
  // The verification says what went wrong with its "P" in its own box.
  connect(board_.get(), &BoardSession::WrongAnswer, this, [this](char command) {
    if (command == CMD_PLAY) return;
    PostMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kUnexpectedAnswer),
                MessageKind::Error);
  });
  connect(board_.get(), &BoardSession::NoAnswer, this, [this](char command) {
    if (command == CMD_PLAY) return;
    if (command == CMD_DETECT) startWhenDetected_ = false;
    const QString text = QString::fromLatin1(msg::kNoAnswer);
    if (command == CMD_DETECT)
      PostMessage(QString::fromLatin1(msg::kWarning), text, MessageKind::Warning);
    else
      PostMessage(QString::fromLatin1(msg::kError), text, MessageKind::Error);
  });
}

QString Tfrm_Main::CaptionOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QString::fromLatin1(msg::kWarning);
    case MessageKind::Error:
      return QString::fromLatin1(msg::kError);
    case MessageKind::Information:
      break;
  }
  return QString::fromLatin1(msg::kInfo);
}

void Tfrm_Main::PostMessage(const QString& caption, const QString& text, MessageKind kind) {
  posted_.append({caption, text, kind});
  if (!showingPosted_) QMetaObject::invokeMethod(this, &Tfrm_Main::ShowPostedMessages, Qt::QueuedConnection);
}

void Tfrm_Main::ShowPostedMessages() {
  if (std::exchange(showingPosted_, true)) return;
  while (!posted_.isEmpty()) {
    const PostedBox box = posted_.takeFirst();
    ShowMessage(box.caption, box.text, box.kind);
    if (box.text == QLatin1String(msg::kWrongFormat)) wrongFormatPosted_ = false;
  }
  showingPosted_ = false;
}

// A download loses its board here: it stops first, and the board hears of it while the port still
// takes bytes (closing sends what is written).
void Tfrm_Main::ClosePort() {
  board_->Close();
}
