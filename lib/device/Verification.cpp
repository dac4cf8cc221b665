#include "device/Verification.h"

#include "device/BoardSession.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"

#include <cstdio>
#include <utility>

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
  // Another board, or the same one started anew, may have another firmware.
  connect(&board_, &BoardSession::Started, this, [this] { playsBack_ = false; });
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
  if (playsBack_ || rows_.isEmpty()) return PlayNext();
  // A board that does not know "P" is known by its silence, which for a long row would take its whole
  // playing time to tell: one row of it first tells within a second.
  probing_ = true;
  const int first = rows_.front().start;
  board_.Send(CMD_PLAY, PlayArgument(first, first), AnswerLimit(first, first));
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
    GiveChipBack();
    emit Happened(Event::Finished);
    return;
  }
  const PlaybackRow& row = rows_[next_];
  // The listener must already hear when the chip starts playing.
  if (!listener_.BeginRow(row.row)) {
    EndRun();
    GiveChipBack();
    emit Happened(Event::CannotListen);
    return;
  }
  listening_ = true;
  board_.Send(CMD_PLAY, PlayArgument(row.start, row.end), AnswerLimit(row.start, row.end));
}

void Verification::Answered(char command, const DeviceReply& reply) {
  if (command != CMD_PLAY || !running_) return;
  if (std::exchange(probing_, false)) {
    if (reply.code != REPLY_PLAYED) {
      EndRun();
      emit Happened(Event::CannotPlayBack);
      return;
    }
    playsBack_ = true;
    PlayNext();
    return;
  }
  if (reply.code == REPLY_PLAYED) {
    const int row = rows_[next_].row;
    listening_ = false;
    listener_.EndRow(row);
    ++next_;
    emit RowPlayed(row);
    PlayNext();
    return;
  }
  // A board that played back before and refuses now has given up.
  EndRun();
  emit Happened(Event::Failed);
}

void Verification::Fault(char command) {
  if (command != CMD_PLAY || !running_) return;
  // A board that does not know "P" ignores it and its digits: silence is its only answer.
  const bool probing = probing_;
  EndRun();
  emit Happened(probing ? Event::CannotPlayBack : Event::Failed);
  GiveChipBack();
}

// The board keeps the chip ready between one "P" and the next; "C" gives it back, with no news of its own.
void Verification::GiveChipBack() {
  if (board_.Active()) board_.Send(CMD_CANCEL, true);
}

void Verification::EndRun() {
  if (listening_) listener_.CancelRow();
  listening_ = false;
  probing_ = false;
  running_ = false;
  board_.DropDownload();
}

}  // namespace sonabrik
