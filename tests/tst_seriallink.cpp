// The link on a real serial port, a pseudo-terminal with the MCU simulator at the other end: replies as
// the window gets them, one per RxData, while the UI thread is busy or not.

#include "McuSim.h"
#include "SteppedClock.h"

#include "device/ReplyFramer.h"
#include "device/SerialLink.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>

using namespace sonabrik;

namespace {

// Long enough for bytes to be read and the line's silence to end a reply, many times over.
constexpr int kSettleMs = 200;
// What a handler records when the read failed.
const QByteArray kFailed = "<read failed>";

// The bytes the sim got, in order, as its log shows them.
QByteArray CommandsIn(const QString& log) {
  static const QRegularExpression in(QStringLiteral(" in  \"([^\"]*)\""));
  QByteArray bytes;
  for (const QRegularExpressionMatch& match : in.globalMatch(log)) bytes += match.captured(1).toLatin1();
  return bytes;
}

}  // namespace

class TestSerialLink : public QObject {
  Q_OBJECT

 private:
  McuSim sim_;
  SteppedClock clock_;  // outlives every link_
  std::unique_ptr<SerialLink> link_;
  QByteArrayList replies_;
  int running_ = 0;  // handlers running now
  int mostRunning_ = 0;
  std::function<void()> whileHandling_;

  // Takes one reply per RxData, as the window does; a failed read closes the port from the handler.
  void Handle() {
    mostRunning_ = std::max(mostRunning_, ++running_);
    QVERIFY(link_->WaitingData());
    const std::optional<QByteArray> reply = link_->Read();
    replies_ << reply.value_or(kFailed);
    if (!reply) link_->SetActive(false);
    if (whileHandling_) std::exchange(whileHandling_, {})();
    --running_;
  }

  bool Open(const QStringList& simArgs = {}) {
    if (!sim_.Start(simArgs, McuSim::LinkPath())) return false;
    link_->SetDevice(sim_.Link());
    return link_->SetActive(true);
  }

 private slots:
  void init() {
    link_ = std::make_unique<SerialLink>();
    connect(link_.get(), &SerialLink::RxData, this, &TestSerialLink::Handle);
    replies_.clear();
    running_ = mostRunning_ = 0;
    whileHandling_ = {};
  }
  // The link goes with its port open, as it does when the window closes.
  void cleanup() {
    link_.reset();
    sim_.Stop();
  }

  // The pieces arrive while the UI thread is blocked for 200 ms, from `busyFromMs` after they were
  // asked for: from the start ("around") or between the first piece and the next.
  void framingWhileBusy_data() {
    QTest::addColumn<McuSim::Pieces>("pieces");
    QTest::addColumn<int>("busyFromMs");
    QTest::addColumn<QByteArrayList>("expected");
    const struct {
      const char* first;
      const char* second;
      const char* reply;
    } splits[] = {{"1", "60", "160"}, {"19", "35", "1935"}, {"00", "16", "0016"}, {"30", "03", "3003"}};
    for (const auto& split : splits) {
      const McuSim::Pieces pieces{{50, split.first}, {8, split.second}};
      QTest::addRow("%s|%s around", split.first, split.second) << pieces << 0 << QByteArrayList{split.reply};
      QTest::addRow("%s|%s between", split.first, split.second)
          << pieces << 54 << QByteArrayList{split.reply};
    }
    QTest::newRow("16 . 20 around") << McuSim::Pieces{{50, "16"}, {40, "20"}} << 0
                                    << QByteArrayList{"16", "20"};
    QTest::newRow("16 . 20 between") << McuSim::Pieces{{50, "16"}, {40, "20"}} << 60
                                     << QByteArrayList{"16", "20"};
  }
  void framingWhileBusy() {
    QFETCH(McuSim::Pieces, pieces);
    QFETCH(int, busyFromMs);
    QFETCH(QByteArrayList, expected);
    QVERIFY(Open());
    QVERIFY(sim_.Later(pieces));
    if (busyFromMs > 0) QTest::qWait(busyFromMs);
    QThread::msleep(200);
    QTRY_COMPARE(replies_, expected);
    QTest::qWait(kSettleMs);
    QCOMPARE(replies_, expected);
  }

  // The line's silence on a clock the test steps: "30" and "02" make one reply unless the line was
  // silent for kReplyGap between them, to the millisecond. The port reads the time once when bytes
  // arrive and once each time it looks at the silence, which tells the test when it has done either.
  void silenceEndsReply_data() {
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<QByteArrayList>("expected");
    const int gap = static_cast<int>(kReplyGap.count());
    QTest::newRow("no silence") << 0 << QByteArrayList{"3002"};
    QTest::newRow("a millisecond short") << gap - 1 << QByteArrayList{"3002"};
    QTest::newRow("the whole gap") << gap << QByteArrayList{"30", "02"};
  }
  void silenceEndsReply() {
    QFETCH(int, silenceMs);
    QFETCH(QByteArrayList, expected);
    link_ = std::make_unique<SerialLink>(clock_);
    connect(link_.get(), &SerialLink::RxData, this, &TestSerialLink::Handle);
    QVERIFY(Open());
    // Nothing is held, so the next reading of the time stamps "30".
    int reads = clock_.Reads();
    QVERIFY(sim_.Send("30"));
    QTRY_VERIFY(clock_.Reads() > reads);
    clock_.Step(std::chrono::milliseconds(silenceMs));
    // The port has looked at the silence as it stands now before "02" comes.
    QTRY_VERIFY(clock_.ReadSinceStep());
    reads = clock_.Reads();
    QVERIFY(sim_.Send("02"));
    if (expected.size() > 1) {
      // "30" went out, so nothing was held: the next reading of the time stamps "02", which then ends
      // with the line's silence.
      QTRY_VERIFY(clock_.Reads() > reads);
      clock_.Step(kReplyGap);
    }
    QTRY_COMPARE(replies_, expected);
    QTest::qWait(kSettleMs);
    QCOMPARE(replies_, expected);
  }

  // Codes of every kind, whole or in pieces, several in one write, malformed ones: each comes out once,
  // in the order sent.
  void order() {
    QVERIFY(Open());
    QVERIFY(sim_.Later({{0, "16"},
                        {30, "30023003"},
                        {0, "19"},
                        {5, "35"},
                        {30, "0016"},
                        {30, "300316"},
                        {30, "3224\r\n"},
                        {30, "x"},
                        {30, "3007"}}));
    const QByteArrayList expected{"16", "3002", "3003", "1935", "0016", "3003",
                                  "16", "3224", "\r\n", "x",    "3007"};
    QTRY_COMPARE(replies_, expected);
    QTest::qWait(kSettleMs);
    QCOMPARE(replies_, expected);
    QCOMPARE(mostRunning_, 1);
  }

  // A handler that shows a box runs the event loop: nothing more is handed over until it returns, and
  // what came meanwhile follows in order, one reply per RxData.
  void oneAtATime() {
    QVERIFY(Open());
    QByteArrayList underFirst{"-"};
    whileHandling_ = [&] {
      QVERIFY(sim_.Later({{0, "3002"}, {30, "16"}, {30, "1a"}, {30, "3003"}}));
      QTest::qWait(kSettleMs);
      QVERIFY(link_->WaitingData());
      underFirst = replies_;
    };
    QVERIFY(sim_.Send("3128"));
    const QByteArrayList expected{"3128", "3002", "16", "1a", "3003"};
    QTRY_COMPARE(replies_, expected);
    QCOMPARE(underFirst, QByteArrayList{"3128"});
    QCOMPARE(mostRunning_, 1);
    QVERIFY(!link_->WaitingData());
  }

  // Commands leave at once and in order, also when the UI thread is busy right after writing them.
  void writesWhileBusy() {
    QVERIFY(Open({"--silent", "DX"}));
    link_->Write("D");
    link_->Write("X");
    QThread::msleep(kSettleMs);
    QCOMPARE(CommandsIn(sim_.Log()), QByteArray("DX"));
  }

  // Closing forgets the replies not read, and opening again discards what the board sent meanwhile.
  void closeForgets() {
    disconnect(link_.get(), &SerialLink::RxData, this, nullptr);
    QVERIFY(Open());
    QVERIFY(sim_.Send("3003"));
    QTRY_VERIFY(link_->WaitingData());
    QVERIFY(link_->SetActive(false));
    QVERIFY(!link_->WaitingData());
    QVERIFY(!link_->Read());
    link_->Write("D");
    QVERIFY(sim_.Send("3002"));
    QTest::qWait(kSettleMs);
    QVERIFY(link_->SetActive(true));
    connect(link_.get(), &SerialLink::RxData, this, &TestSerialLink::Handle);
    QVERIFY(sim_.Send("16"));
    QTRY_COMPARE(replies_, QByteArrayList{"16"});
    QTest::qWait(kSettleMs);
    QCOMPARE(replies_, QByteArrayList{"16"});
    QCOMPARE(CommandsIn(sim_.Log()), QByteArray());
  }

  // The board hangs up (the terminal then drops what it had not passed on, so the replies are read
  // first): one failed read, whose handler closes the port without waiting on the reader.
  void hangUp() {
    QVERIFY(Open());
    QVERIFY(sim_.Send("3002"));
    QVERIFY(sim_.Send("16"));
    QTRY_COMPARE(replies_, (QByteArrayList{"3002", "16"}));
    QVERIFY(sim_.HangUp());
    QTRY_COMPARE(replies_, (QByteArrayList{"3002", "16", kFailed}));
    QVERIFY(!link_->Active());
    QTest::qWait(kSettleMs);
    QCOMPARE(replies_.size(), 3);
    QCOMPARE(mostRunning_, 1);
  }

  void openFails() {
    link_->SetDevice(QStringLiteral("/nonexistent/ttySonabrik"));
    QVERIFY(!link_->SetActive(true));
    QVERIFY(!link_->Active());
    QVERIFY(!link_->ErrorText().isEmpty());
    QVERIFY(!link_->WaitingData());
  }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"
