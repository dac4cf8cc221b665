// Chip after chip from the terminal, end to end: `sonabrik download --project --count` with no display,
// its real output into the sound server's first sink, whose monitor our firmware in tools/board-sim
// records on the chip's AnaIn; the board plays each message back into the second sink, whose monitor is
// the program's input. A jig's line on standard input says each next chip is in; a board-sim started
// anew on the same link is a new chip. What counts is the log, the tables, the project, the exit code
// and what each board got.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "ChildProcess.h"
#include "ChipPath.h"
#include "McuSim.h"
#include "SoundServer.h"

#include "tracks/Project.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using fixtures::ChildProcess;
using namespace sonabrik;

namespace {

constexpr int kRate = 44100;
// A chip takes some ten seconds: three messages recorded and three played back, the board's start
// between.
constexpr int kChipMs = 60000;

QString Hex(int address) {
  return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

// A line of the log, its time matched by its form: the moment it was written is the machine's.
QRegularExpression LogLine(const QString& rest) {
  return QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,") +
                            QRegularExpression::escape(rest) + QLatin1Char('$'));
}

}  // namespace

class TestTerminalSeries : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QList<TrackRow> clips_;
  ChildProcess program_;
  BoardSim board_;

  QString ErrorFile() const { return dir_.filePath(QStringLiteral("stderr.txt")); }
  QString Errors() const {
    QFile file(ErrorFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
  }
  QStringList LogLines(const QString& name) const {
    QFile file(dir_.filePath(name + QStringLiteral(".log.csv")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // A project as the window saves it, of the three clips, never downloaded.
  QString Project(const QString& name) {
    const QString path = dir_.filePath(name + QStringLiteral(".sonabrik"));
    return SaveProject(path, {clips_, std::nullopt, 50}).saved ? path : QString();
  }

  // board-sim with our firmware: AnaIn hears the program's output, the chip plays into the other sink.
  // A board that restarts as its port opens, as the program opens it afresh for each chip.
  bool StartBoard(const QStringList& args) {
    return board_.Start(QStringList{"--capture", "--play-device", "pulse", "--bootloader", "100"} + args,
                        McuSim::LinkPath("board"), BoardSim::Opening::Resets,
                        {{"PULSE_SOURCE", qgetenv("SONABRIK_TEST_SINK") + ".monitor"},
                         {"PULSE_SINK", qgetenv("SONABRIK_TEST_CHIP_SINK")}});
  }

  // The program with no display and no settings kept: its output and input are the system's defaults,
  // the first sink and the chip's sink's monitor. Its standard input is the jig's line.
  bool Start(const QStringList& arguments) {
    // What the program before it said must not be taken for this one's prompt.
    QFile::remove(ErrorFile());
    QStringList shell{
        QStringLiteral("-c"),
        QStringLiteral("exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" \"$@\" 2>\"") +
            ErrorFile() + QLatin1Char('"'),
        QStringLiteral(SONABRIK_PROGRAM), QStringLiteral("download")};
    shell << arguments;
    const QString config = dir_.filePath(QStringLiteral("config"));
    return program_.Start(QStringLiteral("/bin/sh"), shell,
                          {.input = true,
                           .output = true,
                           .environment = {{"PULSE_SOURCE", qgetenv("SONABRIK_TEST_CHIP_SINK") + ".monitor"},
                                           {"XDG_CONFIG_HOME", QFile::encodeName(config)}},
                           .endWithParent = true});
  }

  bool Prompted(int chip, int count) {
    const QString prompt = QStringLiteral("Put in chip %1 of %2 and press Enter").arg(chip).arg(count);
    return QTest::qWaitFor([&] { return Errors().contains(prompt) || !program_.Running(); }, kChipMs) &&
           Errors().contains(prompt);
  }

  QStringList OutputLines() {
    QStringList lines;
    for (QByteArray line = program_.ReadLine(1000); !line.isEmpty(); line = program_.ReadLine(500))
      lines << QString::fromLocal8Bit(line);
    return lines;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Messages like spoken ones, of three lengths.
    const double seconds[] = {1.0, 1.6, 0.8};
    for (int i = 0; i < 3; ++i) {
      const std::vector<float> clip = fixtures::SyntheticClip(static_cast<std::uint64_t>(11 + i),
                                                              fixtures::ClipShape::Speech, kRate, seconds[i]);
      const QString path = dir_.filePath(QStringLiteral("message%1.wav").arg(i + 1));
      QVERIFY(fixtures::WriteAudio(
          path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, static_cast<std::int64_t>(clip.size()),
          [&clip](std::int64_t frame, int) { return clip[static_cast<std::size_t>(frame)]; }));
      clips_.append({QDir::toNativeSeparators(path), qRound64(seconds[i] * 100), {}, {}});
    }
  }

  void cleanup() {
    program_.Stop();
    board_.Stop();
  }

  // Three chips in a row, the third of another model: three lines in the log, the first chip's table
  // in the project, each chip's table on stdout, and each board heard the whole download and check. The
  // other model is flagged, not held against the series: it played back whole.
  void threeChips() {
    SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
    SONABRIK_REQUIRE_FIRMWARE();
    QVERIFY(StartBoard({}));
    const QString project = Project(QStringLiteral("chime"));
    QVERIFY(!project.isEmpty());
    QVERIFY(Start({"--port", board_.Link(), "--project", project, "--count", "3"}));
    QVERIFY2(Prompted(2, 3), qPrintable(Errors()));
    QVERIFY(program_.Write("\n"));
    QVERIFY2(Prompted(3, 3), qPrintable(Errors()));
    const QString firstBoard = board_.Log();
    QVERIFY(StartBoard({"--id", "38"}));  // an ISD1730
    QVERIFY(program_.Write("\n"));
    QVERIFY(program_.Wait(kChipMs));
    QVERIFY2(program_.ExitCode() == 0, qPrintable(Errors()));

    const QStringList log = LogLines(QStringLiteral("chime"));
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[0], QStringLiteral("time,chip,model,table,verification"));
    QVERIFY2(LogLine("1,ISD17240,first,3 of 3 OK").match(log[1]).hasMatch(), qPrintable(log[1]));
    QVERIFY2(LogLine("2,ISD17240,same,3 of 3 OK").match(log[2]).hasMatch(), qPrintable(log[2]));
    QVERIFY2(LogLine("3,ISD1730,other model,3 of 3 OK").match(log[3]).hasMatch(), qPrintable(log[3]));
    QVERIFY2(Errors().contains("Warning: Chip 3 is an ISD1730, the first chip an ISD17240: its table is "
                               "compared with nothing"),
             qPrintable(Errors()));
    QCOMPARE(Errors().count("Put in chip"), 2);

    const QStringList tables = OutputLines();
    QCOMPARE(tables.size(), 9);
    QCOMPARE(tables.mid(3, 3), tables.mid(0, 3));
    const ProjectOpened opened = OpenProject(project);
    QCOMPARE(opened.outcome, ProjectOpened::Outcome::Opened);
    QVERIFY(opened.project.chip);
    QCOMPARE(opened.project.chip->name, QStringLiteral("ISD17240"));
    QStringList saved;
    for (const TrackRow& row : opened.project.rows)
      saved << Hex(row.start.value_or(-1)) + '\t' + Hex(row.end.value_or(-1));
    QCOMPARE(saved, tables.mid(0, 3));

    // Each chip is detected, erased, recorded and played back on a port opened afresh; the first "P" of
    // each asks whether the board plays back.
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(firstBoard)), QByteArray("DERSRSRSXPPPPCDERSRSRSXPPPPC"));
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(board_.Log())), QByteArray("DERSRSRSXPPPPC"));
  }

  // A chip whose check fails makes the series' exit code that of a finding, though the chip before it
  // was good; the end of the input ends the series with the chips done so far.
  void findingAndEndOfInput() {
    SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
    SONABRIK_REQUIRE_FIRMWARE();
    QVERIFY(StartBoard({}));
    const QString project = Project(QStringLiteral("doorbell"));
    QVERIFY(Start({"--port", board_.Link(), "--project", project, "--count", "3"}));
    QVERIFY2(Prompted(2, 3), qPrintable(Errors()));
    QVERIFY(StartBoard({"--fault", "gap"}));  // 150 ms of silence in the second message
    QVERIFY(program_.Write("\n"));
    QVERIFY2(Prompted(3, 3), qPrintable(Errors()));
    program_.CloseInput();
    QVERIFY(program_.Wait(kChipMs));
    QVERIFY2(program_.ExitCode() == 5, qPrintable(Errors()));

    const QStringList log = LogLines(QStringLiteral("doorbell"));
    QCOMPARE(log.size(), 3);
    QVERIFY2(LogLine("1,ISD17240,first,3 of 3 OK").match(log[1]).hasMatch(), qPrintable(log[1]));
    QVERIFY2(LogLine("2,ISD17240,same,track 2 differs").match(log[2]).hasMatch(), qPrintable(log[2]));
    QVERIFY2(Errors().contains("Error: Verification failed: track 2 differs"), qPrintable(Errors()));
    QVERIFY2(Errors().contains("The input has ended after chip 2 of 3"), qPrintable(Errors()));
    QCOMPARE(OutputLines().size(), 6);
  }

  // What the command line gets wrong is said before anything opens.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--count without a project")
        << QStringList{"--count", "2", "a.wav"} << "--count, --input and --no-verify go with --project" << 2;
    QTest::newRow("no chips") << QStringList{"--project", "chime.sonabrik", "--count", "0"}
                              << "--count wants a number of chips from 1, not \"0\"" << 2;
    QTest::newRow("files and a project")
        << QStringList{"--project", "chime.sonabrik", "a.wav"} << "no files with --project" << 2;
    QTest::newRow("not a project") << QStringList{"--project", "message1.wav"}
                                   << "Error: \"" + QDir::toNativeSeparators(dir_.filePath("message1.wav")) +
                                          "\" is not a Sonabrik project"
                                   << 3;
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, exitCode);
    QVERIFY(QDir::setCurrent(dir_.path()));
    QVERIFY(Start(QStringList{"--port", "/nonexistent/tty"} + arguments));
    QVERIFY(program_.Wait(10000));
    QCOMPARE(program_.ExitCode(), exitCode);
    QVERIFY2(Errors().contains(error), qPrintable(Errors()));
    QVERIFY(OutputLines().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestTerminalSeries)
#include "tst_terminalseries.moc"
