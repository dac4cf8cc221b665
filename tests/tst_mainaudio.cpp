// The window's side of the audio engine: the end-of-stream hand-over to the UI thread, and closing.
#include "AudioFixtures.h"
#include "SoundServer.h"
#include "WindowFixture.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace sonabrik;

class TestMainAudio : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void endOfStreamReachesUiThreadOnce();
  void staleEndIsDropped_data();
  void staleEndIsDropped();
  void closingStopsPlaybackAndReleasesOutput();

 private:
  QString Clip(const QString& name, double seconds);

  QTemporaryDir dir_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  AudioEngine* audio_ = nullptr;
};

void TestMainAudio::initTestCase() {
  QVERIFY(dir_.isValid());
}

void TestMainAudio::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  window_ = &fx_->window();
  audio_ = &fx_->audio();
  // The tests run beside a headless sound server; without it they would prove nothing.
  SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
  QVERIFY(audio_->IsOutputOpen());
}

void TestMainAudio::cleanup() {
  fx_.reset();
}

QString TestMainAudio::Clip(const QString& name, double seconds) {
  const QString path = dir_.filePath(name);
  const auto frames = static_cast<std::int64_t>(seconds * 44100);
  const bool written =
      fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, frames,
                           [](std::int64_t f, int) { return fixtures::Square(f, 44100, 440, 0.3f); });
  return written ? path : QString();
}

void TestMainAudio::endOfStreamReachesUiThreadOnce() {
  Tfrm_Main& w = *window_;
  const QString clip = Clip(QStringLiteral("short.wav"), 0.2);
  QVERIFY(!clip.isEmpty());

  std::atomic<int> procCalls{0};
  int acted = 0;
  bool onUiThread = false;
  w.hndl_Stream = audio_->OpenFileStream(clip);
  QVERIFY(w.hndl_Stream != 0);
  audio_->SetEndOfStream(w.hndl_Stream, [&](StreamHandle stream) {
    ++procCalls;
    w.HandOverStreamEnd(stream, [&] {
      ++acted;
      onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
  });
  audio_->Play(w.hndl_Stream);
  QVERIFY(audio_->IsPlaying(w.hndl_Stream));

  QTRY_COMPARE_WITH_TIMEOUT(acted, 1, 5000);
  QVERIFY(onUiThread);
  QTest::qWait(300);  // one-time: nothing more comes
  QCOMPARE(acted, 1);
  QCOMPARE(procCalls.load(), 1);
  QVERIFY(!audio_->IsPlaying(w.hndl_Stream));
}

void TestMainAudio::staleEndIsDropped_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("stream stopped and freed") << "stop";
  QTest::newRow("stream replaced") << "replace";
  QTest::newRow("no stream") << "zero";
}

void TestMainAudio::staleEndIsDropped() {
  QFETCH(QString, change);
  Tfrm_Main& w = *window_;
  const QString clip = Clip(QStringLiteral("long.wav"), 2.0);
  QVERIFY(!clip.isEmpty());
  w.hndl_Stream = audio_->OpenFileStream(clip);
  const StreamHandle first = w.hndl_Stream;
  QVERIFY(first != 0);
  audio_->Play(first);

  // The engine's thread hands the end over; the UI thread changes the stream before it takes it up.
  int acted = 0;
  std::thread engineThread([&] { w.HandOverStreamEnd(first, [&] { ++acted; }); });
  engineThread.join();
  if (change == "stop") {
    w.StopPlayback();
  } else if (change == "replace") {
    w.StopPlayback();
    w.hndl_Stream = audio_->OpenFileStream(clip);
    QVERIFY(w.hndl_Stream != first);
  } else {
    w.hndl_Stream = 0;
    std::thread([&] { w.HandOverStreamEnd(0, [&] { ++acted; }); }).join();
  }
  QTest::qWait(50);
  QCOMPARE(acted, 0);
  audio_->Free(w.hndl_Stream);
  audio_->Free(first);
}

void TestMainAudio::closingStopsPlaybackAndReleasesOutput() {
  Tfrm_Main& w = *window_;
  const QString clip = Clip(QStringLiteral("playing.wav"), 3.0);
  QVERIFY(!clip.isEmpty());
  int ends = 0;
  w.hndl_Stream = audio_->OpenFileStream(clip);
  w.int_Track = 0;
  audio_->SetEndOfStream(w.hndl_Stream, [&](StreamHandle s) { w.HandOverStreamEnd(s, [&] { ++ends; }); });
  audio_->Play(w.hndl_Stream);
  QVERIFY(audio_->IsPlaying(w.hndl_Stream));

  QVERIFY(w.close());
  QVERIFY(!audio_->IsPlaying(w.hndl_Stream));
  QVERIFY(!audio_->Exists(w.hndl_Stream));
  QVERIFY(!audio_->IsOutputOpen());
  QCOMPARE(w.int_Track, -1);
  QTest::qWait(100);
  QCOMPARE(ends, 0);
}

QTEST_MAIN(TestMainAudio)
#include "tst_mainaudio.moc"
