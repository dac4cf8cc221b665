// The window's one way to play a row's clip, for the download and the preview, on the real output: a
// private sound server of this test's own (scripts/sound-server), which the test stops mid-clip and
// starts again. What played is recorded from the server's null sink.

#include "AudioFixtures.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using fixtures::Clock;
using namespace sonabrik;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
constexpr int kThreshold = 8000;

// What reached the window's end action, in order.
struct Ends {
  QList<StreamEnd> ends;
  bool offUiThread = false;
  std::function<void(StreamEnd)> Action() {
    return [this](StreamEnd end) {
      ends.append(end);
      offUiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    };
  }
};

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
  window_->ImportFiles({Clip("short.wav", 0.3), Clip("long.wav", 10.0), Clip("half.wav", 0.5)});
  QCOMPARE(window_->lstvw_Files->topLevelItemCount(), 3);
  QVERIFY(audio_->IsOutputOpen());
}

void TestPlayback::cleanup() {
  fx_.reset();
  window_ = nullptr;
  audio_ = nullptr;
}

void TestPlayback::playsRowAndHandsItsEndOver() {
  Tfrm_Main& w = *window_;
  Ends ends;
  QVERIFY(w.PlayRowFile(0, ends.Action()));
  QVERIFY(audio_->IsPlaying(w.hndl_Stream));
  QTRY_COMPARE_WITH_TIMEOUT(ends.ends.size(), 1, 5000);
  QCOMPARE(ends.ends.front(), StreamEnd::Played);
  QVERIFY(!ends.offUiThread);
  QTest::qWait(300);
  QCOMPARE(ends.ends.size(), 1);
}

void TestPlayback::replacesTheCurrentStream() {
  Tfrm_Main& w = *window_;
  Ends replaced, current;
  QVERIFY(w.PlayRowFile(1, replaced.Action()));
  const StreamHandle first = w.hndl_Stream;
  QVERIFY(w.PlayRowFile(0, current.Action()));
  QVERIFY(w.hndl_Stream != first);
  QVERIFY(!audio_->Exists(first));
  QTRY_COMPARE_WITH_TIMEOUT(current.ends.size(), 1, 5000);
  QVERIFY(replaced.ends.isEmpty());
}

void TestPlayback::rowsThatDoNotPlay_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("fileRemoved");
  QTest::newRow("no row") << -1 << false;
  QTest::newRow("past the end") << 3 << false;
  QTest::newRow("file removed since it was added") << 2 << true;
}

void TestPlayback::rowsThatDoNotPlay() {
  QFETCH(int, row);
  QFETCH(bool, fileRemoved);
  Tfrm_Main& w = *window_;
  if (fileRemoved) QVERIFY(QFile::remove(dir_.filePath("half.wav")));
  Ends playing, failing;
  QVERIFY(w.PlayRowFile(1, playing.Action()));
  const StreamHandle first = w.hndl_Stream;

  QVERIFY(!w.PlayRowFile(row, failing.Action()));
  // The stream that played is gone all the same, and nothing is left in its place.
  QVERIFY(!audio_->Exists(first));
  QVERIFY(!audio_->Exists(w.hndl_Stream));
  QTest::qWait(300);
  QVERIFY(playing.ends.isEmpty());
  QVERIFY(failing.ends.isEmpty());
}

void TestPlayback::destroyedWindowLeavesNothingPlaying() {
  Ends ends;
  QVERIFY(window_->PlayRowFile(1, ends.Action()));
  const StreamHandle stream = window_->hndl_Stream;
  fx_->DestroyWindow();  // never closed
  window_ = nullptr;
  QVERIFY(!audio_->Exists(stream));
  QVERIFY(audio_->IsOutputOpen());
}

void TestPlayback::deadOutputEndsClipAsFailedAndRecovers() {
  Tfrm_Main& w = *window_;
  Ends ends;
  QVERIFY(w.PlayRowFile(1, ends.Action()));
  QTest::qWait(1000);
  QVERIFY(ends.ends.isEmpty());

  QVERIFY(server_.Stop());
  const Clock::time_point stopped = Clock::now();
  QTRY_COMPARE_WITH_TIMEOUT(ends.ends.size(), 1, 5000);
  qInfo("the end came %.0f ms after the server was stopped",
        std::chrono::duration<double, std::milli>(Clock::now() - stopped).count());
  QCOMPARE(ends.ends.front(), StreamEnd::Failed);
  QVERIFY(!audio_->IsPlaying(w.hndl_Stream));
  QVERIFY(!audio_->IsOutputOpen());

  // The server back: the next clip opens the output again and is heard whole. A server just started
  // now and then drops audio of its own accord; then (twice at most) it is heard again. A gap the engine
  // caused counts as an underrun and is not.
  QVERIFY(server_.Start());
  std::int64_t heard = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    fixtures::MonitorCapture capture;
    QVERIFY(capture.Start(qEnvironmentVariable("SONABRIK_TEST_SINK", "sonabrik_null") + ".monitor"));
    const std::uint64_t underruns = audio_->UnderrunCount();
    Ends again;
    QVERIFY(w.PlayRowFile(2, again.Action()));
    QTRY_COMPARE_WITH_TIMEOUT(again.ends.size(), 1, 5000);
    QCOMPARE(again.ends.front(), StreamEnd::Played);
    QVERIFY(capture.WaitUntilRecorded(Clock::now() + std::chrono::milliseconds(50), std::chrono::seconds(5)));
    heard = capture.FindSound(0, kThreshold).frames();
    if (heard == kRate / 2 || audio_->UnderrunCount() != underruns) break;
    qInfo("attempt %d: the sound server dropped audio; heard again", attempt);
  }
  QCOMPARE(heard, std::int64_t{kRate / 2});
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
