#pragma once

#include "audio/AudioInput.h"
#include "audio/PlaybackCheck.h"
#include "device/Verification.h"
#include "verify/PlaybackJudge.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One verification from start to its one message: the board plays the rows back (Verification), the
// input hears them and each is judged (PlaybackJudge), and the run ends once the last row is judged.
namespace sonabrik {

class BoardSession;

class VerifyRun : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    Verified,        // every row played back as its clip
    Failed,          // some row did not, or could not be judged
    CannotPlayBack,  // the board does not play back
    CannotListen,    // the input could not be opened
    BoardFailed,     // the board gave up, or stopped answering, past the first row
    Stopped,         // the user's Stop, or the port closing
  };
  Q_ENUM(Outcome)

  VerifyRun(BoardSession& board, AudioInput& input, PlaybackJudge::ClipOf clipOf, QObject* parent = nullptr);

  // Plays `rows` back, listening on `inputDevice` ("" for the system's default); whatever ran before ends
  // without news. Ends with Ended, also at once when the input cannot be opened.
  void Start(const QList<PlaybackRow>& rows, const QString& inputDevice);
  // Ends the run; the board hears "C", whose answer is no news when `quiet`.
  void Stop(bool quiet = false);

  bool Running() const { return running_; }
  // Rows played back and rows in the run, for the progress shown.
  int Played() const { return verification_.Played(); }
  int Count() const { return verification_.Count(); }

  // The message for the user: "12 of 12 tracks verified", or which rows failed and how. Rows are
  // counted from 1, as the user counts them.
  QString Summary(Outcome outcome) const;
  // The summary's parts, for a log that keeps them in a column of their own: the rows that failed, in
  // the user's order ("track 2 differs"); and why a run that was not Verified or Failed fell short, in
  // lower case ("this board cannot play messages back").
  QStringList FailedRows() const;
  QString Shortfall(Outcome outcome) const;

 signals:
  void RowJudged(int row, std::shared_ptr<const sonabrik::PlaybackComparison> comparison);
  // `why` is shown in the row's verdict cell's tip.
  void RowNotJudged(int row, const QString& why);
  void RowPlayed(int row);
  void Ended(sonabrik::VerifyRun::Outcome outcome);

 private:
  void AwaitInput(int run, AudioInput::Clock::time_point givenUp);
  void VerificationHappened(Verification::Event event);
  void EndWhenJudged();
  void Finish(Outcome outcome);
  int NumberOf(int row) const;

  PlaybackJudge judge_;
  Verification verification_;
  bool running_ = false;
  int run_ = 0;                     // a wait of an earlier run finds it moved on
  std::optional<Outcome> outcome_;  // once the board's part has ended, while rows may still be judged
  QList<PlaybackRow> rows_;
  QString device_;
  struct Failure {
    int row;
    QString what;
  };
  QList<Failure> failures_;
  int verified_ = 0;
};

}  // namespace sonabrik
