#include "device/BoardSession.h"

#include "device/BoardLine.h"
#include "protocol/Protocol.h"

#include <optional>

namespace sonabrik {

BoardSession::BoardSession(BoardLine& line, const TimeSource& clock, Alarm& alarm, QObject* parent)
    : QObject(parent), link_(line), clock_(clock), alarm_(alarm) {}

bool BoardSession::Active() const {
  return link_.Active();
}

QString BoardSession::Device() const {
  return link_.Device();
}

bool BoardSession::Starting() const {
  return startedBy_.has_value();
}

bool BoardSession::Open(const QString& device) {
  Close();
  if (!link_.Open(device)) return false;
  startedBy_ = clock_.Now() + kStartLimit;
  ArmTimer();
  return true;
}

QString BoardSession::ErrorText() const {
  return link_.ErrorText();
}

void BoardSession::Close() {
  if (link_.Active()) emit Closing();
  // Nothing is read after this, so the stop cannot run into an answer: the board hears it at once.
  if (owed_.TakeUnsent(CMD_CANCEL)) link_.Write(QByteArray(1, CMD_CANCEL));
  link_.Close();
  owed_.Clear();
  startedBy_.reset();
  ArmTimer();
}

void BoardSession::Send(char command, bool quiet) {
  if (!link_.Active()) return;
  owed_.Add(command, quiet);
  SendNext();
}

void BoardSession::Send(char command, const std::string& argument, std::chrono::milliseconds limit) {
  if (!link_.Active()) return;
  owed_.Add(command, argument, limit);
  SendNext();
}

void BoardSession::DropDownload() {
  owed_.DropDownload();
  SendNext();
}

void BoardSession::ReadReplies() {
  while (link_.WaitingData()) {
    const std::optional<QByteArray> text = link_.Read();
    if (!text) {
      Close();
      emit ReadFailed();
      return;
    }
    Handle(ParseReply(*text));
  }
}

// A reply is acted on only as the answer to the command it belongs to: one that comes late, twice or
// unasked would otherwise shift every row after it.
void BoardSession::Handle(const DeviceReply& reply) {
  if (reply.kind == ReplyKind::Malformed) {
    const PendingCommands::Match match = owed_.TakeMalformed();
    SendNext();
    emit WrongFormat(match.reading == PendingCommands::Reading::Answer ? match.command : 0);
    return;
  }
  const PendingCommands::Match match = owed_.Take(reply);
  // The firmware announces itself once it runs: what waited can go out.
  const bool announced = reply.kind == ReplyKind::DeviceId && Starting();
  if (announced) startedBy_.reset();
  SendNext();
  // News at any time, asked for or not.
  if (reply.kind == ReplyKind::DeviceId) {
    emit ChipReported(DeviceIdOf(reply.code));
    if (announced) emit Started();
    return;
  }
  switch (match.reading) {
    case PendingCommands::Reading::Answer:
      if (!match.quiet) emit Answered(match.command, reply);
      break;
    case PendingCommands::Reading::Unasked:
      emit Unasked(reply);
      break;
    case PendingCommands::Reading::Wrong:
      // The one command on its way got it; what waits behind goes out in its turn.
      emit WrongAnswer(match.command);
      break;
    case PendingCommands::Reading::Dropped:
      break;
  }
}

void BoardSession::EndStart() {
  startedBy_.reset();
  SendNext();
  emit Started();
}

// One command at a time on its way: see PendingCommands. A command's time starts when it goes out.
void BoardSession::SendNext() {
  // The time decides, not the alarm, which may ring late.
  if (Starting() && clock_.Now() >= *startedBy_) return EndStart();
  if (Starting()) return ArmTimer();
  if (const std::optional<PendingCommands::Outgoing> next = owed_.TakeNextToSend(clock_.Now()))
    link_.Write(QByteArray(1, next->command) + QByteArray::fromStdString(next->argument));
  ArmTimer();
}

void BoardSession::ArmTimer() {
  alarm_.Set(Starting() ? startedBy_ : owed_.Deadline(), [this] { Overdue(); });
}

// One command at a time: the time runs again for the next one.
void BoardSession::Overdue() {
  // Replies that arrived before the limit are answers, whatever kept them from being read.
  ReadReplies();
  if (Starting()) return SendNext();
  const std::optional<PendingCommands::Overdue> overdue = owed_.TakeOverdue(clock_.Now());
  SendNext();
  if (overdue && !overdue->dropped && !overdue->quiet) emit NoAnswer(overdue->command);
}

}  // namespace sonabrik
