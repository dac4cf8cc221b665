// The window's one way to play a row's clip, shared by the download and the preview, as the preview
// shows it, on the real output: a
// private sound server of this test's own (scripts/sound-server), which the test stops mid-clip and
// starts again. What played is recorded from the server's null sink.

#include "AudioFixtures.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "device/Messages.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using fixtures::Clock;
using namespace sonabrik;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
constexpr int kThreshold = 8000;

}  // namespace

class TestPlayback : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void playsRowAndHandsItsEndOver();
  void replacesTheCurrentStream();
  void rowsThatDoNotPlay_data();
  void rowsThatDoNotPlay();
  void destroyedWindowLeavesNothingPlaying();
  void deadOutputEndsClipAsFailedAndRecovers();

 private:
  QString Clip(const QString& name, double seconds);
  // Previews `row` as the user does: the row selected (none for -1), then Play.
  void Preview(int row);

  QTemporaryDir dir_;
  fixtures::PrivateSoundServer server_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  AudioEngine* audio_ = nullptr;
};

QString TestPlayback::Clip(const QString& name, double seconds) {
  const QString path = dir_.filePath(name);
  const auto frames = static_cast<std::int64_t>(seconds * kRate);
  return fixtures::WriteSquareWav(path, frames) ? path : QString();
}

void TestPlayback::initTestCase() {
  QVERIFY(dir_.isValid());
  // A server of its own, which this test stops.
  QVERIFY(server_.Start());
}

void TestPlayback::cleanupTestCase() {
  server_.Stop();
}

void TestPlayback::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  window_ = &fx_->window();
  audio_ = &fx_->audio();
  fx_->RecordMessages();
  window_->OpenFiles({Clip("short.wav", 0.3), Clip("long.wav", 10.0), Clip("half.wav", 0.5)});
  QCOMPARE(window_->lstvw_Files->topLevelItemCount(), 3);
  QVERIFY(audio_->IsOutputOpen());
}

void TestPlayback::cleanup() {
  fx_.reset();
  window_ = nullptr;
  audio_ = nullptr;
}

void TestPlayback::Preview(int row) {
  QTreeWidget& list = *window_->lstvw_Files;
  if (row < 0)
    ClearSelection(list);
  else
    SelectRow(list, row);
  window_->btbtn_Play->click();
}

void TestPlayback::playsRowAndHandsItsEndOver() {
  Tfrm_Main& w = *window_;
  Preview(0);
  QVERIFY(w.Playing());
  QCOMPARE(w.PreviewedRow(), 0);
  // Its end, played whole, reaches the window once: the preview goes on with the next row.
  QTRY_COMPARE_WITH_TIMEOUT(w.PreviewedRow(), 1, 5000);
  QVERIFY(w.Playing());
  QTest::qWait(300);
  QCOMPARE(w.PreviewedRow(), 1);
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestPlayback::replacesTheCurrentStream() {
  Tfrm_Main& w = *window_;
  Preview(1);
  const StreamHandle first = w.CurrentStream();
  Preview(0);
  QVERIFY(w.CurrentStream() != first);
  QVERIFY(!audio_->Exists(first));
  QCOMPARE(w.PreviewedRow(), 0);
  // Only the clip now current has an end to hand over.
  QTRY_COMPARE_WITH_TIMEOUT(w.PreviewedRow(), 1, 5000);
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestPlayback::rowsThatDoNotPlay_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("fileRemoved");
  QTest::newRow("no row") << -1 << false;
  QTest::newRow("file removed since it was added") << 2 << true;
}

void TestPlayback::rowsThatDoNotPlay() {
  QFETCH(int, row);
  QFETCH(bool, fileRemoved);
  Tfrm_Main& w = *window_;
  if (fileRemoved) QVERIFY(QFile::remove(dir_.filePath("half.wav")));
  Preview(1);
  QVERIFY(w.Playing());
  const StreamHandle first = w.CurrentStream();

  Preview(row);
  // The stream that played is gone all the same, and nothing is left in its place.
  QVERIFY(!audio_->Exists(first));
  QVERIFY(!audio_->Exists(w.CurrentStream()));
  QVERIFY(!w.Playing());
  QCOMPARE(w.PreviewedRow(), -1);
  QTest::qWait(300);
  QCOMPARE(w.PreviewedRow(), -1);
  const QList<fixtures::Box> boxes = {
      {QStringLiteral("Error"), msg::CannotPlay(dir_.filePath("half.wav")), MessageKind::Error}};
  QCOMPARE(fx_->messages, fileRemoved ? boxes : QList<fixtures::Box>{});
}

void TestPlayback::destroyedWindowLeavesNothingPlaying() {
  Preview(1);
  QVERIFY(window_->Playing());
  const StreamHandle stream = window_->CurrentStream();
  fx_->DestroyWindow();  // never closed
  window_ = nullptr;
  QVERIFY(!audio_->Exists(stream));
  QVERIFY(audio_->IsOutputOpen());
}

void TestPlayback::deadOutputEndsClipAsFailedAndRecovers() {
  Tfrm_Main& w = *window_;
  Preview(1);
  QTest::qWait(1000);
  QCOMPARE(w.PreviewedRow(), 1);
  QVERIFY(fx_->messages.isEmpty());

  QVERIFY(server_.Stop());
  const Clock::time_point stopped = Clock::now();
  // Failed, not played: the preview stops there and says so, rather than go on with the next row.
  QTRY_COMPARE_WITH_TIMEOUT(fx_->messages.size(), 1, 5000);
  qInfo("the end came %.0f ms after the server was stopped",
        std::chrono::duration<double, std::milli>(Clock::now() - stopped).count());
  QCOMPARE(fx_->messages.front(),
           (fixtures::Box{QStringLiteral("Error"), msg::CannotPlay(RowFileName(*w.lstvw_Files, 1)),
                          MessageKind::Error}));
  QCOMPARE(w.PreviewedRow(), -1);
  QVERIFY(!w.Playing());
  QVERIFY(!audio_->IsOutputOpen());
  fx_->messages.clear();

  // The server back: the next clip opens the output again and is heard whole. A server just started
  // now and then drops audio of its own accord; then (twice at most) it is heard again. A gap the engine
  // caused counts as an underrun and is not.
  QVERIFY(server_.Start());
  std::int64_t heard = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    fixtures::MonitorCapture capture;
    QVERIFY(capture.Start(qEnvironmentVariable("SONABRIK_TEST_SINK", "sonabrik_null") + ".monitor"));
    const std::uint64_t underruns = audio_->UnderrunCount();
    Preview(2);  // the last row: played whole, the preview ends with it
    QVERIFY(w.Playing());
    QTRY_COMPARE_WITH_TIMEOUT(w.PreviewedRow(), -1, 5000);
    QVERIFY(!w.Playing());
    QCOMPARE(fx_->messages, QList<fixtures::Box>{});
    QVERIFY(capture.WaitUntilRecorded(Clock::now() + std::chrono::milliseconds(50), std::chrono::seconds(5)));
    heard = capture.FindSound(0, kThreshold).frames();
    if (heard == kRate / 2 || audio_->UnderrunCount() != underruns) break;
    qInfo("attempt %d: the sound server dropped audio; heard again", attempt);
  }
  QCOMPARE(heard, std::int64_t{kRate / 2});
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
