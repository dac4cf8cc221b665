#pragma once

#include "audio/AudioInput.h"
#include "audio/PlaybackCheck.h"
#include "device/Verification.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Hears the chip play each row back through an input and judges it against the row's clip: the
// listener a Verification tells of each row. The judging runs on a thread of its own, so the next row
// plays meanwhile.
namespace sonabrik {

class PlaybackJudge : public QObject, public PlaybackListener {
  Q_OBJECT

 public:
  // The clip a row stands for; empty for a row that is not there.
  using ClipOf = std::function<QString(int row)>;

  // What the line input hears lags what the chip plays by its own latency and, on a simulated board,
  // its output's; the row's sound is looked for this long after the board's answer until a row of the
  // run has matched. From then on the longest lag a match was found at bounds that latency (it also
  // holds the line and the silence before the clip): the tail is that lag, the stretch the check looks
  // past a clip's end, and some jitter, within these bounds.
  static constexpr std::chrono::milliseconds kTail{600};
  static constexpr std::chrono::milliseconds kShortestTail{250};
  static constexpr std::chrono::milliseconds kTailBeyondLag{150};
  // The clip's first sample is looked for this long after the play command went out: the line, the
  // board's power-up of the chip and both latencies.
  static constexpr double kLatestLead = 0.9;
  // An input that stops delivering is given this long before a row is judged on what came.
  static constexpr std::chrono::milliseconds kInputLimit{3000};
  static constexpr int kInputRate = 48000;

  PlaybackJudge(AudioInput& input, ClipOf clipOf, QObject* parent = nullptr);
  ~PlaybackJudge() override;

  // Starts listening on `device` ("" for the system's default) for a run. False when it cannot.
  bool Open(const QString& device);
  // True once the input delivers: a row begun before that would be judged on a capture with a hole.
  bool Hearing() const;
  // Stops listening; rows still being judged are judged on what was heard.
  void Close();
  // Rows handed in so far are no longer wanted: their judgement is dropped.
  void ForgetRows();

  bool BeginRow(int row) override;
  void EndRow(int row) override;
  void CancelRow() override;

  // Rows handed in and not yet judged.
  int Pending() const { return pending_; }

 signals:
  void Judged(int row, std::shared_ptr<const sonabrik::PlaybackComparison> comparison);
  // `row` could not be judged: `why` says what the user can do about it.
  void NotJudged(int row, const QString& why);

 private:
  struct Row {
    int generation = 0;
    int row = 0;
    QString clip;
    AudioInput::Clock::time_point from, until;
  };
  std::chrono::milliseconds Tail() const;
  void WaitForSound(const Row& row, AudioInput::Clock::time_point givenUp);
  void Judge(const Row& row);

  AudioInput& input_;
  ClipOf clipOf_;
  std::optional<Row> current_;
  int pending_ = 0;
  int generation_ = 0;
  std::optional<std::chrono::milliseconds> longestLag_;  // of the rows of this run that matched
  AudioInput::Clock::time_point openedAt_;
  QThreadPool pool_;  // one thread: rows are judged in turn, and all before the judge goes
};

}  // namespace sonabrik
