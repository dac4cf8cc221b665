#include "device/Download.h"

#include "device/BoardSession.h"
#include "device/PendingCommands.h"
#include "protocol/Protocol.h"

namespace sonabrik {

std::optional<StartRefusal> CheckStart(bool portActive, int rows, bool detected, double total,
                                       double capacity) {
  if (!portActive) return StartRefusal::PortNotActive;
  if (rows == 0) return StartRefusal::TrackListEmpty;
  if (!detected) return StartRefusal::NotDetected;
  // Written so that a total that is not a number refuses too.
  if (!(total < capacity)) return StartRefusal::OverCapacity;
  return std::nullopt;
}

Download::Download(BoardSession& board, DownloadRows& rows, ClipPlayer& player, QObject* parent)
    : QObject(parent), board_(board), rows_(rows), player_(player) {
  connect(&board_, &BoardSession::Answered, this, &Download::Answered);
  connect(&board_, &BoardSession::Unasked, this, [this](const DeviceReply& reply) {
    // The chip fills up by itself while it records.
    if (reply.code == REPLY_MEMORY_FULL && recording_) MemoryFull();
  });
  // A step of ours answered wrongly, or not at all: the download stops, and the board's side says why.
  const auto fault = [this](char command) {
    if (running_ && command != CMD_PLAY && PendingCommands::IsDownloadCommand(command)) Fail();
  };
  connect(&board_, &BoardSession::WrongAnswer, this, fault);
  connect(&board_, &BoardSession::WrongFormat, this, fault);
  connect(&board_, &BoardSession::NoAnswer, this, fault);
  // The board goes away: it hears of the stop while its port still takes bytes.
  connect(&board_, &BoardSession::Closing, this, [this] {
    if (running_) Stop();
  });
}

void Download::Start() {
  // A clip of an earlier start would send its "S" into this one: whatever plays stops here.
  player_.StopClip();
  // Answers still owed to an earlier start belong to it, not to this one.
  EndRun();
  running_ = true;
  gappedRows_.clear();
  int_Track = -1;
  int_Address = FIRST_MESSAGE_ROW;
  player_.WakeOutput();
  board_.Send(CMD_ERASE);
}

void Download::Stop() {
  EndRun();
  player_.StopClip();
  emit Happened(Event::Ended);
  if (board_.Active()) board_.Send(CMD_CANCEL);
}

// Only an answer to a command the download still owns gets here (BoardSession drops the others).
void Download::Answered(char command, const DeviceReply& reply) {
  // The verification's, which the download's own start or stop drops.
  if (command == CMD_PLAY) return;
  if (!PendingCommands::IsDownloadCommand(command)) {
    // The board's own word that it stopped: to a Stop's "C", or to a "D" it gave up on.
    if (reply.code == REPLY_STOPPED) emit Happened(Event::Stopped);
    return;
  }
  if (reply.code == REPLY_STOPPED) {
    // The board gave up on a step of the download and has stopped; it says so, and so do we.
    EndRun();
    player_.StopClip();
    emit Happened(Event::Ended);
    emit Happened(Event::Stopped);
  } else if (reply.code == REPLY_ERASED || reply.kind == ReplyKind::RowAddress) {
    RowAddressOrReady(reply);
  } else if (reply.code == REPLY_RECORDING) {
    RecordRow();
  } else if (reply.code == REPLY_FINISHED) {
    EndRun();
    emit Happened(Event::Finished);
  } else if (reply.code == REPLY_MEMORY_FULL) {
    MemoryFull();
  }
}

// The MCU reports the row at which the next recording will begin, so the row just recorded ends one
// before it.
void Download::RowAddressOrReady(const DeviceReply& reply) {
  if (reply.code != REPLY_ERASED) {
    // The chip only moves on: a recording takes at least the row it began in. An address that is not
    // past it would make a row that ends before it starts.
    if (reply.code <= int_Address) {
      Fail();
      emit Happened(Event::Unexpected);
      return;
    }
    recording_ = false;
    // An address that names no row (the row was removed) writes nothing.
    if (int_Track >= 0 && int_Track < rows_.RowCount())
      emit RowRecorded(int_Track, int_Address, reply.code - 1);
    int_Address = reply.code;
  }
  ++int_Track;
  board_.Send(int_Track < rows_.RowCount() ? CMD_RECORD : CMD_FINISH);
}

void Download::RecordRow() {
  // The row was removed since its "R": the chip would record silence until it is full.
  if (int_Track < 0 || int_Track >= rows_.RowCount()) return Stop();
  const QString file = rows_.FileName(int_Track);
  if (!player_.PlayClip(file)) {
    // Left alone, the chip would record silence until the user noticed.
    Fail();
    emit CannotPlay(file);
    return;
  }
  recording_ = true;
  clipFile_ = file;
}

void Download::ClipEnded(ClipEnd end) {
  if (!recording_) return;
  if (end != ClipEnd::Cut) {
    // The rest of the list is still worth recording; the user hears of the gap at the end.
    if (end == ClipEnd::Gapped) gappedRows_.append(int_Track);
    player_.StopClip();
    board_.Send(CMD_STOP);
    return;
  }
  // The output died under the clip: the chip holds a cut recording, so the download goes no further.
  Fail();
  emit CannotPlay(clipFile_);
}

// Whatever ended the download: the answers it is still owed are dropped when they come.
void Download::EndRun() {
  running_ = false;
  recording_ = false;
  board_.DropDownload();
}

// A fault the caller tells the user of: the board hears "C", and its answer to it is no news.
void Download::Fail() {
  EndRun();
  player_.StopClip();
  emit Happened(Event::Ended);
  if (board_.Active()) board_.Send(CMD_CANCEL, true);
}

void Download::MemoryFull() {
  EndRun();
  player_.StopClip();
  emit Happened(Event::MemoryFull);
}

}  // namespace sonabrik
