// What the board plays back when the PC asks for rows ("P"), heard as the PC hears it: our firmware in
// tools/board-sim in real time, its AnaIn fed a tone from a file, its analogue output played with
// --play-device into the sound server's sink kept for the chip, whose monitor is recorded.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "SoundServer.h"

#include <sndfile.h>

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

using fixtures::Clock;
using namespace std::chrono_literals;

namespace {

constexpr int kTimeoutMs = 10000;
constexpr double kHz = 441;
constexpr float kLevel = 0.5f;
// The tone peaks at half scale; the silence is digital zero.
constexpr int kThreshold = 1000;
// The resampler's first block (30 ms), the output's lead (50 ms) and the sound server's latency (35 ms).
constexpr auto kLatest = 200ms;

}  // namespace

class TestBoardPlayback : public QObject {
  Q_OBJECT

 private:
  bool Connect(const QStringList& args) {
    const QString link = dir_.filePath(QStringLiteral("ttyBOARD0"));
    if (!sim_.Start(args, link)) return false;
    port_.setPortName(link);
    port_.setBaudRate(QSerialPort::Baud9600);
    return port_.open(QIODevice::ReadWrite);
  }

  // Writes `command` and reads what the board answers, `count` bytes.
  QByteArray Ask(const QByteArray& command, int count) {
    port_.write(command);
    QByteArray got;
    const QDeadlineTimer deadline(kTimeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
      if (port_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) got += port_.readAll();
    }
    return got;
  }

  // When the chip did what the board's log words as `event`, on the steady clock.
  std::optional<Clock::time_point> When(const QByteArray& event) const {
    for (const BoardSim::Entry& entry : sim_.Entries())
      if (entry.kind == BoardSim::Entry::Kind::Chip && entry.bytes.startsWith("chip: " + event))
        return entry.at;
    return std::nullopt;
  }

  QTemporaryDir dir_;
  QString tone_;
  BoardSim sim_;
  QSerialPort port_;
  fixtures::MonitorCapture capture_;

 private slots:
  void initTestCase() {
    SONABRIK_REQUIRE_FIRMWARE();
    SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
    // board-sim plays where "pulse" goes, the sink it is told in the environment it inherits.
    qputenv("PULSE_SINK", qgetenv("SONABRIK_TEST_CHIP_SINK"));
    tone_ = dir_.filePath(QStringLiteral("tone.wav"));
    constexpr int kRate = fixtures::MonitorCapture::kRate;
    QVERIFY(fixtures::WriteAudio(
        tone_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, 8 * kRate, [](std::int64_t frame, int) {
          return kLevel * static_cast<float>(std::sin(2 * M_PI * kHz * frame / kRate));
        }));
  }

  void cleanup() {
    port_.close();
    sim_.Stop();
    capture_.Stop();
  }

  // A message of a second recorded from AnaIn and played back: the monitor hears the tone, at its pitch
  // and level, from the moment the chip starts playing and as long as it was recorded. With the analogue
  // path stuck at the module's own, the chip recorded its microphone and plays silence.
  void playsBack_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("heard");
    QTest::newRow("AnaIn recorded") << QStringList{} << true;
    QTest::newRow("analogue path stuck") << QStringList{"--fault", "apc-stuck"} << false;
  }

  void playsBack() {
    QFETCH(QStringList, args);
    QFETCH(bool, heard);
    QVERIFY(capture_.Start(qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK") + ".monitor"));
    QVERIFY(Connect(args + QStringList{"--input", tone_, "--play-device", "pulse"}));
    QCOMPARE(Ask("E", 4), QByteArray("3002"));
    QCOMPARE(Ask("R", 4), QByteArray("3003"));
    std::this_thread::sleep_for(1s);
    const int next = Ask("S", 2).toInt();
    QVERIFY2(next == 24 || next == 25, qPrintable(sim_.Log()));
    const auto asked = Clock::now();
    QCOMPARE(Ask("P0016" + QByteArray::number(next - 1).rightJustified(4, '0'), 4), QByteArray("3004"));
    const auto answered = Clock::now();
    QVERIFY(capture_.WaitUntilRecorded(answered + kLatest, 5s));
    const fixtures::Span span =
        capture_.FindSound(capture_.FrameAt(asked), kThreshold, capture_.FrameAt(answered + kLatest));
    if (!heard) {
      QVERIFY2(!span.found(), qPrintable(sim_.Log()));
      return;
    }
    QVERIFY(span.found());
    const auto began = When("SET_PLAY"), recorded = When("REC"), stopped = When("STOP");
    QVERIFY2(began && recorded && stopped, qPrintable(sim_.Log()));
    const Clock::time_point first = capture_.FrameTime(static_cast<double>(span.first));
    const Clock::time_point end = capture_.FrameTime(static_cast<double>(span.last + 1));
    QVERIFY(*began < first && first < *began + kLatest);
    const auto played = std::chrono::duration<double, std::milli>(end - first).count();
    const auto held = std::chrono::duration<double, std::milli>(*stopped - *recorded).count();
    QVERIFY2(std::abs(played - held) < 10, qPrintable(QStringLiteral("%1 ms of %2").arg(played).arg(held)));
    // A chip playing at another rate would shift the pitch.
    const std::vector<std::int16_t> tone = capture_.Channel(span, 0);
    int crossings = 0;
    for (std::size_t i = 1; i < tone.size(); ++i) crossings += (tone[i - 1] < 0) != (tone[i] < 0);
    const double hz = crossings / 2.0 / (static_cast<double>(tone.size()) / fixtures::MonitorCapture::kRate);
    QVERIFY2(std::abs(hz - kHz) < 3, qPrintable(QString::number(hz)));
    const double typical = kLevel * M_SQRT1_2 * 32767;
    QVERIFY2(std::abs(capture_.TypicalLevel(span, 0) - typical) < 0.1 * typical,
             qPrintable(QString::number(capture_.TypicalLevel(span, 0))));
  }
};

QTEST_GUILESS_MAIN(TestBoardPlayback)
#include "tst_boardplayback.moc"
