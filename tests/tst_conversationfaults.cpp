// What the conversation fuzzer (tests/fuzz/fuzz_conversation.cpp) found, each in its fewest steps: the
// session and the download on a line the test speaks for, reply by reply, on time that stands still.

#include "ScriptedLine.h"
#include "device/BoardSession.h"
#include "device/Download.h"
#include "protocol/Protocol.h"
#include "time/Alarm.h"
#include "time/TimeSource.h"

#include <QTest>

#include <array>
#include <memory>

using namespace sonabrik;

namespace {

class StillClock final : public TimeSource {
 public:
  time_point Now() const override { return time_point(std::chrono::hours(1)); }
};

// No limit runs out here.
class SilentAlarm final : public Alarm {
 public:
  void Set(std::optional<TimeSource::time_point>, std::function<void()>) override {}
};

class Rows final : public DownloadRows {
 public:
  int RowCount() const override { return 1; }
  QString FileName(int) const override { return QStringLiteral("clip0.wav"); }
};

class Player final : public ClipPlayer {
 public:
  bool PlayClip(const QString&) override { return true; }
  void StopClip() override {}
  void WakeOutput() override {}
};

}  // namespace

class TestConversationFaults : public QObject {
  Q_OBJECT

 private:
  StillClock clock_;
  SilentAlarm alarm_;
  std::unique_ptr<ScriptedLine> line_;
  Rows rows_;
  Player player_;
  std::unique_ptr<BoardSession> board_;
  std::unique_ptr<Download> download_;
  int boxes_ = 0;
  QList<std::array<int, 3>> recorded_;  // row, start, end

  void Reply(const QByteArray& reply) {
    line_->replies.enqueue(reply);
    board_->ReadReplies();
  }

 private slots:
  void init() {
    boxes_ = 0;
    recorded_.clear();
    line_ = std::make_unique<ScriptedLine>();
    board_ = std::make_unique<BoardSession>(*line_, clock_, alarm_);
    download_ = std::make_unique<Download>(*board_, rows_, player_);
    connect(board_.get(), &BoardSession::WrongAnswer, this, [this] { ++boxes_; });
    connect(download_.get(), &Download::RowRecorded, this, [this](int row, int start, int end) {
      recorded_.append({row, start, end});
    });
    QVERIFY(board_->Open(QStringLiteral("port")));
    // The board announces itself, as our firmware does once started: commands go out from here on.
    Reply("3224");
  }
  void cleanup() {
    download_.reset();
    board_.reset();
    line_.reset();
  }

  // Another port is chosen while the chip erases: the board hears "C" before the port goes, as it does
  // when nothing is on its way, although the "E" is still owed.
  void closingWhileCommandOnItsWayTellsBoard() {
    download_->Start();
    QCOMPARE(line_->wire, QByteArray("E"));
    board_->Close();
    QCOMPARE(line_->wire, QByteArray("EC"));
  }

  // Detect pressed while a download step is on its way, and the board answers that step wrongly: the
  // "D" goes out next and is still owed, and the fault's "C" waits for its answer: one command on its
  // way at a time.
  void wrongAnswerSendsOneCommandAtATime() {
    download_->Start();
    board_->Send(CMD_DETECT);
    QCOMPARE(line_->wire, QByteArray("E"));
    Reply("3003");
    QCOMPARE(boxes_, 1);
    QVERIFY(!download_->Running());
    // One command on its way: the Detect first, the fault's "C" once it is answered.
    QCOMPARE(line_->wire, QByteArray("ED"));
    Reply("3224");
    QCOMPARE(line_->wire, QByteArray("EDC"));
  }
};

QTEST_GUILESS_MAIN(TestConversationFaults)
#include "tst_conversationfaults.moc"
