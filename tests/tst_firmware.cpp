// The board's firmware against the model of the chip in tools/board-sim, through a real serial port on
// its pseudo-terminal: what the PC reads for each command, the rows recordings of known lengths take, a
// chip filling up, a cancel while recording, commands that arrive while the chip erases, the analogue
// path it sets, rows played back, the sound the chip's faults leave, and chips that refuse or do not
// answer. The simulated clock is held and moved on by the test, so lengths are exact in simulated time.

#include "BoardSim.h"
#include "CommandAnswers.h"

#include "protocol/ChipTable.h"

#include <sndfile.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int kTimeoutMs = 10000;
// Enough simulated time for a command to arrive, be done and answered when the chip need not wait, and
// for one that has to power the chip up first (50 ms in the model).
constexpr int kAnswerMs = 10;
constexpr int kPowerUpAnswerMs = 100;
// The chip's global erase takes 250 ms in the model, after the power-up: the board gives the chip back
// once it has announced itself.
constexpr int kEraseMs = 400;
// The firmware gives up on a chip after 300 ms (18 s for an erase); at its start it has waited once
// already before it reads the PC's first command.
constexpr int kGiveUpMs = 700;
constexpr int kEraseGiveUpMs = 18100;

// A chip's dumped message, 8 kHz mono.
std::vector<float> ReadMessage(const QString& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

double Rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) sum += samples[i] * samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// The simulated seconds of the first line of the log that reads `text` after its stamp; -1 for none.
double StampOf(const QString& log, const QString& text) {
  const QRegularExpression line(
      QStringLiteral("^ *(\\d+\\.\\d{6}) ") + QRegularExpression::escape(text) + '$',
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(log);
  return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Replies the board logged as sent, in order.
QStringList Outs(const QString& log) {
  QStringList outs;
  static const QRegularExpression out(QStringLiteral("^ *\\d+\\.\\d{6} out \"(\\d*)\"$"),
                                      QRegularExpression::MultilineOption);
  for (auto it = out.globalMatch(log); it.hasNext();) outs << it.next().captured(1);
  return outs;
}

}  // namespace

class TestFirmware : public QObject {
  Q_OBJECT

 private:
  // Starts a sim with `args` and its clock held, and opens the PC side on it, 9600 8N1.
  bool Connect(const QStringList& args, bool held = true) {
    sent_ = 0;
    const QString link = dir_.filePath(QStringLiteral("ttyBOARD0"));
    if (!sim_.Start(args, link) || (held && !sim_.Pause())) return false;
    port_.setPortName(link);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    return port_.open(QIODevice::ReadWrite);
  }

  // Writes `bytes`, runs the board `ms` simulated milliseconds and returns what it sent meanwhile.
  QByteArray Exchange(const QByteArray& bytes, int ms) {
    if (!bytes.isEmpty()) {
      port_.write(bytes);
      if (!port_.waitForBytesWritten(kTimeoutMs)) return "(not written)";
      sent_ += bytes.size();
    }
    // The clock is held until the board has the bytes, so they go in at the start of the run.
    if (!sim_.Received(sent_) || !sim_.Run(ms)) return "(sim did not run)";
    // The board wrote its bytes before it said it had run; give the terminal a moment to pass them on.
    QByteArray got = port_.readAll();
    while (port_.waitForReadyRead(50)) got += port_.readAll();
    return got;
  }

  QByteArray Read(int count) {
    QByteArray got = port_.readAll();
    const QDeadlineTimer deadline(kTimeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
      if (port_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) got += port_.readAll();
    }
    return got;
  }

  // A 10 s sine at 8 kHz and half scale for AnaIn, written once.
  QString Tone() {
    const QString path = dir_.filePath(QStringLiteral("tone.wav"));
    if (QFileInfo::exists(path)) return path;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return {};
    std::vector<float> samples(80000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return path;
  }

  // An erased chip with a message of five rows, 16 to 20, and the next recording at row 21.
  bool RecordFiveRows() {
    return Exchange("E", kEraseMs) == "3002" && Exchange("R", kAnswerMs) == "3003" &&
           Exchange({}, 600).isEmpty() && Exchange("S", kAnswerMs) == "21";
  }

  QTemporaryDir dir_;
  BoardSim sim_;
  QSerialPort port_;
  qint64 sent_ = 0;

 private slots:
  void init() { SONABRIK_REQUIRE_FIRMWARE(); }

  void cleanup() {
    // The chip's pointers are read only once CHK_MEM or an operation has made them valid.
    const QString log = sim_.Log();
    port_.close();
    sim_.Stop();
    QVERIFY2(!log.contains("reads an invalid pointer"), qPrintable(log));
  }

  void replies_data() { fixtures::CommandAnswers(); }

  void replies() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, replies);
    QVERIFY(Connect(args + QStringList{"--fast"}));
    QCOMPARE(Exchange(commands, kEraseMs), replies.join(QString()).toLatin1());
    QCOMPARE(Outs(sim_.Log()), replies);
  }

  // Each command waits for the erase before the chip sees it, and is answered after 3002.
  void commandDuringErase_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("D") << QByteArray("D") << "3224";
    QTest::newRow("E") << QByteArray("E") << "3002";
    QTest::newRow("R") << QByteArray("R") << "3003";
    QTest::newRow("S") << QByteArray("S") << "16";
    QTest::newRow("X") << QByteArray("X") << "3005";
    QTest::newRow("C") << QByteArray("C") << "3006";
  }

  void commandDuringErase() {
    QFETCH(QByteArray, command);
    QFETCH(QString, reply);
    QVERIFY(Connect({"--fast"}));
    QCOMPARE(Exchange("E", kAnswerMs), QByteArray());  // the erase has begun
    QCOMPARE(Exchange(command, 2 * kEraseMs), "3002" + reply.toLatin1());
    const QString log = sim_.Log();
    QVERIFY2(!log.contains("refused"), qPrintable(log));
    const auto erased = log.indexOf("chip: erased");
    QVERIFY2(log.indexOf("in  \"" + command + '"') < erased, qPrintable(log));
    QVERIFY2(erased < log.indexOf("out \"3002"), qPrintable(log));
  }

  // The row each "S" reports after recordings of these lengths (simulated milliseconds from 3003 to "S"),
  // one after the other from an erased chip. A row is 125 ms; the row a recording stops in is its last.
  void addresses_data() {
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("shorter than a row") << QList<int>{50} << QStringList{"17"};
    QTest::newRow("one second") << QList<int>{1050} << QStringList{"25"};
    QTest::newRow("three clips") << QList<int>{50, 300, 1050} << QStringList{"17", "20", "29"};
    QTest::newRow("ten seconds") << QList<int>{10050} << QStringList{"97"};
  }

  void addresses() {
    QFETCH(QList<int>, lengths);
    QFETCH(QStringList, rows);
    QVERIFY(Connect({"--fast"}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    for (int i = 0; i < lengths.size(); ++i) {
      QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
      QCOMPARE(Exchange({}, lengths[i]), QByteArray());
      QCOMPARE(Exchange("S", kAnswerMs), rows[i].toLatin1());
    }
    QCOMPARE(Exchange("X", kAnswerMs), QByteArray("3005"));
  }

  // A recording that reaches past the last row ends on its own with 3007; the full chip takes no more.
  void fillsUp() {
    QVERIFY(Connect({"--fast", "--id", "38"}));  // 30 s: rows 16 to 255
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 29900), QByteArray());
    QCOMPARE(Exchange({}, 200), QByteArray("3007"));
    QCOMPARE(Exchange("S", kAnswerMs), QByteArray("256"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3007"));
    // Erased, it records again from the first row.
    QCOMPARE(Exchange("ER", kEraseMs), QByteArray("30023003"));
    QVERIFY(sim_.Log().contains("chip: full after row 255"));
  }

  // "C" ends the recording where it is: the chip records nothing more until the next "R", which begins
  // after the cancelled clip. The chip was powered down after "C", so "S" powers it up again.
  void cancelWhileRecording() {
    QVERIFY(Connect({"--fast"}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 500), QByteArray());
    QCOMPARE(Exchange("C", kAnswerMs), QByteArray("3006"));
    QCOMPARE(Exchange({}, 1000), QByteArray());
    QCOMPARE(Exchange("S", kPowerUpAnswerMs), QByteArray("21"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QVERIFY(sim_.Log().contains("chip: REC from row 21"));
  }

  // Whatever path the chip stored, the firmware sets AnaIn alone at every power-up and reads it back, and
  // a recording then holds the sound on AnaIn: 600 ms of tone in a message of five rows.
  void recordsAnaIn_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("microphone stored") << "050";
    QTest::newRow("AnaIn stored") << "000";
    QTest::newRow("both mixed stored") << "010";
    QTest::newRow("every bit set") << "FFF";
  }

  void recordsAnaIn() {
    QFETCH(QString, stored);
    const QString dump = dir_.filePath("dump-" + stored);
    QVERIFY(Connect({"--fast", "--apc", stored, "--input", Tone(), "--dump", dump}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 600), QByteArray());
    QCOMPARE(Exchange("S", kAnswerMs), QByteArray("21"));
    // The supply drops: the chip comes back with its stored path, which the firmware sets again.
    QVERIFY(sim_.Send("power-off"));
    QCOMPARE(Exchange("R", kPowerUpAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 500), QByteArray());
    QCOMPARE(Exchange("S", kAnswerMs), QByteArray("26"));
    QVERIFY(sim_.Send("dump"));

    // Both over 540 ms (the second began after the chip's power-up) and cut short by the stop in their
    // fifth row. The tone's RMS is 0.35.
    for (const char* name : {"message-1.wav", "message-2.wav"}) {
      const std::vector<float> message = ReadMessage(dump + "/" + name);
      QCOMPARE(message.size(), std::size_t{5000});
      QVERIFY2(std::abs(Rms(message, 0, 4300) - 0.354) < 0.02, name);
      QCOMPARE(Rms(message, 4950, 5000), 0.0);
    }
    const QString log = sim_.Log();
    const QStringList powerUps = log.split("chip: powered up").mid(1);
    // For the announcement, for "E" and after the supply came back.
    QCOMPARE(powerUps.size(), qsizetype{3});
    for (const QString& after : powerUps) {
      const auto written = after.indexOf("chip: APC 0x100, recording AnaIn\n");
      const auto readBack = after.indexOf("chip: RD_APC reads 0x100");
      QVERIFY2(written >= 0 && written < readBack, qPrintable(log));
      const auto recording = after.indexOf("chip: REC");
      QVERIFY2(recording < 0 || readBack < recording, qPrintable(log));
    }
  }

  // A message that ends in the chip's last row, cut there by "S" or by the memory filling up, is answered
  // with the row one past it, which the PC takes as an address on every model; the full chip then refuses
  // "R" with 3007, records nothing past its end, and the board goes on answering.
  void endOfMemory_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<bool>("fills");  // the recording runs into the end before "S"
    for (const chip_model_t& model : {*chip_model_of(0x38), *chip_model_of(0x98)}) {
      const int last = CHIP_LAST_ROW(model.rows);
      const QString id = QString::number(model.id, 16);
      QTest::addRow("%s, S inside the last row", model.name) << id << last << false;
      QTest::addRow("%s, S after full", model.name) << id << last << true;
    }
  }
  void endOfMemory() {
    QFETCH(QString, id);
    QFETCH(int, lastRow);
    QFETCH(bool, fills);
    QVERIFY(Connect({"--fast", "--id", id}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    const int rows = lastRow + 1 - FIRST_MESSAGE_ROW;
    // Into the last row, or past the end of it.
    QCOMPARE(Exchange({}, (rows - 1) * CHIP_ROW_MS + 50), QByteArray());
    if (fills) QCOMPARE(Exchange({}, 100), QByteArray("3007"));
    const QByteArray past = QByteArray::number(lastRow + 1);
    QCOMPARE(Exchange("S", kAnswerMs), past);
    QVERIFY(lastRow + 1 <= LAST_NEXT_ROW);
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3007"));
    QCOMPARE(Exchange("S", kAnswerMs), past);
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3007"));
    QCOMPARE(Exchange("D", kAnswerMs), QByteArray::number(REPLY_DEVICE_ID_BASE + id.toInt(nullptr, 16)));
    const QString log = sim_.Log();
    QVERIFY2(log.contains(fills ? QStringLiteral("chip: full after row %1").arg(lastRow)
                                : QStringLiteral("chip: stopped in row %1; full").arg(lastRow)),
             qPrintable(log.right(2000)));
    QCOMPARE(log.count("chip: REC from row"), 1);
    QCOMPARE(log.count("chip: refused REC: memory full"), 2);
  }

  // Done with the chip ("X", "C" however it came, a detection, or the announcement at the board's start),
  // the board gives it back the path it found and powers it down, which returns it to standalone use; the
  // next command powers it up and sets AnaIn again.
  void leftAsFound_data() {
    QTest::addColumn<QByteArray>("done");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("stored");
    QTest::newRow("after X") << QByteArray("X") << QByteArray("3005") << "050";
    QTest::newRow("after C, recording") << QByteArray("C") << QByteArray("3006") << "050";
    QTest::newRow("after X, AnaIn stored") << QByteArray("X") << QByteArray("3005") << "000";
    QTest::newRow("after D") << QByteArray("D") << QByteArray("3224") << "050";
    QTest::newRow("after the announcement") << QByteArray() << QByteArray() << "050";
  }
  void leftAsFound() {
    QFETCH(QByteArray, done);
    QFETCH(QByteArray, answer);
    QFETCH(QString, stored);
    QVERIFY(Connect({"--fast", "--apc", stored}));
    const bool download = done == "X" || done == "C";
    if (download) {
      QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
      QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
      QCOMPARE(Exchange({}, 300), QByteArray());
      if (done == "X") QCOMPARE(Exchange("S", kAnswerMs), QByteArray("19"));
    }
    const QByteArray got = Exchange(done, kPowerUpAnswerMs);
    if (!done.isEmpty()) QCOMPARE(got, answer);
    const QString log = sim_.Log();
    const QString restored = QStringLiteral("chip: APC 0x%1").arg(stored.toUpper());
    const QString powerDown =
        QStringLiteral("chip: PD: powered down, standalone, APC 0x%1").arg(stored.toUpper());
    const auto at = log.lastIndexOf(powerDown);
    QVERIFY2(at >= 0 && log.lastIndexOf(restored) < at &&
                 log.lastIndexOf("chip: APC 0x100") < log.lastIndexOf(restored),
             qPrintable(log));
    // Down once the board has announced itself, and again now.
    QCOMPARE(log.count("chip: PD"), done.isEmpty() ? 1 : 2);
    // Back to work at the next command.
    QCOMPARE(Exchange("R", kPowerUpAnswerMs), QByteArray("3003"));
    const QString after = sim_.Log().mid(at);
    QVERIFY2(after.indexOf("chip: APC 0x100") < after.indexOf("chip: REC from row"), qPrintable(after));
  }

  // The chip's status may show neither REC nor PLAY while it records, as the design guide has RDY and PLAY
  // both low while it plays: "S" still stops the recording the firmware began.
  void stopsWhatItRecorded() {
    QVERIFY(Connect({"--fast", "--sr1-idle"}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 500), QByteArray());
    QCOMPARE(Exchange("S", kAnswerMs), QByteArray("21"));
    QVERIFY(sim_.Log().contains("chip: STOP in row 20"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QVERIFY(sim_.Log().contains("chip: REC from row 21"));
  }

  // A message structure a power loss broke makes the chip refuse to record: "Stopped", not "memory
  // full", and the next erase mends it. After the power comes back, the firmware's check of the memory
  // finds it before anything reads a pointer.
  void damagedMemory_data() {
    QTest::addColumn<bool>("powerLost");
    QTest::newRow("found by REC") << false;
    QTest::newRow("found by CHK_MEM at power-up") << true;
  }
  void damagedMemory() {
    QFETCH(bool, powerLost);
    QVERIFY(Connect({"--fast"}));
    // Without the power loss the chip is up (since the erase) when its structure breaks.
    if (!powerLost) QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QVERIFY(sim_.Send("damage"));
    if (powerLost) QVERIFY(sim_.Send("power-off"));
    QCOMPARE(Exchange("R", kPowerUpAnswerMs), QByteArray("3006"));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
    QCOMPARE(Exchange({}, 200), QByteArray());
    QCOMPARE(Exchange("S", kAnswerMs), QByteArray("18"));
    QVERIFY(sim_.Log().contains("refused REC: message structure damaged"));
    QCOMPARE(sim_.Log().contains("refused CHK_MEM: message structure damaged"), powerLost);
  }

  // "P" is answered once the chip has played the rows asked for, a row's time each, which the chip played
  // through from Start to End with the feed-through off. The chip stays up for the next "P", which starts
  // without a power-up; "C" then gives it back as "X" does, and the next recording takes AnaIn again.
  void playsRows_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("the whole message") << QByteArray("P00160020") << 16 << 20;
    QTest::newRow("a row of it") << QByteArray("P00180018") << 18 << 18;
    QTest::newRow("the chip's last row") << QByteArray("P19351935") << 1935 << 1935;
  }

  void playsRows() {
    QFETCH(QByteArray, command);
    QFETCH(int, start);
    QFETCH(int, end);
    QVERIFY(Connect({"--fast"}));
    QVERIFY(RecordFiveRows());
    const int playMs = (end - start + 1) * CHIP_ROW_MS;
    QCOMPARE(Exchange(command, playMs), QByteArray());
    QCOMPARE(Exchange({}, 30), QByteArray("3004"));
    const QString log = sim_.Log();
    const QString began =
        QStringLiteral("chip: SET_PLAY rows %1 to %2, AnaIn not fed through").arg(start).arg(end);
    QCOMPARE(log.count("chip: SET_PLAY"), 1);
    const double answered = StampOf(log, "out \"3004\"");
    QVERIFY2(std::abs(answered - StampOf(log, began) - playMs / 1000.0) < 0.003, qPrintable(log));
    const auto played = log.indexOf(QStringLiteral("chip: played rows %1 to %2\n").arg(start).arg(end));
    QVERIFY2(played >= 0 && log.indexOf("chip: PD", played) < 0, qPrintable(log));

    QCOMPARE(Exchange(command, playMs), QByteArray());
    QCOMPARE(Exchange({}, 30), QByteArray("3004"));
    QCOMPARE(Exchange("C", kAnswerMs), QByteArray("3006"));
    const QString after = sim_.Log().mid(played);
    QVERIFY2(after.count("chip: SET_PLAY") == 1 && !after.contains("chip: PU") &&
                 after.indexOf("chip: PD: powered down, standalone, APC 0x050") > after.indexOf("SET_PLAY"),
             qPrintable(after));
    QCOMPARE(Exchange("R", kPowerUpAnswerMs), QByteArray("3003"));
    QVERIFY2(sim_.Log().indexOf("chip: REC from row 21, recording AnaIn", played) >= 0,
             qPrintable(sim_.Log()));
  }

  // A "P" that is no two rows of this chip in order is answered 3006, once and soon, the chip plays
  // nothing, and the board goes on to the next command.
  void playRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("detected");
    const QByteArray isd17240("3224"), isd1730("3128");
    QTest::newRow("Start after End") << QStringList{} << QByteArray("P00200016") << QByteArray("3006")
                                     << isd17240;
    QTest::newRow("Start below the first message row")
        << QStringList{} << QByteArray("P00150020") << QByteArray("3006") << isd17240;
    QTest::newRow("End beyond the last row")
        << QStringList{} << QByteArray("P00161936") << QByteArray("3006") << isd17240;
    QTest::newRow("End beyond an ISD1730's last row")
        << QStringList{"--id", "38"} << QByteArray("P00160256") << QByteArray("3006") << isd1730;
    QTest::newRow("a letter among the digits")
        << QStringList{} << QByteArray("P0016x020") << QByteArray("3006") << isd17240;
    QTest::newRow("too few digits, then nothing")
        << QStringList{} << QByteArray("P001") << QByteArray("3006") << isd17240;
    // The command that broke the number is answered after the refusal.
    QTest::newRow("a command among the digits")
        << QStringList{} << QByteArray("P001D") << QByteArray("3006") + isd17240 << isd17240;
  }

  void playRefused() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, detected);
    QVERIFY(Connect(args + QStringList{"--fast"}));
    QCOMPARE(Exchange(command, kPowerUpAnswerMs), answer);
    QCOMPARE(Exchange({}, 1000), QByteArray());
    QCOMPARE(Exchange("D", kPowerUpAnswerMs), detected);
    QVERIFY2(!sim_.Log().contains("chip: SET_PLAY"), qPrintable(sim_.Log()));
  }

  // "C" cuts a playback short: the chip stops where it is, "P" is answered 3006 and "C" after it as ever.
  void cancelWhilePlaying() {
    QVERIFY(Connect({"--fast"}));
    QVERIFY(RecordFiveRows());
    QCOMPARE(Exchange("P00160020", 200), QByteArray());
    // Two answers of four characters take 8.3 ms on the line.
    QCOMPARE(Exchange("C", 30), QByteArray("30063006"));
    QCOMPARE(Exchange({}, 1000), QByteArray());
    const QString log = sim_.Log();
    QVERIFY2(log.contains("chip: STOP in row 17 of the playback") && !log.contains("chip: played rows"),
             qPrintable(log));
  }

  // What a verifier hears in the second of two messages of 1.2 s of tone at half scale, by the chip's
  // faults: the middle 150 ms, and the first 125 ms. A clip at 12 dB turns the tone into all but a
  // square wave (RMS 0.88), a stuck analogue path records the module's microphone.
  void faultsInTheSound_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("middle");
    QTest::addColumn<double>("beginning");
    QTest::newRow("none") << QStringList{} << 0.354 << 0.354;
    QTest::newRow("gap") << QStringList{"--fault", "gap"} << 0.0 << 0.354;
    QTest::newRow("gap in the first message")
        << QStringList{"--fault", "gap", "--gap-message", "1"} << 0.354 << 0.354;
    QTest::newRow("clip") << QStringList{"--fault", "clip"} << 0.884 << 0.884;
    QTest::newRow("clip, AnaIn at the input's level")
        << QStringList{"--fault", "clip", "--anain-gain", "0"} << 0.354 << 0.354;
    QTest::newRow("AnaIn raised, no clip") << QStringList{"--anain-gain", "6"} << 0.706 << 0.706;
    QTest::newRow("analogue path stuck") << QStringList{"--fault", "apc-stuck"} << 0.0 << 0.0;
    QTest::newRow("all of them") << QStringList{"--fault", "clip,gap,apc-stuck"} << 0.0 << 0.0;
  }

  void faultsInTheSound() {
    QFETCH(QStringList, args);
    QFETCH(double, middle);
    QFETCH(double, beginning);
    const QString dump = dir_.filePath(QStringLiteral("dump-%1").arg(QTest::currentDataTag()));
    QVERIFY(Connect(args + QStringList{"--fast", "--input", Tone(), "--dump", dump}));
    QCOMPARE(Exchange("E", kEraseMs), QByteArray("3002"));
    for (const char* next : {"26", "36"}) {
      QCOMPARE(Exchange("R", kAnswerMs), QByteArray("3003"));
      QCOMPARE(Exchange({}, 1200), QByteArray());
      QCOMPARE(Exchange("S", kAnswerMs), QByteArray(next));
    }
    QVERIFY(sim_.Send("dump"));
    // From the recording's start to the stop, cut short in its last row.
    const std::vector<float> message = ReadMessage(dump + "/message-2.wav");
    QCOMPARE(message.size(), std::size_t{10000});
    // Its sound ends some 9680 samples in, the gap around its middle.
    const std::size_t half = 4840;
    QVERIFY2(std::abs(Rms(message, half - 500, half + 500) - middle) < 0.02,
             qPrintable(QString::number(Rms(message, half - 500, half + 500))));
    QVERIFY2(std::abs(Rms(message, 0, 1000) - beginning) < 0.02,
             qPrintable(QString::number(Rms(message, 0, 1000))));
    if (args.contains("apc-stuck"))
      QVERIFY2(sim_.Log().contains("chip: APC 0x100, but the path stays 0x050: recording the microphone"),
               qPrintable(sim_.Log()));
  }

  // A chip that does not answer, or never ends its erase, gets each command 3006 within the firmware's
  // bound, and no second answer after it.
  void chipGivesNoAnswer_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("bound");
    for (const char* command : {"D", "E", "R", "S", "P00160020"})
      QTest::addRow("no chip, %s", command) << "dead" << QByteArray(command) << kGiveUpMs;
    QTest::newRow("erase never ends") << "endless-erase" << QByteArray("E") << kEraseGiveUpMs;
  }

  void chipGivesNoAnswer() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, command);
    QFETCH(int, bound);
    QVERIFY(Connect({"--fast", "--fault", fault}));
    QCOMPARE(Exchange(command, bound), QByteArray("3006"));
    QCOMPARE(Exchange({}, 1000), QByteArray());
  }

  // Left to its own clock, the board answers like a real one, and its log read back on the test's clock
  // has the byte in after the test wrote it, and the reply's bytes, a character's time apart, before the
  // test had them all.
  void realTime() {
    QVERIFY(Connect({}, false));
    const auto sent = std::chrono::steady_clock::now();
    port_.write("D");
    QCOMPARE(Read(4), QByteArray("3224"));
    const auto received = std::chrono::steady_clock::now();
    QTRY_VERIFY(sim_.Log().contains("last byte out"));
    std::optional<BoardSim::Entry> in, out;
    for (const BoardSim::Entry& entry : sim_.Entries()) {
      if (entry.kind == BoardSim::Entry::Kind::In) in = entry;
      if (entry.kind == BoardSim::Entry::Kind::Out) out = entry;
    }
    QVERIFY2(in && out, qPrintable(sim_.Log()));
    QVERIFY(sent <= in->at);
    QVERIFY(in->at < out->at);
    QVERIFY(out->at < out->last);
    QVERIFY(out->last <= received);
  }
};

QTEST_GUILESS_MAIN(TestFirmware)
#include "tst_firmware.moc"
