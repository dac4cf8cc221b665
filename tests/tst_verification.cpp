// The table played back row by row: what goes on the wire, what the listener is told and when the run
// ends, on a line the test answers for and a clock it steps.

#include "ScriptedLine.h"
#include "SteppedClock.h"
#include "device/BoardSession.h"
#include "device/Download.h"
#include "device/Verification.h"
#include "time/Alarm.h"

#include <QTest>

#include <memory>

using namespace sonabrik;
using namespace std::chrono_literals;

namespace {

class HeldAlarm final : public Alarm {
 public:
  void Set(std::optional<TimeSource::time_point> at, std::function<void()> ring) override {
    at_ = at;
    ring_ = std::move(ring);
  }
  // Rings once the clock has passed the time set.
  void RingIfDue(const TimeSource& clock) {
    if (at_ && clock.Now() >= *at_) ring_();
  }

 private:
  std::optional<TimeSource::time_point> at_;
  std::function<void()> ring_;
};

class Listener final : public PlaybackListener {
 public:
  bool BeginRow(int row) override {
    log += QStringLiteral("B%1 ").arg(row);
    return hears;
  }
  void EndRow(int row) override { log += QStringLiteral("E%1 ").arg(row); }
  void CancelRow() override { log += QStringLiteral("X "); }

  bool hears = true;
  QString log;
};

QString EventText(Verification::Event event) {
  switch (event) {
    case Verification::Event::Finished:
      return QStringLiteral("finished");
    case Verification::Event::CannotPlayBack:
      return QStringLiteral("cannot play back");
    case Verification::Event::CannotListen:
      return QStringLiteral("cannot listen");
    case Verification::Event::Failed:
      return QStringLiteral("failed");
    case Verification::Event::Ended:
      return QStringLiteral("ended");
  }
  return {};
}

}  // namespace

class TestVerification : public QObject {
  Q_OBJECT

 private slots:
  void wireAndListener_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QString>("events");
    // Steps: a number is the board's reply, "late" steps the clock past the answer's limit and "soon"
    // past that of one row, "stop" is the user's Stop, "deaf" makes the listener refuse, "again" starts
    // the run anew. Two rows: 16..20 and 21..40. A board not heard to play back yet is first asked for
    // row 16 alone, unheard; a run that got to its end gives the chip back with "C".
    QTest::newRow("every row played")
        << "3004 3004 3004" << QByteArray("P00160016 P00160020 P00210040 C ") << "B0 E0 B1 E1 "
        << "finished";
    QTest::newRow("a board that ignores P") << "soon" << QByteArray("P00160016 C ") << ""
                                            << "cannot play back";
    QTest::newRow("a board that refuses P") << "3006" << QByteArray("P00160016 ") << ""
                                            << "cannot play back";
    QTest::newRow("gave up at the first row") << "3004 3006" << QByteArray("P00160016 P00160020 ") << "B0 X "
                                              << "failed";
    QTest::newRow("gave up at the second row")
        << "3004 3004 3006" << QByteArray("P00160016 P00160020 P00210040 ") << "B0 E0 B1 X "
        << "failed";
    QTest::newRow("silent at the second row")
        << "3004 3004 late" << QByteArray("P00160016 P00160020 P00210040 C ") << "B0 E0 B1 X "
        << "failed";
    QTest::newRow("an address for an answer")
        << "3004 3004 40" << QByteArray("P00160016 P00160020 P00210040 C ") << "B0 E0 B1 X "
        << "failed";
    // Once heard to play back, the board is not asked again.
    QTest::newRow("a second run") << "3004 3004 3004 3006 again 3004"
                                  << QByteArray("P00160016 P00160020 P00210040 C P00160020 P00210040 ")
                                  << "B0 E0 B1 E1 B0 E0 B1 "
                                  << "finished";
    // The refusal that answers a stopped "P" is no news; the "C" is the stop's own.
    QTest::newRow("stopped") << "3004 stop 3006 3006" << QByteArray("P00160016 P00160020 C ") << "B0 X "
                             << "ended";
    QTest::newRow("stopped while asked") << "stop 3006 3006" << QByteArray("P00160016 C ") << ""
                                         << "ended";
    QTest::newRow("nothing listens") << "deaf 3004" << QByteArray("P00160016 C ") << "B0 "
                                     << "cannot listen";
    // A late "P" answer after a stop is no answer to the download started next.
    QTest::newRow("a download after a stop")
        << "3004 stop 3004 3006 download 3002" << QByteArray("P00160016 P00160020 C E R ") << "B0 X "
        << "ended";
  }
  void wireAndListener() {
    QFETCH(QString, steps);
    QFETCH(QByteArray, wire);
    QFETCH(QString, heard);
    QFETCH(QString, events);

    SteppedClock clock;
    HeldAlarm alarm;
    ScriptedLine line(" ");
    Listener listener;
    BoardSession board(line, clock, alarm);
    Verification verification(board, listener);
    QStringList happened;
    connect(&verification, &Verification::Happened, this,
            [&happened](Verification::Event event) { happened << EventText(event); });
    QVERIFY(board.Open(QStringLiteral("port")));
    line.replies.enqueue("3224");  // the board announces itself
    board.ReadReplies();

    struct OneRow final : DownloadRows {
      int RowCount() const override { return 1; }
      QString FileName(int) const override { return QStringLiteral("a.wav"); }
    } rows;
    struct Silent final : ClipPlayer {
      bool PlayClip(const QString&) override { return true; }
      void StopClip() override {}
      void WakeOutput() override {}
    } player;
    Download download(board, rows, player);

    const QStringList list = steps.split(' ');
    if (list.contains("deaf")) listener.hears = false;
    verification.Start({{0, 16, 20}, {1, 21, 40}});
    for (const QString& step : list) {
      if (step == "soon") {
        clock.Step(Verification::AnswerLimit(16, 16) + 1ms);
        alarm.RingIfDue(clock);
      } else if (step == "late") {
        clock.Step(Verification::AnswerLimit(21, 40) + 1ms);
        alarm.RingIfDue(clock);
      } else if (step == "stop") {
        verification.Stop();
      } else if (step == "download") {
        download.Start();
      } else if (step == "again") {
        verification.Start({{0, 16, 20}, {1, 21, 40}});
      } else if (step != "deaf") {
        line.replies.enqueue(step.toLatin1());
        board.ReadReplies();
      }
    }
    QCOMPARE(line.wire, wire);
    QCOMPARE(listener.log, heard);
    QCOMPARE(happened.join(", "), events);
  }

  // A board that knows "P" answers once the rows are played, so the wait follows the rows' length, with
  // room for a slow chip; the one row that asks whether it plays back at all is answered within a second
  // and a bit.
  void answerLimitFollowsTheRows() {
    QCOMPARE(Verification::AnswerLimit(16, 16), 1156ms);
    QCOMPARE(Verification::AnswerLimit(16, 95), 13500ms);
  }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "tst_verification.moc"
