// The playback check on simulated chip paths (fixtures::CaptureChip): a clip and what the line input heard
// as the chip played it back, good or with each fault a playback can have, judged as the address table
// shows it; and the picture a user opens behind a verdict.

#include "ChipPath.h"
#include "app/PlaybackPicture.h"
#include "audio/PlaybackCheck.h"

#include <QImage>
#include <QTest>

#include <cmath>

using fixtures::ChipPath;
using fixtures::ClipShape;
using fixtures::Fault;
using namespace sonabrik;

Q_DECLARE_METATYPE(ClipShape)
Q_DECLARE_METATYPE(ChipPath)
Q_DECLARE_METATYPE(LagWindow)
Q_DECLARE_METATYPE(PlaybackVerdict)

namespace {

constexpr int kClipRate = 44100;
constexpr double kClipSeconds = 3;
// The latencies a verification searches, as the benchmark sets them.
constexpr LagWindow kWindow{0.0, 0.3};

std::vector<float> Clip(ClipShape shape, std::uint64_t seed) {
  return fixtures::SyntheticClip(seed, shape, kClipRate, kClipSeconds);
}

ChipPath Path(Fault fault = Fault::None, double amount = 0) {
  ChipPath path;
  path.fault = fault;
  path.amount = amount;
  return path;
}

PlaybackComparison Judge(const std::vector<float>& clip, const ChipPath& path, LagWindow window = kWindow) {
  const std::vector<float> capture = fixtures::CaptureChip(clip, kClipRate, path);
  return ComparePlayback({clip, kClipRate}, {capture, path.captureRate}, window);
}

// What the address table would show, with the figures behind it: a failure says why.
QByteArray Shown(const PlaybackComparison& c) {
  return PlaybackCaption(c).replace(QLatin1Char('\n'), QLatin1String(" / ")).toUtf8();
}

}  // namespace

class TestPlaybackCheck : public QObject {
  Q_OBJECT

 private slots:
  void verdicts_data();
  void verdicts();
  void picture();
};

void TestPlaybackCheck::verdicts_data() {
  QTest::addColumn<ClipShape>("shape");
  QTest::addColumn<ChipPath>("path");
  QTest::addColumn<LagWindow>("window");
  QTest::addColumn<PlaybackVerdict>("verdict");

  const auto row = [](const char* name, ClipShape shape, const ChipPath& path, PlaybackVerdict verdict,
                      LagWindow window = kWindow) {
    QTest::newRow(name) << shape << path << window << verdict;
  };
  using enum PlaybackVerdict;

  row("good speech", ClipShape::Speech, Path(), Ok);
  row("good chirps", ClipShape::Chirps, Path(), Ok);
  // A sound card at 44.1 kHz, a volume a little low, a chip's clock off and a noisy input.
  ChipPath real = Path();
  real.captureRate = 44100;
  real.lagSeconds = 0.17;
  real.gainDb = -5;
  real.driftPpm = 250;
  real.noiseDbfs = -62;
  row("good on a real path", ClipShape::Speech, real, Ok);

  ChipPath late = Path();
  late.lagSeconds = 0.27;
  row("late within window", ClipShape::Chirps, late, Ok);
  late.lagSeconds = 0.8;
  row("late beyond window", ClipShape::Speech, late, Differs);
  // A window that does not start at the capture's start: sound before it is no match either.
  late.lagSeconds = 0.05;
  row("early before window", ClipShape::Speech, late, Differs, {0.2, 0.5});

  ChipPath quiet = Path();
  quiet.gainDb = -25;
  row("25 dB quieter", ClipShape::Speech, quiet, TooQuiet);

  row("clipped at 40%", ClipShape::Chirps, Path(Fault::Clipped, 0.4), Clipped);
  row("input 6 dB over", ClipShape::Speech, Path(Fault::InputOverdriven, 6), Clipped);
  row("last 30% cut", ClipShape::Speech, Path(Fault::Cut, 0.3), Cut);
  row("150 ms gap", ClipShape::Speech, Path(Fault::Gap, 0.15), Differs);
  row("200 ms pause inserted", ClipShape::Speech, Path(Fault::InsertedGap, 0.2), Differs);
  row("noise only", ClipShape::Speech, Path(Fault::NoiseOnly), Differs);
  row("silence", ClipShape::Speech, Path(Fault::Silence), Silent);
  // A muted input, or a sound server's monitor with nothing playing, delivers zeros: not a line input's hiss.
  ChipPath zeros = Path(Fault::Silence);
  zeros.noiseDbfs = zeros.humDbfs = -1000;
  row("digital silence", ClipShape::Speech, zeros, Silent);

  ChipPath other = Path(Fault::OtherClip);
  other.other = Clip(ClipShape::Speech, 12);
  row("another clip", ClipShape::Speech, other, Differs);
}

void TestPlaybackCheck::verdicts() {
  QFETCH(ClipShape, shape);
  QFETCH(ChipPath, path);
  QFETCH(LagWindow, window);
  QFETCH(PlaybackVerdict, verdict);

  const PlaybackComparison result = Judge(Clip(shape, 11), path, window);
  QVERIFY2(result.verdict == verdict,
           Shown(result) + " where " + PlaybackVerdictText(verdict).toUtf8() + " was due");

  switch (verdict) {
    case PlaybackVerdict::Ok:
      // Well clear of the limit: a good path is not a near miss.
      QVERIFY2(result.score > 0.9, Shown(result));
      // The lag lays the playback under the clip: a millisecond off, and the highs no longer line up.
      QVERIFY2(std::abs(result.lagSeconds - path.lagSeconds) < 0.001, Shown(result));
      QVERIFY2(result.gaps.empty() && result.clipped.empty(), Shown(result));
      break;
    case PlaybackVerdict::Clipped:
      QVERIFY2(!result.clipped.empty(), Shown(result));
      break;
    case PlaybackVerdict::Cut:
      QVERIFY2(std::abs(result.playedSeconds / result.clipSeconds - (1 - path.amount)) < 0.1, Shown(result));
      break;
    case PlaybackVerdict::TooQuiet:
      QVERIFY2(std::abs(result.rmsDifferenceDb + 25) < 3, Shown(result));
      break;
    case PlaybackVerdict::Differs:
      if (path.fault == Fault::Gap || path.fault == Fault::InsertedGap) {
        // The band a user is shown starts where the sound went missing, and a dropout's is as long as
        // the dropout. After a pause the rest comes late and lies under the wrong part of the clip, so
        // its band may run on.
        QVERIFY2(!result.gaps.empty(), Shown(result));
        const double start = double(result.gaps.front().first) / result.rate;
        QVERIFY2(std::abs(start - path.at * kClipSeconds) < path.amount, Shown(result));
        QVERIFY2(result.longestGapSeconds > path.amount - 0.03, Shown(result));
        if (path.fault == Fault::Gap) QVERIFY2(result.longestGapSeconds < path.amount + 0.03, Shown(result));
      } else {
        QVERIFY2(result.score < playback_limits::kMinScore, Shown(result));
      }
      break;
    case PlaybackVerdict::Silent:
      // Silence has no flat tops to show.
      QVERIFY2(result.clipped.empty() && result.captureClippedShare == 0, Shown(result));
      break;
  }
}

void TestPlaybackCheck::picture() {
  const std::vector<float> clip = Clip(ClipShape::Chirps, 11);
  const PlaybackComparison good = Judge(clip, Path());
  const PlaybackComparison clipped = Judge(clip, Path(Fault::Clipped, 0.4));
  QCOMPARE(PlaybackVerdictText(good.verdict), QStringLiteral("OK"));
  QCOMPARE(PlaybackVerdictText(clipped.verdict), QStringLiteral("clipped"));

  // The caption's first line says the verdict; the second always speaks of clipping.
  QVERIFY(PlaybackCaption(good).section(QLatin1Char('\n'), 0, 0).startsWith(QStringLiteral("OK")));
  QVERIFY(PlaybackCaption(clipped).section(QLatin1Char('\n'), 0, 0).startsWith(QStringLiteral("clipped")));

  const auto render = [](const PlaybackComparison& comparison) {
    PlaybackPicture picture;
    picture.SetComparison(comparison);
    picture.resize(picture.sizeHint());
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    picture.render(&image);
    return image;
  };
  // Waveform ink is strongly coloured; the frames, the axis and the caption are grey or black, and the
  // marks behind the waves are pale.
  const auto inkedColumns = [](const QImage& image, int top, int bottom) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
      int y = top;
      while (y < bottom && image.pixelColor(x, y).hsvSaturation() <= 150) ++y;
      columns += y < bottom;
    }
    return columns;
  };
  // The band behind a clipped stretch.
  const QColor mark(255, 170, 170);
  const auto marked = [&](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == mark) ++count;
    return count;
  };

  for (const PlaybackComparison* comparison : {&good, &clipped}) {
    const QImage image = render(*comparison);
    const QColor background = image.pixelColor(0, 0);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) != background) ++painted;
    QVERIFY2(painted > image.width() * image.height() / 4, qPrintable(QString::number(painted)));
    // The clip above, the playback below, each drawn across much of its lane.
    const int half = image.height() / 2;
    QVERIFY2(inkedColumns(image, 0, half) > image.width() / 2,
             qPrintable(QString::number(inkedColumns(image, 0, half))));
    QVERIFY2(inkedColumns(image, half, image.height()) > image.width() / 2,
             qPrintable(QString::number(inkedColumns(image, half, image.height()))));
  }
  QCOMPARE(marked(render(good)), 0);
  QVERIFY(marked(render(clipped)) > 0);
}

QTEST_MAIN(TestPlaybackCheck)
#include "tst_playbackcheck.moc"
