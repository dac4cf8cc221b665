// The download from the terminal, end to end: the installed program's `download` command with no
// display, the real sound output on the private sound server, and a simulated board on a pseudo-terminal.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "ChildProcess.h"
#include "McuSim.h"

#include "protocol/Protocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using fixtures::ChildProcess;

namespace {

constexpr int kRate = 44100;

QString Sent(const QString& log) {
  return McuSim::SentLetters(log);
}

QString Hex(int address) {
  return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

}  // namespace

class TestTerminal : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  ChildProcess program_;

  QString Clip(const QString& name, double seconds) {
    const QString path = dir_.filePath(name);
    return fixtures::WriteSquareWav(path, static_cast<std::int64_t>(seconds * kRate)) ? path : QString();
  }
  QString ErrorFile() const { return dir_.filePath(QStringLiteral("stderr.txt")); }
  QString Errors() const {
    QFile file(ErrorFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
  }
  // The program with no display at all; its standard error kept for the test.
  bool Start(const QStringList& arguments) {
    QStringList shell{
        QStringLiteral("-c"),
        QStringLiteral("exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" \"$@\" 2>\"") +
            ErrorFile() + QLatin1Char('"'),
        QStringLiteral(SONABRIK_PROGRAM), QStringLiteral("download")};
    shell << arguments;
    return program_.Start(QStringLiteral("/bin/sh"), shell, {.output = true, .endWithParent = true});
  }
  QStringList OutputLines(int timeoutMs) {
    QStringList lines;
    for (QByteArray line = program_.ReadLine(timeoutMs); !line.isEmpty(); line = program_.ReadLine(500))
      lines << QString::fromLocal8Bit(line);
    return lines;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }
  void cleanup() { program_.Stop(); }

  // Our firmware in board-sim records each clip; the table on stdout is the board's own addresses, and
  // the program says it is done with exit 0. The board restarts as the port opens: the program waits
  // for it to announce itself, and says so.
  void downloadsWhole() {
    SONABRIK_REQUIRE_FIRMWARE();
    BoardSim board;
    QVERIFY(board.Start({}, McuSim::LinkPath("board"), BoardSim::Opening::Resets));
    QVERIFY(Start({"--port", board.Link(), Clip("one.wav", 0.6), Clip("two.wav", 0.3)}));
    const QStringList table = OutputLines(30000);
    QVERIFY(program_.Wait(10000));
    QCOMPARE(program_.ExitCode(), 0);
    QVERIFY2(Errors().contains(QStringLiteral("Tracks downloaded!")), qPrintable(Errors()));
    QVERIFY2(Errors().startsWith(QStringLiteral("Waiting for the board on ") + board.Link()),
             qPrintable(Errors()));
    QCOMPARE(Sent(board.Log()), QStringLiteral("DERSRSX"));
    QVERIFY(!board.Log().contains(QStringLiteral("taken by the bootloader")));
    // The row addresses the board sent, in order: each is where the next row begins.
    QList<int> next;
    for (const McuSim::Entry& entry : board.Entries()) {
      bool number = false;
      const int code = entry.bytes.toInt(&number);
      if (entry.kind == McuSim::Entry::Kind::Out && number && code >= FIRST_MESSAGE_ROW &&
          code <= LAST_NEXT_ROW)
        next << code;
    }
    QCOMPARE(next.size(), 2);
    QCOMPARE(table, (QStringList{Hex(FIRST_MESSAGE_ROW) + '\t' + Hex(next[0] - 1),
                                 Hex(next[0]) + '\t' + Hex(next[1] - 1)}));
  }

  // Ctrl+C mid-clip stops the download: "C" to the board, whose answer ends the program, exit 130 and no
  // table.
  void ctrlC() {
    McuSim sim;
    QVERIFY(sim.Start(McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(Start({"--port", sim.Link(), Clip("long.wav", 3.0)}));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim.Log()), QStringLiteral("DER"), 10000);
    QTest::qWait(300);
    program_.Signal(SIGINT);
    QVERIFY(program_.Wait(5000));
    QCOMPARE(program_.ExitCode(), 130);
    QCOMPARE(Sent(sim.Log()), QStringLiteral("DERC"));
    QVERIFY(OutputLines(100).isEmpty());
    QVERIFY2(Errors().contains(QStringLiteral("Stopped")), qPrintable(Errors()));
  }

  // A board that does not answer: the window's text on stderr once the limit has passed, and a
  // non-zero exit; a port that does not open says so at once.
  void failures_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("realPort");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("silent board") << QStringList{"--silent", "D"} << true << "Warning: No answer from MCU"
                                  << 1;
    QTest::newRow("board gives up on the recording")
        << QStringList{"--silent", "R"} + McuSim::kAnnounces << true << "Error: No answer from MCU" << 1;
    QTest::newRow("no such port") << QStringList{} << false << "Error: Failed to start /nonexistent/tty" << 3;
    QTest::newRow("too much for the chip") << QStringList{"--id", "38"} + McuSim::kAnnounces << true
                                           << "Warning: Total duration exceeds ISD1700 capacity" << 3;
  }
  void failures() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, realPort);
    QFETCH(QString, error);
    QFETCH(int, exitCode);
    McuSim sim;
    QVERIFY(sim.Start(simArgs, McuSim::LinkPath()));
    QStringList clips{Clip("a.wav", 0.2)};
    // Thirty seconds and more do not fit an ISD1730.
    if (simArgs.contains("38")) clips << Clip("b.wav", 30.0);
    QVERIFY(Start(QStringList{"--port", realPort ? sim.Link() : QStringLiteral("/nonexistent/tty")} + clips));
    QVERIFY(program_.Wait(15000));
    QCOMPARE(program_.ExitCode(), exitCode);
    QVERIFY2(Errors().contains(error), qPrintable(Errors()));
    QVERIFY(OutputLines(100).isEmpty());
  }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
