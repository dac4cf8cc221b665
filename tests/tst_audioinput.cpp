// The PortAudio input on a private headless sound server (scripts/sound-server): the program's own output
// plays a tone burst into a null sink, the input records that sink's monitor, and the stretch it gives
// for the moments the output placed the burst at must hold that burst. Then the devices it offers and
// refuses, the history it forgets, and a server that goes away under it.

#include "SoundServer.h"
#include "audio/AudioInput.h"
#include "audio/PortAudioInput.h"
#include "audio/PortAudioOutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>

using namespace sonabrik;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr float kLevel = 0.5f;
constexpr auto kBurst = 400ms;
// How far the input may place the burst's edges from where the output placed them. On the null sink they
// lie within a millisecond of each other (bench/bench_capture); this is a loose bound, a sink's block
// or so, that a stretch misplaced by the input's own latency still fails.
constexpr auto kPlacementTolerance = 5ms;

// ALSA devices for the sound server's sinks and their monitors, as a user makes one for the line input
// that hears the chip: PortAudio lists them by these names. Read from the home folder the first time ALSA
// starts in this process.
constexpr char kDefaultMonitor[] = "sonabrik_null_in";
constexpr char kChipMonitor[] = "sonabrik_chip_in";
constexpr char kChipOutput[] = "sonabrik_chip_out";

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Plays silence and, once fired, a sine burst from the start of the next buffer, noting where on the
// steady clock the output placed the burst's first frame.
class Burst {
 public:
  Burst(double hz, bool leftOnly) : hz_(hz), leftOnly_(leftOnly) {}

  AudioOutput::RenderFn Render() {
    return [this](float* stereo, int frames, double secondsUntilHeard, bool) {
      if (fired_.load() && !started_) {
        started_ = true;
        start_.store((Clock::now() + Seconds(secondsUntilHeard)).time_since_epoch().count());
      }
      for (int i = 0; i < frames; ++i) {
        float v = 0.0f;
        if (started_ && played_ < length_)
          v = kLevel * static_cast<float>(std::sin(2 * std::numbers::pi * hz_ * played_++ / kRate));
        stereo[2 * i] = v;
        stereo[2 * i + 1] = leftOnly_ ? 0.0f : v;
      }
    };
  }
  void Fire() { fired_.store(true); }
  bool Placed() const { return start_.load() != 0; }
  Clock::time_point Start() const { return Clock::time_point(Clock::duration(start_.load())); }
  Clock::time_point End() const { return Start() + Seconds(static_cast<double>(length_) / kRate); }

 private:
  const double hz_;
  const bool leftOnly_;
  const std::int64_t length_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(kBurst).count() * kRate / 1000;
  std::atomic<bool> fired_{false};
  std::atomic<Clock::rep> start_{0};
  bool started_ = false;  // the render function's
  std::int64_t played_ = 0;
};

// The loud part of a stretch: the first and one past the last sample that reach half of `level`.
struct Loud {
  std::ptrdiff_t first = -1;
  std::ptrdiff_t end = -1;
};

Loud FindLoud(const std::vector<float>& samples, float level) {
  Loud loud;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < level / 2) continue;
    if (loud.first < 0) loud.first = static_cast<std::ptrdiff_t>(i);
    loud.end = static_cast<std::ptrdiff_t>(i) + 1;
  }
  return loud;
}

// From the sign changes, which a sine has two of a period.
double Frequency(const std::vector<float>& samples, Loud loud) {
  int changes = 0;
  for (std::ptrdiff_t i = loud.first + 1; i < loud.end; ++i)
    changes += (samples[static_cast<std::size_t>(i - 1)] < 0) != (samples[static_cast<std::size_t>(i)] < 0);
  return changes / 2.0 / (static_cast<double>(loud.end - loud.first) / kRate);
}

}  // namespace

class TestAudioInput : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void hearsWhatPlaysWhereItPlayed_data();
  void hearsWhatPlaysWhereItPlayed();
  void listsInputsAndMonitors();
  void refusesDeviceNotThere();
  void forgetsBeyondHistory();
  void serverGoneFailsOnceAndComesBack_data();
  void serverGoneFailsOnceAndComesBack();  // last: it stops the server

 private:
  QTemporaryDir home_;
  fixtures::PrivateSoundServer server_;
};

void TestAudioInput::initTestCase() {
  QVERIFY(home_.isValid());
  const QString sink = qEnvironmentVariable("SONABRIK_TEST_SINK", "sonabrik_null");
  const QString chipSink = qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK", "sonabrik_chip");
  QFile asoundrc(home_.filePath(QStringLiteral(".asoundrc")));
  QVERIFY(asoundrc.open(QIODevice::WriteOnly));
  asoundrc.write(QStringLiteral("pcm.%1 { type pulse; device \"%2.monitor\" }\n"
                                "pcm.%3 { type pulse; device \"%4.monitor\" }\n"
                                "pcm.%5 { type pulse; device \"%4\" }\n")
                     .arg(QLatin1String(kDefaultMonitor), sink, QLatin1String(kChipMonitor), chipSink,
                          QLatin1String(kChipOutput))
                     .toUtf8());
  asoundrc.close();
  qputenv("HOME", QFile::encodeName(home_.path()));
  // The system's default input records what the default sink plays.
  qputenv("PULSE_SOURCE", (sink + ".monitor").toUtf8());
  // A server of its own: a monitor hears whatever else plays on its sink, and this test stops it.
  QVERIFY(server_.Start());
}

void TestAudioInput::cleanupTestCase() {
  server_.Stop();
}

void TestAudioInput::hearsWhatPlaysWhereItPlayed_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("input");
  QTest::addColumn<double>("hz");
  QTest::addColumn<bool>("leftOnly");
  QTest::addColumn<float>("level");  // of the channels mixed

  QTest::newRow("default input, default output") << QString() << QString() << 700.0 << false << kLevel;
  // Nothing plays on the default sink: an input that took the default instead would hear silence.
  QTest::newRow("monitor of the chip's sink by name")
      << QString(kChipOutput) << QString(kChipMonitor) << 1300.0 << false << kLevel;
  QTest::newRow("one side of the line")
      << QString() << QString(kDefaultMonitor) << 1000.0 << true << kLevel / 2;
}

void TestAudioInput::hearsWhatPlaysWhereItPlayed() {
  QFETCH(QString, output);
  QFETCH(QString, input);
  QFETCH(double, hz);
  QFETCH(bool, leftOnly);
  QFETCH(float, level);

  // A burst with a dropout on either side says nothing about the placement: played again, twice at most.
  for (int attempt = 1;; ++attempt) {
    std::atomic<int> failures{0};
    PortAudioInput in;
    QVERIFY(in.Open(kRate, input.toStdString(), [&failures] { ++failures; }));
    Burst burst(hz, leftOnly);
    PortAudioOutput out;
    QVERIFY(out.Open(kRate, output.toStdString(), burst.Render(), [] {}));
    // A recorder joining a sink changes its latency, and the output's reports of it take a moment to
    // follow.
    QTest::qWait(1000);
    const std::uint64_t dropouts = out.DropoutCount();
    burst.Fire();
    QTRY_VERIFY(burst.Placed());
    const Clock::time_point start = burst.Start();
    const Clock::time_point end = burst.End();
    QTRY_VERIFY_WITH_TIMEOUT(in.HeardUntil() >= end + 100ms, 5000);
    const bool droppedOut = out.DropoutCount() != dropouts;
    out.Close();

    const HeardStretch heard = in.Heard(start - 100ms, end + 100ms);
    QCOMPARE(heard.sampleRate, kRate);
    QVERIFY(std::abs(Ms(heard.start - (start - 100ms))) < 1000.0 / kRate);
    if ((heard.hole || droppedOut) && attempt < 3) {
      qInfo("attempt %d: sound was lost (%s); played again", attempt, heard.hole ? "input" : "output");
      continue;
    }
    QVERIFY(!heard.hole);
    QCOMPARE(in.OverflowCount(), std::uint64_t{0});

    const Loud loud = FindLoud(heard.samples, level);
    QVERIFY2(loud.first >= 0, "nothing heard");
    const auto heardStart = heard.start + Seconds(static_cast<double>(loud.first) / kRate);
    const auto heardEnd = heard.start + Seconds(static_cast<double>(loud.end) / kRate);
    qInfo("heard from %+.2f ms to %+.2f ms of where it played", Ms(heardStart - start), Ms(heardEnd - end));
    QVERIFY2(std::abs(Ms(heardStart - start)) <= Ms(kPlacementTolerance), "start misplaced");
    QVERIFY2(std::abs(Ms(heardEnd - end)) <= Ms(kPlacementTolerance), "end misplaced");
    QVERIFY(std::abs(Frequency(heard.samples, loud) / hz - 1) < 0.01);
    const float peak =
        std::abs(*std::max_element(heard.samples.begin() + loud.first, heard.samples.begin() + loud.end,
                                   [](float a, float b) { return std::abs(a) < std::abs(b); }));
    QVERIFY2(std::abs(peak / level - 1) < 0.05f, qPrintable(QString::number(peak)));
    QCOMPARE(failures.load(), 0);
    return;
  }
}

void TestAudioInput::listsInputsAndMonitors() {
  PortAudioInput in;
  const std::vector<std::string> names = in.DeviceNames();
  for (const char* monitor : {kDefaultMonitor, kChipMonitor})
    QVERIFY2(std::find(names.begin(), names.end(), monitor) != names.end(), monitor);
  QVERIFY(std::find(names.begin(), names.end(), std::string()) == names.end());
}

void TestAudioInput::refusesDeviceNotThere() {
  PortAudioInput in;
  QVERIFY(!in.Open(kRate, "sonabrik_no_such_input", [] {}));
  QVERIFY(!in.IsOpen());
  const HeardStretch heard = in.Heard(Clock::now() - 1s, Clock::now());
  QVERIFY(heard.hole);
  QVERIFY(std::all_of(heard.samples.begin(), heard.samples.end(), [](float s) { return s == 0.0f; }));
  // Refused, not broken: the next opening of a device that is there records.
  QVERIFY(in.Open(kRate, kDefaultMonitor, [] {}));
  const Clock::time_point opened = Clock::now();
  QTRY_VERIFY(in.HeardUntil() > opened);
}

void TestAudioInput::forgetsBeyondHistory() {
  PortAudioInput in(1s);
  QVERIFY(in.Open(kRate, kDefaultMonitor, [] {}));
  const Clock::time_point opened = Clock::now();
  QTRY_VERIFY_WITH_TIMEOUT(in.HeardUntil() >= opened + 2500ms, 10000);
  QVERIFY(in.Heard(opened + 300ms, opened + 600ms).hole);
  const Clock::time_point until = in.HeardUntil();
  const HeardStretch recent = in.Heard(until - 900ms, until);
  QVERIFY(!recent.hole);
  QVERIFY(std::abs(static_cast<double>(recent.samples.size()) - 0.9 * kRate) <= 2);
}

void TestAudioInput::serverGoneFailsOnceAndComesBack_data() {
  QTest::addColumn<bool>("killed");
  QTest::newRow("stopped") << false;
  QTest::newRow("killed") << true;
}

void TestAudioInput::serverGoneFailsOnceAndComesBack() {
  QFETCH(bool, killed);
  QVERIFY(server_.Start());
  std::atomic<int> failures{0};
  PortAudioInput in;
  QVERIFY(in.Open(kRate, "", [&failures] { ++failures; }));
  const Clock::time_point opened = Clock::now();
  QTRY_VERIFY(in.HeardUntil() > opened);

  QVERIFY(killed ? server_.Kill() : server_.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(failures.load(), 1, 5000);
  in.Close();
  QVERIFY(!in.IsOpen());
  QVERIFY(!in.Open(kRate, "", [] {}));

  QVERIFY(server_.Start());
  QVERIFY(in.Open(kRate, "", [&failures] { ++failures; }));
  const Clock::time_point reopened = Clock::now();
  QTRY_VERIFY(in.HeardUntil() > reopened);
  in.Close();
  QCOMPARE(failures.load(), 1);
}

QTEST_MAIN(TestAudioInput)
#include "tst_audioinput.moc"
