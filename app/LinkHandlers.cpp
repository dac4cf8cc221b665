#include "app/Messages.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/SerialLink.h"
#include "protocol/Protocol.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

using namespace sonabrik;

// One reply, or, after a "Wrong data format" box, every reply that came while it was up: the box
// speaks for the malformed ones among them, so a babbling port gives one box at a time, not a queue of
// them. Valid codes among them still reach the dispatch, in order.
void Tfrm_Main::sdpo_PortRxData(QObject*) {
  bool wrongFormatShown = false;
  do {
    qint32 code = 0;
    if (sdpo_Port->WaitingData()) {
      const std::optional<QByteArray> reply = sdpo_Port->Read();
      if (!reply) {
        StopPortOnReadError();
        return;
      }
      // Digits without a 32-bit value (empty, or too many of them) are as malformed as any other reply.
      if (const std::optional<std::int32_t> value =
              IsDecimalDigits(*reply) ? DecimalValue(*reply) : std::nullopt)
        code = *value;
      else if (!std::exchange(wrongFormatShown, true))
        ShowMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kWrongFormat),
                    MessageKind::Error);
    }
    DispatchDeviceCode(code);
    UpdateSummary();
  } while (wrongFormatShown && sdpo_Port->WaitingData());
}

// A reply is acted on only as the answer to the command it belongs to: one that comes late, twice or
// unasked would otherwise shift every row after it.
void Tfrm_Main::DispatchDeviceCode(qint32 code) {
  const PendingCommands::Match match = owed_.Take(code);
  SendNextCommand();
  // News at any time, asked for or not.
  if (KindOf(code) == ReplyKind::DeviceId) {
    str_Model = ModelNameOf(DeviceIdOf(code));
    dbl_Capacity = ModelCapacityOf(DeviceIdOf(code));
    return;
  }
  switch (match.reading) {
    case PendingCommands::Reading::Answer:
      // The board gave up on a step of the download and has stopped; it says so, and so do we.
      if (code == REPLY_STOPPED && PendingCommands::IsDownloadCommand(match.command)) {
        EndDownload();
        StopPlayback();
        SetProgressRunning(false);
      }
      ProcessDeviceCode(code);
      break;
    case PendingCommands::Reading::Unasked:
      // The chip fills up by itself while it records.
      if (code == REPLY_MEMORY_FULL && recording_) ProcessDeviceCode(code);
      break;
    case PendingCommands::Reading::Wrong:
      FailDownload(QString::fromLatin1(msg::kUnexpectedAnswer));
      break;
    case PendingCommands::Reading::Dropped:
      break;
  }
}

void Tfrm_Main::StopPortOnReadError() {
  ClosePort();
  ShowMessage(QString::fromLatin1(msg::kError), msg::ReadError(sdpo_Port->Device()), MessageKind::Error);
}

// Closing forgets the replies not handled yet, as it forgets unread bytes, and so every answer owed. A
// download loses its board here: it stops first, and the board hears of it while the port still takes
// bytes (closing sends what is written).
void Tfrm_Main::ClosePort() {
  if (downloading_) StopDownload();
  sdpo_Port->SetActive(false);
  owed_.Clear();
  ArmAnswerTimer();
}

// A closed port takes nothing, so nothing is owed.
void Tfrm_Main::SendCommand(char command) {
  if (!sdpo_Port->Active()) return;
  owed_.Add(command);
  SendNextCommand();
}

// One command at a time on its way: see PendingCommands.
void Tfrm_Main::SendNextCommand() {
  if (const std::optional<char> next = owed_.TakeNextToSend(PendingCommands::Clock::now()))
    sdpo_Port->Write(QByteArray(1, *next));
  ArmAnswerTimer();
}

void Tfrm_Main::ArmAnswerTimer() {
  const std::optional<PendingCommands::Clock::time_point> deadline = owed_.Deadline();
  if (!deadline) return answerTimer_->stop();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - PendingCommands::Clock::now());
  answerTimer_->start(std::max(left, std::chrono::milliseconds(0)));
}

// One command at a time: the timer runs again for the next one.
void Tfrm_Main::AnswerOverdue() {
  const std::optional<PendingCommands::Overdue> overdue = owed_.TakeOverdue(PendingCommands::Clock::now());
  SendNextCommand();
  if (!overdue || overdue->dropped) return;
  const QString text = QString::fromLatin1(msg::kNoAnswer);
  if (PendingCommands::IsDownloadCommand(overdue->command))
    FailDownload(text);
  else if (overdue->command == CMD_DETECT)
    ShowMessage(QString::fromLatin1(msg::kWarning), text, MessageKind::Warning);
  else
    ShowMessage(QString::fromLatin1(msg::kError), text, MessageKind::Error);
}
