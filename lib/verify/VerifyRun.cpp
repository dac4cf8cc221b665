#include "verify/VerifyRun.h"

#include "device/BoardSession.h"

#include <QTimer>

#include <algorithm>

namespace sonabrik {
namespace {

// An input that has not delivered by then will not: the run ends before the board plays anything.
constexpr std::chrono::milliseconds kInputStartLimit{3000};

}  // namespace

VerifyRun::VerifyRun(BoardSession& board, AudioInput& input, PlaybackJudge::ClipOf clipOf, QObject* parent)
    : QObject(parent), judge_(input, std::move(clipOf)), verification_(board, judge_) {
  connect(&verification_, &Verification::Happened, this, &VerifyRun::VerificationHappened);
  connect(&verification_, &Verification::RowPlayed, this, &VerifyRun::RowPlayed);
  connect(&judge_, &PlaybackJudge::Judged, this,
          [this](int row, std::shared_ptr<const PlaybackComparison> comparison) {
            if (comparison->verdict == PlaybackVerdict::Ok)
              ++verified_;
            else
              failures_.append({row, PlaybackVerdictText(comparison->verdict)});
            emit RowJudged(row, comparison);
            EndWhenJudged();
          });
  connect(&judge_, &PlaybackJudge::NotJudged, this, [this](int row, const QString& why) {
    failures_.append({row, QStringLiteral("not heard")});
    emit RowNotJudged(row, why);
    EndWhenJudged();
  });
}

void VerifyRun::Start(const QList<PlaybackRow>& rows, const QString& inputDevice) {
  if (verification_.Running()) verification_.Stop();
  judge_.ForgetRows();
  failures_.clear();
  verified_ = 0;
  outcome_.reset();
  rows_ = rows;
  device_ = inputDevice;
  running_ = true;
  if (!judge_.Open(inputDevice)) return Finish(Outcome::CannotListen);
  AwaitInput(++run_, AudioInput::Clock::now() + kInputStartLimit);
}

// The board plays the first row only once the input hears: its start would be lost otherwise.
void VerifyRun::AwaitInput(int run, AudioInput::Clock::time_point givenUp) {
  if (run != run_ || !running_) return;
  if (judge_.Hearing()) return verification_.Start(rows_);
  if (AudioInput::Clock::now() >= givenUp) return Finish(Outcome::CannotListen);
  QTimer::singleShot(10, this, [this, run, givenUp] { AwaitInput(run, givenUp); });
}

void VerifyRun::Stop(bool quiet) {
  if (!running_) return;
  if (verification_.Running())
    verification_.Stop(quiet);  // its Ended finishes the run
  else
    Finish(Outcome::Stopped);
}

void VerifyRun::VerificationHappened(Verification::Event event) {
  switch (event) {
    case Verification::Event::Finished:
      outcome_ = Outcome::Verified;
      return EndWhenJudged();
    case Verification::Event::CannotPlayBack:
      return Finish(Outcome::CannotPlayBack);
    case Verification::Event::CannotListen:
      return Finish(Outcome::CannotListen);
    case Verification::Event::Failed:
      outcome_ = Outcome::BoardFailed;
      return EndWhenJudged();
    case Verification::Event::Ended:
      return Finish(Outcome::Stopped);
  }
}

void VerifyRun::EndWhenJudged() {
  if (!running_ || !outcome_ || judge_.Pending() > 0) return;
  Finish(*outcome_ == Outcome::Verified && !failures_.isEmpty() ? Outcome::Failed : *outcome_);
}

void VerifyRun::Finish(Outcome outcome) {
  running_ = false;
  ++run_;
  judge_.ForgetRows();
  judge_.Close();
  emit Ended(outcome);
}

int VerifyRun::NumberOf(int row) const {
  for (const PlaybackRow& played : rows_)
    if (played.row == row) return played.number;
  return 0;
}

QString VerifyRun::Summary(Outcome outcome) const {
  switch (outcome) {
    case Outcome::Verified:
      return QStringLiteral("%1 of %2 tracks verified").arg(verified_).arg(rows_.size());
    case Outcome::Failed:
      return QStringLiteral("Verification failed: ") + FailedRows().join(QStringLiteral(", "));
    case Outcome::BoardFailed:
      return QStringLiteral("Verification failed: ") + Shortfall(outcome);
    case Outcome::CannotPlayBack:
    case Outcome::CannotListen: {
      QString why = Shortfall(outcome);
      why[0] = why[0].toUpper();
      return why + QStringLiteral(": not verified");
    }
    case Outcome::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

QStringList VerifyRun::FailedRows() const {
  QList<Failure> failures = failures_;
  std::sort(failures.begin(), failures.end(),
            [](const Failure& a, const Failure& b) { return a.row < b.row; });
  QStringList parts;
  for (const Failure& failure : failures)
    parts << QStringLiteral("track %1 %2").arg(NumberOf(failure.row)).arg(failure.what);
  return parts;
}

QString VerifyRun::Shortfall(Outcome outcome) const {
  switch (outcome) {
    case Outcome::CannotPlayBack:
      return QStringLiteral("this board cannot play messages back");
    case Outcome::CannotListen:
      return device_.isEmpty() ? QStringLiteral("the system's default sound input cannot be opened")
                               : QStringLiteral("the sound input \"%1\" cannot be opened").arg(device_);
    case Outcome::BoardFailed:
      return QStringLiteral("the board stopped playing back at track %1")
          .arg(verification_.Played() < rows_.size() ? rows_[verification_.Played()].number : rows_.size());
    case Outcome::Stopped:
      return QStringLiteral("stopped");
    case Outcome::Verified:
    case Outcome::Failed:
      break;
  }
  return {};
}

}  // namespace sonabrik
