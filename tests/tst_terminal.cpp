// The download from the terminal, end to end: the installed program's `download` command with no
// display, the real sound output on the private sound server, and a simulated board on a pseudo-terminal.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "ChildProcess.h"
#include "McuSim.h"
#include "SoundServer.h"

#include "protocol/Protocol.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using fixtures::ChildProcess;

namespace {

constexpr int kRate = 44100;
constexpr char kChipOutput[] = "sonabrik_chip_out";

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
  // The program with no display at all; its standard error kept for the test. `home`, when given, is its
  // home folder: where it finds the window's settings and ALSA its devices.
  bool Start(const QStringList& arguments, const QString& home = {}) {
    QStringList shell{
        QStringLiteral("-c"),
        QStringLiteral("exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" \"$@\" 2>\"") +
            ErrorFile() + QLatin1Char('"'),
        QStringLiteral(SONABRIK_PROGRAM), QStringLiteral("download")};
    shell << arguments;
    ChildProcess::Options options{.output = true, .endWithParent = true};
    if (!home.isEmpty())
      options.environment = {{"HOME", QFile::encodeName(home)},
                             {"XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config"))}};
    return program_.Start(QStringLiteral("/bin/sh"), shell, options);
  }
  // A home folder whose ALSA has a device for the sound server's second sink, the output wired to the
  // chip, and where the window kept `kept` as its output.
  QString Home(const QString& name, const QString& kept) {
    const QString home = dir_.filePath(name);
    if (!QDir().mkpath(home + QStringLiteral("/.config/sonabrik"))) return {};
    QFile asoundrc(home + QStringLiteral("/.asoundrc"));
    if (!asoundrc.open(QIODevice::WriteOnly)) return {};
    asoundrc.write(QStringLiteral("pcm.%1 { type pulse; device \"%2\" }\n")
                       .arg(QLatin1String(kChipOutput), qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK"))
                       .toUtf8());
    if (!kept.isEmpty()) {
      QFile conf(home + QStringLiteral("/.config/sonabrik/sonabrik.conf"));
      if (!conf.open(QIODevice::WriteOnly)) return {};
      conf.write("[General]\noutput=" + kept.toUtf8() + "\n");
    }
    return home;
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

  // The outputs listed by the names --output takes; the clip plays where --output says, or where the
  // window keeps it, and only there; a device that is not there leaves the default playing, said once.
  void outputPicked_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("onChip");
    QTest::newRow("--output") << QStringList{"--output", kChipOutput} << QString() << true;
    QTest::newRow("kept by the window") << QStringList() << QString(kChipOutput) << true;
    QTest::newRow("--output over the window's")
        << QStringList{"--output", ""} << QString(kChipOutput) << false;
    QTest::newRow("--output not there") << QStringList{"--output", "Unplugged"} << QString() << false;
  }
  void outputPicked() {
    QFETCH(QStringList, options);
    QFETCH(QString, kept);
    QFETCH(bool, onChip);
    SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
    const QString home = Home(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), kept);
    QVERIFY(!home.isEmpty());
    QVERIFY(Start({"--list-outputs"}, home));
    QVERIFY(OutputLines(10000).contains(QLatin1String(kChipOutput)));
    QVERIFY(program_.Wait(5000));
    QCOMPARE(program_.ExitCode(), 0);

    fixtures::MonitorCapture atChip, atDefault;
    QVERIFY(atChip.Start(qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK") + ".monitor"));
    QVERIFY(atDefault.Start(qEnvironmentVariable("SONABRIK_TEST_SINK") + ".monitor"));
    McuSim sim;
    QVERIFY(sim.Start(McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(Start(QStringList{"--port", sim.Link()} + options + QStringList{Clip("here.wav", 0.4)}, home));
    QCOMPARE(OutputLines(15000).size(), 1);
    QVERIFY(program_.Wait(5000));
    QCOMPARE(program_.ExitCode(), 0);
    const QString missing = QStringLiteral("Warning: The sound output \"Unplugged\" is not there");
    QCOMPARE(Errors().count(missing), options.contains("Unplugged") ? 1 : 0);
    QVERIFY(atChip.WaitUntilRecorded(fixtures::Clock::now(), std::chrono::seconds(3)));
    QVERIFY(atDefault.WaitUntilRecorded(fixtures::Clock::now(), std::chrono::seconds(3)));
    fixtures::MonitorCapture& heard = onChip ? atChip : atDefault;
    fixtures::MonitorCapture& silent = onChip ? atDefault : atChip;
    QCOMPARE(heard.FindSound(0, 1000).frames(), std::int64_t{17640});
    QVERIFY(!silent.FindSound(0, 1000).found());
  }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
