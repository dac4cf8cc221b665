#include "app/Messages.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/SerialPort.h"

#include <QMetaObject>
#include <QTimer>

using namespace sonabrik;

// Reads what has arrived and passes it on to be cut into replies.
void Tfrm_Main::sdpo_PortRxData(QObject*) {
  if (sdpo_Port->WaitingData()) {
    const std::optional<QByteArray> bytes = sdpo_Port->ReadAll();
    if (!bytes) {
      StopPortOnReadError();
      return;
    }
    TakeReceived(*bytes);
  }
  UpdateSummary();
}

// Runs from the event loop, also while a reply's handler shows a box: replies framed then wait in the
// queue, and the line's silences are still timed as they happen.
void Tfrm_Main::TakeReceived(const QByteArray& bytes) {
  for (const QByteArray& reply : rxFramer_.Feed(bytes)) rxReplies_.enqueue(reply);
  if (rxFramer_.HasPartial())
    rxGap_->start();
  else
    rxGap_->stop();
  HandleReplies();
}

void Tfrm_Main::ReplyGapElapsed() {
  if (const QByteArray reply = rxFramer_.Flush(); !reply.isEmpty()) rxReplies_.enqueue(reply);
  HandleReplies();
}

// One reply at a time: the handler never runs twice at once, and the next reply follows through the
// event loop once the one before is done.
void Tfrm_Main::HandleReplies() {
  if (rxBusy_ || rxReplies_.isEmpty()) return;
  rxBusy_ = true;
  HandleReply(rxReplies_.dequeue());
  rxBusy_ = false;
  if (!rxReplies_.isEmpty()) QMetaObject::invokeMethod(this, &Tfrm_Main::HandleReplies, Qt::QueuedConnection);
}

void Tfrm_Main::HandleReply(const QByteArray& reply) {
  // Digits without a 32-bit value (empty, or too many of them) are as malformed as any other reply.
  const std::optional<std::int32_t> code = IsDecimalDigits(reply) ? DecimalValue(reply) : std::nullopt;
  if (!code)
    ShowMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kWrongFormat), MessageKind::Error);
  DispatchDeviceCode(code.value_or(0));
  UpdateSummary();
}

void Tfrm_Main::DispatchDeviceCode(qint32 code) {
  switch (KindOf(code)) {
    case ReplyKind::RowAddress:
    case ReplyKind::Status:
      ProcessDeviceCode(code);
      break;
    case ReplyKind::DeviceId:
      str_Model = ModelNameOf(DeviceIdOf(code));
      dbl_Capacity = ModelCapacityOf(DeviceIdOf(code));
      break;
    case ReplyKind::None:
      break;
  }
}

void Tfrm_Main::StopPortOnReadError() {
  ClosePort();
  ShowMessage(QString::fromLatin1(msg::kError), msg::ReadError(sdpo_Port->Device()), MessageKind::Error);
}

void Tfrm_Main::ClosePort() {
  sdpo_Port->SetActive(false);
  rxGap_->stop();
  rxFramer_.Clear();
  rxReplies_.clear();
}
