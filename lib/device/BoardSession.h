#pragma once

#include "device/DeviceCode.h"
#include "device/PendingCommands.h"
#include "time/Alarm.h"
#include "time/TimeSource.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The conversation with the board: the link, the commands it owes an answer, one command on its way at a
// time, each answer's time limit, and every reply read once into a DeviceReply as it arrives. Whoever
// drives the board (the window, the terminal download) hears finished events, whatever it is showing
// meanwhile: an answer that has arrived is never "no answer".
namespace sonabrik {

class BoardLine;

class BoardSession : public QObject {
  Q_OBJECT

 public:
  // A board that resets when its port opens runs its bootloader first, which takes or loses whatever
  // arrives meanwhile: the longest start reported is about 2 s. Nothing is sent until the board has
  // announced itself or this has passed since the opening; a board whose firmware does not announce
  // itself costs no more than this once per opening.
  static constexpr std::chrono::milliseconds kStartLimit{2500};

  // The limits are timed on `clock` and woken by `alarm`; all three must outlive the session.
  BoardSession(BoardLine& line, const TimeSource& clock, Alarm& alarm, QObject* parent = nullptr);

  bool Active() const;
  QString Device() const;
  // The port is open and the board is being waited for: commands sent now wait for it.
  bool Starting() const;

  // Closes what was open (Closing first), then opens `device` and waits for the board. False when it
  // cannot; ErrorText says why.
  bool Open(const QString& device);
  QString ErrorText() const;
  // Closing forgets every answer owed, as it forgets unread bytes; Closing comes first, while the port
  // still takes a last command, and a "C" sent then goes out even behind a command on its way.
  void Close();

  // `command` goes out in its turn; nothing when the port is closed. A quiet command's answer and its
  // lateness are no news: a "C" sent because of a fault that was told already.
  void Send(char command, bool quiet = false);
  // A command with an argument behind its letter, whose answer comes once its work is done.
  void Send(char command, const std::string& argument, std::chrono::milliseconds limit);
  // The download's commands are done with: those not sent never go out, the answers of those sent are
  // answered to nobody.
  void DropDownload();

  // Reads every reply waiting on the link and acts on each, in order. The link's data-arrival event.
  void ReadReplies();

 signals:
  // The port is about to close: a last command can still go out.
  void Closing();
  // The board announced itself or its time to start passed; commands waiting go out now.
  void Started();
  // Reading the port failed; it is closed now.
  void ReadFailed();
  // A device id report, asked for or not.
  void ChipReported(std::uint8_t id);
  // The answer to `command`.
  void Answered(char command, sonabrik::DeviceReply reply);
  // A reply that answers nothing owed (a full chip while recording is still news).
  void Unasked(sonabrik::DeviceReply reply);
  // `command`, of a download, got an answer it cannot have.
  void WrongAnswer(char command);
  // A malformed reply, taken as the wrong answer to `command`; 0 when it answered nothing owed.
  void WrongFormat(char command);
  // `command`'s time passed without an answer; the next command has gone out.
  void NoAnswer(char command);

 private:
  void Handle(const DeviceReply& reply);
  void EndStart();
  void SendNext();
  void ArmTimer();
  void Overdue();

  BoardLine& link_;
  const TimeSource& clock_;
  Alarm& alarm_;
  PendingCommands owed_;
  std::optional<TimeSource::time_point> startedBy_;  // while Starting
};

}  // namespace sonabrik
