#include "device/Verification.h"

#include "device/BoardSession.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"

#include <cstdio>

namespace sonabrik {

Verification::Verification(BoardSession& board, PlaybackListener& listener, QObject* parent)
    : QObject(parent), board_(board), listener_(listener) {
  connect(&board_, &BoardSession::Answered, this, &Verification::Answered);
  connect(&board_, &BoardSession::WrongAnswer, this, &Verification::Fault);
  connect(&board_, &BoardSession::WrongFormat, this, &Verification::Fault);
  connect(&board_, &BoardSession::NoAnswer, this, &Verification::Fault);
  connect(&board_, &BoardSession::Closing, this, [this] {
    if (running_) Stop();
  });
}

std::chrono::milliseconds Verification::AnswerLimit(int start, int end) {
  const double playing = (end - start + 1) * double(CHIP_ROW_MS) * kSlowChip;
  return std::chrono::milliseconds(static_cast<long long>(playing)) + kAnswerMargin;
}

std::string Verification::PlayArgument(int start, int end) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%04d", start, end);
  return text;
}

void Verification::Start(const QList<PlaybackRow>& rows) {
  // Answers still owed to an earlier run belong to it, not to this one.
  EndRun();
  rows_ = rows;
  next_ = 0;
  running_ = true;
  PlayNext();
}

void Verification::Stop(bool quiet) {
  const bool wasRunning = running_;
  EndRun();
  if (wasRunning) emit Happened(Event::Ended);
  if (board_.Active()) board_.Send(CMD_CANCEL, quiet);
}

void Verification::PlayNext() {
  if (next_ >= rows_.size()) {
    EndRun();
    emit Happened(Event::Finished);
    return;
  }
  const PlaybackRow& row = rows_[next_];
  // The listener must already hear when the chip starts playing.
  if (!listener_.BeginRow(row.row)) {
    EndRun();
    emit Happened(Event::CannotListen);
    return;
  }
  listening_ = true;
  board_.Send(CMD_PLAY, PlayArgument(row.start, row.end), AnswerLimit(row.start, row.end));
}

void Verification::Answered(char command, const DeviceReply& reply) {
  if (command != CMD_PLAY || !running_) return;
  if (reply.code == REPLY_PLAYED) {
    const int row = rows_[next_].row;
    listening_ = false;
    listener_.EndRow(row);
    ++next_;
    emit RowPlayed(row);
    PlayNext();
    return;
  }
  // A refusal: at the first row, a board that does not play back; later, one that gave up.
  const bool first = next_ == 0;
  EndRun();
  emit Happened(first ? Event::CannotPlayBack : Event::Failed);
}

void Verification::Fault(char command) {
  if (command != CMD_PLAY || !running_) return;
  // A board that does not know "P" ignores it and its digits: silence is its only answer.
  const bool first = next_ == 0;
  EndRun();
  emit Happened(first ? Event::CannotPlayBack : Event::Failed);
  if (board_.Active()) board_.Send(CMD_CANCEL, true);
}

void Verification::EndRun() {
  if (listening_) listener_.CancelRow();
  listening_ = false;
  running_ = false;
  board_.DropDownload();
}

}  // namespace sonabrik
