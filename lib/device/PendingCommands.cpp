#include "device/PendingCommands.h"

#include "device/DeviceCode.h"
#include "protocol/Protocol.h"

namespace sonabrik {
namespace {

// Whether `reply` is an answer `command` can have. The board answers any command it gives up on (a chip
// that does not respond) with REPLY_STOPPED.
bool Answers(const DeviceReply& reply, char command) {
  const std::int32_t code = reply.code;
  if (code == REPLY_STOPPED) return true;
  switch (command) {
    case CMD_DETECT:
      return reply.kind == ReplyKind::DeviceId;
    case CMD_ERASE:
      return code == REPLY_ERASED;
    case CMD_RECORD:
      return code == REPLY_RECORDING || code == REPLY_MEMORY_FULL;
    case CMD_STOP:
      return reply.kind == ReplyKind::RowAddress || code == REPLY_MEMORY_FULL;
    case CMD_FINISH:
      return code == REPLY_FINISHED;
    case CMD_PLAY:
      return code == REPLY_PLAYED;
    default:
      return false;
  }
}

// Codes that answer no command: the kinds of no use, and the status codes that mean nothing. "P" has a
// code of its own, which means nothing to any other command: a late one must not upset a download.
bool Meaningless(const DeviceReply& reply, char oldest) {
  const std::int32_t code = reply.code;
  if (code == REPLY_PLAYED) return oldest != CMD_PLAY;
  switch (reply.kind) {
    case ReplyKind::RowAddress:
    case ReplyKind::DeviceId:
      return false;
    case ReplyKind::Status:
      return code != REPLY_ERASED && code != REPLY_RECORDING && code != REPLY_FINISHED &&
             code != REPLY_STOPPED && code != REPLY_MEMORY_FULL;
    case ReplyKind::None:
    case ReplyKind::Malformed:
      break;
  }
  return true;
}

}  // namespace

bool PendingCommands::IsDownloadCommand(char command) {
  return command == CMD_ERASE || command == CMD_RECORD || command == CMD_STOP || command == CMD_FINISH ||
         command == CMD_PLAY;
}

void PendingCommands::Add(char command, bool quiet) {
  Owed owed;
  owed.command = command;
  owed.quiet = quiet;
  owed_.push_back(std::move(owed));
}

void PendingCommands::Add(char command, std::string argument, std::chrono::milliseconds limit) {
  Owed owed;
  owed.command = command;
  owed.argument = std::move(argument);
  owed.limit = limit;
  owed_.push_back(std::move(owed));
}

std::optional<PendingCommands::Outgoing> PendingCommands::TakeNextToSend(Clock::time_point now) {
  if (owed_.empty()) return std::nullopt;
  Owed* next = &owed_.front();
  // A "C" need not wait out a playback: the board answers the "P" and then the "C", both with codes
  // whole at four digits, so the two cannot run together into one number.
  if (next->sent && next->command == CMD_PLAY && owed_.size() > 1 && !owed_[1].sent &&
      owed_[1].command == CMD_CANCEL)
    next = &owed_[1];
  if (next->sent) return std::nullopt;
  next->sent = true;
  next->sentAt = now;
  return Outgoing{next->command, next->argument};
}

PendingCommands::Match PendingCommands::Take(const DeviceReply& reply) {
  if (owed_.empty() || !owed_.front().sent || Meaningless(reply, owed_.front().command))
    return {Reading::Unasked};
  const Owed oldest = owed_.front();
  if (Answers(reply, oldest.command)) {
    owed_.pop_front();
    return {oldest.dropped ? Reading::Dropped : Reading::Answer, oldest.command, oldest.quiet};
  }
  // A device id report is welcome at any time; so are answers that straggle in behind a "D" or a "C",
  // or behind commands whose download has ended: none of those has a step to put out of joint.
  if (reply.kind == ReplyKind::DeviceId || oldest.dropped || !IsDownloadCommand(oldest.command))
    return {Reading::Unasked, oldest.command};
  owed_.pop_front();
  return {Reading::Wrong, oldest.command};
}

PendingCommands::Match PendingCommands::TakeMalformed() {
  if (owed_.empty() || !owed_.front().sent) return {Reading::Unasked};
  const Owed oldest = owed_.front();
  owed_.pop_front();
  return {oldest.dropped ? Reading::Dropped : Reading::Answer, oldest.command, oldest.quiet};
}

bool PendingCommands::TakeUnsent(char command) {
  return std::erase_if(owed_, [command](const Owed& owed) { return owed.command == command && !owed.sent; }) >
         0;
}

void PendingCommands::DropDownload() {
  std::erase_if(owed_, [](const Owed& owed) { return IsDownloadCommand(owed.command) && !owed.sent; });
  for (Owed& owed : owed_)
    if (IsDownloadCommand(owed.command)) owed.dropped = true;
}

std::optional<PendingCommands::Clock::time_point> PendingCommands::Deadline() const {
  if (owed_.empty() || !owed_.front().sent) return std::nullopt;
  const Owed& oldest = owed_.front();
  if (oldest.limit) return oldest.sentAt + *oldest.limit;
  return oldest.sentAt + (oldest.command == CMD_ERASE ? kEraseAnswerLimit : kAnswerLimit);
}

std::optional<PendingCommands::Overdue> PendingCommands::TakeOverdue(Clock::time_point now) {
  const std::optional<Clock::time_point> deadline = Deadline();
  if (!deadline || now < *deadline) return std::nullopt;
  const Owed oldest = owed_.front();
  owed_.pop_front();
  return Overdue{oldest.command, oldest.dropped, oldest.quiet};
}

}  // namespace sonabrik
