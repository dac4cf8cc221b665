#pragma once

#include "device/DeviceCode.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <string>

// Playing the address table back, row by row, over a BoardSession, while a listener records what the
// chip plays: one "P" a row, with the row's Start and End, each sent once the one before it is answered.
// It erases nothing, so it checks a chip written just now or long ago alike.
namespace sonabrik {

class BoardSession;

// A row of the table as the chip holds it.
struct PlaybackRow {
  int row = 0;  // the caller's name for it
  int start = 0;
  int end = 0;
  int number = 0;  // as the user counts the rows, from 1, for what is said of it
};

// What hears the chip's output. The verification calls it on its own thread.
class PlaybackListener {
 public:
  virtual ~PlaybackListener() = default;
  // Listening for `row` starts now, before its play command goes out. False when nothing can listen.
  virtual bool BeginRow(int row) = 0;
  // The board has played `row`: its answer arrived now. What the listener heard is its to judge.
  virtual void EndRow(int row) = 0;
  // The row begun last is no longer wanted.
  virtual void CancelRow() = 0;
};

class Verification : public QObject {
  Q_OBJECT

 public:
  // A board not yet heard to play back is first asked to play the first row's first row alone, unheard.
  // CannotPlayBack: the board did not answer that "P" in its time, or refused it: a board that does not
  // know the command, which nothing is verified with. Failed: a row got no answer, a refusal or a wrong
  // one; the board has heard "C". Ended: stopped here (Stop, the port closing).
  enum class Event { Finished, CannotPlayBack, CannotListen, Failed, Ended };
  Q_ENUM(Event)

  // A board that knows "P" answers within the playing time, which a chip whose oscillator runs slow
  // draws out; this covers a quarter slower, the line and a busy PC.
  static constexpr double kSlowChip = 1.25;
  static constexpr std::chrono::milliseconds kAnswerMargin{1000};

  Verification(BoardSession& board, PlaybackListener& listener, QObject* parent = nullptr);

  // Begins a clean run over `rows`, in order; whatever ran before ends without news.
  void Start(const QList<PlaybackRow>& rows);
  // Ends the run and tells the board ("C") when its port is open; its answer is no news when `quiet`.
  void Stop(bool quiet = false);

  bool Running() const { return running_; }
  // Rows played back so far in this run.
  int Played() const { return next_; }
  int Count() const { return static_cast<int>(rows_.size()); }

  // How long the board may take to play rows `start`..`end` and answer.
  static std::chrono::milliseconds AnswerLimit(int start, int end);
  // "P" and what follows it on the line for those rows.
  static std::string PlayArgument(int start, int end);

 signals:
  void Happened(sonabrik::Verification::Event event);
  // The board has played `row`; its listener has been told.
  void RowPlayed(int row);

 private:
  void Answered(char command, const DeviceReply& reply);
  void Fault(char command);
  void PlayNext();
  void GiveChipBack();
  void EndRun();

  BoardSession& board_;
  PlaybackListener& listener_;
  QList<PlaybackRow> rows_;
  int next_ = 0;  // the row owed its answer, or the next to play
  bool running_ = false;
  bool listening_ = false;  // the listener hears for the row owed its answer
  bool probing_ = false;    // the "P" owed its answer is the one that asks whether the board plays back
  bool playsBack_ = false;  // since the board last started
};

}  // namespace sonabrik
