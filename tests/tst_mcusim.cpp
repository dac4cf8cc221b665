// tools/mcu-sim through a real serial port on its pseudo-terminal, the way the program will talk to it:
// the answers, the faults its options put on the line, a chip filling up, a play-back it does not know,
// and a hang-up.

#include "CommandAnswers.h"
#include "McuSim.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr int kTimeoutMs = 10000;

// Reads until `count` bytes have come, the port fails or the timeout passes.
QByteArray Read(QSerialPort& port, int count) {
  QByteArray got = port.readAll();
  const QDeadlineTimer deadline(kTimeoutMs);
  while (got.size() < count && !deadline.hasExpired() && port.error() == QSerialPort::NoError) {
    if (port.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) got += port.readAll();
  }
  return got;
}

// Writes the sim made to the line, as its log shows them.
int Writes(const QString& log) {
  return static_cast<int>(log.count(
      QRegularExpression(QStringLiteral("^ *\\d+\\.\\d{6} out \""), QRegularExpression::MultilineOption)));
}

}  // namespace

class TestMcuSim : public QObject {
  Q_OBJECT

 private:
  // Starts a sim with `args` and opens the PC side on it, 9600 8N1.
  bool Connect(const QStringList& args) {
    // In a directory of our own: the port's lock file is named after the whole path, so no other test's
    // port can hold it.
    const QString link = dir_.filePath(QStringLiteral("ttySIM0"));
    if (!sim_.Start(args, link)) return false;
    port_.setPortName(link);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    return port_.open(QIODevice::ReadWrite);
  }

  QTemporaryDir dir_;
  McuSim sim_;
  QSerialPort port_;

 private slots:
  void cleanup() {
    port_.close();
    sim_.Stop();
  }

  void answers_data() { fixtures::CommandAnswers(); }

  void answers() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, replies);
    const QByteArray answer = replies.join(QString()).toLatin1();
    QVERIFY(Connect(args));
    port_.write(commands);
    QCOMPARE(Read(port_, answer.size()), answer);
    const QString stamp = QStringLiteral("^ *\\d+\\.\\d{6} ");
    const auto option = QRegularExpression::MultilineOption;
    // Bytes that are no letter show escaped; the last one written is a command.
    const QString last = QRegularExpression::escape(QString::fromLatin1(commands.right(1)));
    QTRY_VERIFY(sim_.Log().contains(QRegularExpression(stamp + "in  \"[^\n]*" + last + "\"$", option)));
    QTRY_VERIFY(sim_.Log().contains(QRegularExpression(stamp + "out \"" + answer + "\"$", option)));
  }

  // The log read back on the test's own clock: each byte stamped between the moments the test sent and
  // received it, with the chip's event in between.
  void logOnTheTestsClock() {
    QVERIFY(Connect({}));
    const auto sent = std::chrono::steady_clock::now();
    port_.write("R");
    QCOMPARE(Read(port_, 4), QByteArray("3003"));
    const auto received = std::chrono::steady_clock::now();
    QTRY_COMPARE(sim_.Wire(McuSim::Entry::Kind::Out), QByteArray("3003"));
    QCOMPARE(sim_.Wire(McuSim::Entry::Kind::In), QByteArray("R"));
    std::optional<std::chrono::steady_clock::time_point> in, out, started;
    for (const McuSim::Entry& entry : sim_.Entries()) {
      if (entry.kind == McuSim::Entry::Kind::In) in = entry.at;
      if (entry.kind == McuSim::Entry::Kind::Out) out = entry.at;
      if (entry.bytes == "recording started at row 16") started = entry.at;
    }
    QVERIFY(in && out && started);
    QVERIFY(sent <= *in);
    QVERIFY(*in <= *started);
    QVERIFY(*started <= *out);
    QVERIFY(*out <= received);
  }

  // S right after R: the recording used no row or the one it began.
  void stopRightAfterRecord() {
    QVERIFY(Connect({}));
    port_.write("E");
    QCOMPARE(Read(port_, 4), QByteArray("3002"));
    port_.write("RS");
    const QByteArray got = Read(port_, 6);
    QCOMPARE(got.left(4), QByteArray("3003"));
    const int row = got.mid(4).toInt();
    QVERIFY2(row == 16 || row == 17, got.constData());
  }

  void framing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("writes");
    // S while nothing records answers the next free row, 16 on a new chip.
    QTest::newRow("pad") << QStringList{"--pad", "4"} << QByteArray("S") << QByteArray("0016") << 1;
    QTest::newRow("crlf") << QStringList{"--crlf"} << QByteArray("D") << QByteArray("3224\r\n") << 1;
    QTest::newRow("split") << QStringList{"--split", "20"} << QByteArray("D") << QByteArray("3224") << 4;
    QTest::newRow("garbage") << QStringList{"--garbage", "D"} << QByteArray("D") << QByteArray("3a!") << 1;
    QTest::newRow("silent") << QStringList{"--silent", "D"} << QByteArray("DE") << QByteArray("3002") << 1;
  }

  void framing() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, answer);
    QFETCH(int, writes);
    QVERIFY(Connect(args));
    port_.write(commands);
    QCOMPARE(Read(port_, answer.size()), answer);
    QTRY_COMPARE(Writes(sim_.Log()), writes);
  }

  // A recording that reaches past the last row stops on its own, and the full chip takes no more.
  void fillsUp() {
    QVERIFY(Connect({"--capacity", "0.5"}));  // rows 16 to 19
    port_.write("R");
    QCOMPARE(Read(port_, 4), QByteArray("3003"));
    QCOMPARE(Read(port_, 4), QByteArray("3007"));
    port_.write("SR");
    QCOMPARE(Read(port_, 6), QByteArray("203007"));
  }

  // mcu-sim is a board that cannot play messages back: "P" and the rows behind it get no answer, change
  // nothing, and the next command is answered as ever.
  void ignoresPlay() {
    QVERIFY(Connect({}));
    port_.write("P00160020S");
    QCOMPARE(Read(port_, 2), QByteArray("16"));
    QTRY_COMPARE(McuSim::SentLetters(sim_.Log()), QStringLiteral("P00160020S"));
    QCOMPARE(sim_.Log().count("ignored"), 9);
    QCOMPARE(Writes(sim_.Log()), 1);
  }

  void controlLines() {
    QVERIFY(Connect({}));
    QVERIFY(sim_.Send("12\r\n\\ x"));
    QCOMPARE(Read(port_, 7), QByteArray("12\r\n\\ x"));
    QVERIFY(sim_.Split(10, "3007"));
    QCOMPARE(Read(port_, 4), QByteArray("3007"));
    QCOMPARE(Writes(sim_.Log()), 1 + 4);
    QVERIFY(sim_.Set("pad", "6"));
    QVERIFY(!sim_.Set("pad", "wide"));
    port_.write("S");
    QCOMPARE(Read(port_, 6), QByteArray("000016"));
    QVERIFY(sim_.Later({{30, "16"}, {40, "\r\n"}}));
    QCOMPARE(Read(port_, 4), QByteArray("16\r\n"));
    QVERIFY(!sim_.Later({}));
    QVERIFY(!sim_.Later({{-1, "16"}}));
  }

  void hangUp_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("control line") << QStringList{};
    QTest::newRow("on a command") << QStringList{"--hangup", "D"};
  }

  void hangUp() {
    QFETCH(QStringList, args);
    QVERIFY(Connect(args));
    if (args.isEmpty())
      QVERIFY(sim_.HangUp());
    else
      port_.write("D");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo(sim_.Link()).isSymLink(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(port_.error() != QSerialPort::NoError, kTimeoutMs);
  }
};

QTEST_GUILESS_MAIN(TestMcuSim)
#include "tst_mcusim.moc"
