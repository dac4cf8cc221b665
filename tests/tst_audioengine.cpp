// The audio engine on its real output path: PortAudio's default device, which the test environment
// routes to a private PulseAudio null sink (scripts/sound-server). What played is recorded from the
// sink's monitor. Run as a second CTest entry with the server unreachable, the same program checks that
// the engine measures files and plays nothing when there is no device.

#include "AudioFixtures.h"
#include "SoundServer.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "audio/Decoder.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

using fixtures::Clock;
using sonabrik::AudioEngine;
using sonabrik::StreamHandle;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
constexpr float kLevel = 0.5f;
// How much earlier than the truth the recording may place the end of a clip (see MonitorCapture).
constexpr std::chrono::milliseconds kCaptureSlack{3};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::int64_t DecodedFrames(const QString& path) {
  auto decoder = sonabrik::OpenDecoder(path);
  if (!decoder) return -1;
  std::vector<float> block(4096 * static_cast<std::size_t>(decoder->Channels()));
  std::int64_t frames = 0;
  for (std::size_t got; (got = decoder->Read(block.data(), 4096)) > 0;)
    frames += static_cast<std::int64_t>(got);
  return frames;
}

// Takes a stream's end-of-stream notifications the way the program's window does: the procedure, on an
// engine thread, queues the event to this object's (the main) thread, which acts on it only while the
// stream still exists.
class EndWatch : public QObject {
 public:
  void Attach(AudioEngine& engine, StreamHandle stream) {
    engine.SetEndOfStream(stream, [this, &engine](StreamHandle handle) {
      const Clock::time_point at = Clock::now();
      procCalls.fetch_add(1);
      if (QThread::currentThread() == mainThread) procOnMainThread.store(true);
      QMetaObject::invokeMethod(
          this,
          [this, &engine, handle, at] {
            if (!engine.Exists(handle)) return;
            ++events;
            firedAt = at;
            handledOffMainThread |= QThread::currentThread() != mainThread;
          },
          Qt::QueuedConnection);
    });
  }

  QThread* const mainThread = QThread::currentThread();  // made by the test, on the main thread
  std::atomic<int> procCalls{0};
  std::atomic<bool> procOnMainThread{false};
  int events = 0;
  bool handledOffMainThread = false;
  Clock::time_point firedAt;
};

}  // namespace

class TestAudioEngine : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void playsWholeClipAndEndsAfterIt_data();
  void playsWholeClipAndEndsAfterIt();
  void interruptions_data();
  void interruptions();
  void harmlessHandles_data();
  void harmlessHandles();
  void unreadable_data();
  void unreadable();
  void lengths_data();
  void lengths();
  void lengthsOfAlteredMp3_data();
  void lengthsOfAlteredMp3();
  void withoutOutput();

 private:
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString Clip(const QString& name, int format, int rate, int channels, double seconds);
  QString Mp3(const QString& name, int rate, int channels, double seconds, const QStringList& lameArguments);
  bool PlaybackExpected();

  QTemporaryDir dir_;
  bool noOutputExpected_ = false;
  QString sink_;
  std::unique_ptr<AudioEngine> engine_;
  // Runs through the whole test: a recorder joining the sink changes its latency, and PulseAudio's
  // reports of the output's latency take a while to follow.
  fixtures::MonitorCapture capture_;
};

QString TestAudioEngine::Clip(const QString& name, int format, int rate, int channels, double seconds) {
  const QString path = Path(name);
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  const bool ok = fixtures::WriteAudio(path, format, rate, channels, frames, [rate](std::int64_t f, int) {
    return fixtures::Square(f, rate, 441.0, kLevel);
  });
  return ok ? path : QString();
}

QString TestAudioEngine::Mp3(const QString& name, int rate, int channels, double seconds,
                             const QStringList& lameArguments) {
  const QString wav = Clip(name + ".source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, seconds);
  const QString mp3 = Path(name);
  return !wav.isEmpty() && fixtures::EncodeMp3(wav, mp3, lameArguments) ? mp3 : QString();
}

void TestAudioEngine::initTestCase() {
  QVERIFY(dir_.isValid());
  noOutputExpected_ = qEnvironmentVariableIsSet("SONABRIK_EXPECT_NO_OUTPUT");
  sink_ = qEnvironmentVariable("SONABRIK_TEST_SINK");
  engine_ = std::make_unique<AudioEngine>(sonabrik::CreateDefaultAudioOutput());
  if (!PlaybackExpected()) return;
  QVERIFY(engine_->OpenOutput());
  QVERIFY(capture_.Start(sink_ + ".monitor"));
  QTest::qWait(1000);
}

bool TestAudioEngine::PlaybackExpected() {
  return !noOutputExpected_ && !sink_.isEmpty();
}

void TestAudioEngine::playsWholeClipAndEndsAfterIt_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<std::int64_t>("heardFrames");  // of the square wave, at the output rate
  QTest::addColumn<int>("tolerance");             // frames; resampling and MP3 soften the edges
  QTest::addColumn<float>("volume");

  const auto frames = [](double seconds, int rate) {
    return static_cast<std::int64_t>(std::llround(seconds * rate) * kRate / rate);
  };
  QTest::newRow("wav") << Clip("plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0.4)
                       << frames(0.4, kRate) << 0 << 1.0f;
  QTest::newRow("wav at half volume")
      << Clip("half.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0.3) << frames(0.3, kRate) << 0 << 0.5f;
  QTest::newRow("wav 22.05 kHz mono") << Clip("mono22.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 0.4)
                                      << frames(0.4, 22050) << 8 << 1.0f;
  QTest::newRow("flac 48 kHz") << Clip("f48.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 0.4)
                               << frames(0.4, 48000) << 8 << 1.0f;
  // libsndfile would stop this one after a sixth of it.
  QTest::newRow("mp3 vbr without xing tag")
      << Mp3("vbr-notag.mp3", kRate, 2, 2.0, {"-V", "4", "-t"}) << frames(2.0, kRate) << 32 << 1.0f;
  QTest::newRow("unicode name") << Clip("Звук ελληνικά 🎵.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                                        0.3)
                                << frames(0.3, kRate) << 0 << 1.0f;
}

void TestAudioEngine::playsWholeClipAndEndsAfterIt() {
  SONABRIK_REQUIRE_SOUND_SERVER(PlaybackExpected());
  QFETCH(QString, path);
  QFETCH(std::int64_t, heardFrames);
  QFETCH(int, tolerance);
  QFETCH(float, volume);
  QVERIFY(!path.isEmpty());

  AudioEngine& engine = *engine_;
  engine.SetMasterVolume(volume);
  const StreamHandle stream = engine.OpenFileStream(path);
  QVERIFY(stream != 0);
  const double seconds = engine.BytesToSeconds(stream, engine.LengthBytes(stream));

  // A play during which the device reported a dropout says nothing about the engine's timing.
  for (int attempt = 0;; ++attempt) {
    EndWatch watch;
    watch.Attach(engine, stream);
    const std::uint64_t dropouts = engine.OutputDropoutCount();
    const std::uint64_t underruns = engine.UnderrunCount();
    const Clock::time_point playedAt = Clock::now();
    engine.Play(stream);
    QVERIFY(engine.IsPlaying(stream));
    QTRY_COMPARE_WITH_TIMEOUT(watch.events, 1, static_cast<int>(seconds * 1000) + 3000);
    QVERIFY(!engine.IsPlaying(stream));
    QVERIFY(
        capture_.WaitUntilRecorded(watch.firedAt + std::chrono::milliseconds(50), std::chrono::seconds(5)));
    QTest::qWait(200);  // room for a second, wrong notification

    const int expectedLevel = static_cast<int>(kLevel * volume * 32767);
    const fixtures::Span span = capture_.FindSound(capture_.FrameAt(playedAt), expectedLevel / 2);
    // The output dropped out (the device said so, or left a gap the engine had no part in). Such a play
    // says nothing about the engine, and the next one is very likely clean.
    const auto gaps = capture_.FindGaps(span, expectedLevel / 2);
    const bool gap =
        std::any_of(gaps.begin(), gaps.end(), [](const fixtures::Span& g) { return g.frames() >= 8; });
    const bool glitch =
        engine.OutputDropoutCount() != dropouts || (gap && engine.UnderrunCount() == underruns);
    if (glitch && attempt < 2) continue;

    QCOMPARE(watch.procCalls.load(), 1);
    QCOMPARE(watch.events, 1);
    QVERIFY(!watch.procOnMainThread.load());
    QVERIFY(!watch.handledOffMainThread);
    QVERIFY(span.found());
    QVERIFY2(std::abs(span.frames() - heardFrames) <= tolerance,
             qPrintable(QString("heard %1 frames of %2").arg(span.frames()).arg(heardFrames)));
    // Both sides (a mono file on both), at the master volume.
    const int left = capture_.TypicalLevel(span, 0);
    const int right = capture_.TypicalLevel(span, 1);
    QVERIFY2(std::abs(left - expectedLevel) <= expectedLevel / 10 &&
                 std::abs(right - expectedLevel) <= expectedLevel / 10,
             qPrintable(QString("level %1/%2, expected %3").arg(left).arg(right).arg(expectedLevel)));

    // Never before the clip's last sample has been heard, nor before a whole clip could have played.
    const Clock::time_point heardEnd = capture_.FrameTime(static_cast<double>(span.last + 1));
    QVERIFY2(
        watch.firedAt >= heardEnd - kCaptureSlack,
        qPrintable(QString("notified %1 ms before the end was heard").arg(Ms(heardEnd - watch.firedAt))));
    QVERIFY(watch.firedAt - playedAt >= std::chrono::duration<double>(seconds));
    // Nor so late that a recording would pick up a noticeable stretch of silence.
    QVERIFY2(watch.firedAt - heardEnd < std::chrono::milliseconds(200),
             qPrintable(QString("notified %1 ms after the end was heard").arg(Ms(watch.firedAt - heardEnd))));
    break;
  }
  engine.Free(stream);
  engine.SetMasterVolume(1.0f);
}

void TestAudioEngine::interruptions_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("ends");
  QTest::newRow("stop") << "stop" << 0;
  QTest::newRow("free") << "free" << 0;
  QTest::newRow("play again") << "replay" << 1;
  QTest::newRow("stop, then play") << "stop+play" << 1;
}

void TestAudioEngine::interruptions() {
  SONABRIK_REQUIRE_SOUND_SERVER(PlaybackExpected());
  QFETCH(QString, action);
  QFETCH(int, ends);
  AudioEngine& engine = *engine_;
  const StreamHandle stream =
      engine.OpenFileStream(Clip("interrupted.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0.6));
  QVERIFY(stream != 0);
  EndWatch watch;
  watch.Attach(engine, stream);

  engine.Play(stream);
  QTest::qWait(150);
  const Clock::time_point actedAt = Clock::now();
  if (action == "stop" || action == "stop+play") engine.Stop(stream);
  if (action == "free") engine.Free(stream);
  if (action == "stop") QVERIFY(!engine.IsPlaying(stream));
  if (action == "replay" || action == "stop+play") engine.Play(stream);
  QTest::qWait(1300);

  QCOMPARE(watch.procCalls.load(), ends);
  QCOMPARE(watch.events, ends);
  QCOMPARE(engine.IsPlaying(stream), false);
  // A second play starts from the beginning, so it ends no sooner than a whole clip after it began.
  if (ends) QVERIFY(watch.firedAt - actedAt >= std::chrono::milliseconds(600));
  engine.Free(stream);
}

void TestAudioEngine::harmlessHandles_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("zero") << "zero";
  QTest::newRow("freed") << "freed";
  QTest::newRow("never opened") << "unknown";
}

void TestAudioEngine::harmlessHandles() {
  QFETCH(QString, kind);
  AudioEngine& engine = *engine_;
  const QString wav = Clip("handle.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0.2);
  StreamHandle stream = 0;
  if (kind == "freed") {
    stream = engine.OpenFileStream(wav);
    QVERIFY(stream != 0);
    engine.Play(stream);
    engine.Free(stream);
  } else if (kind == "unknown") {
    stream = 0x7654321;
  }

  std::atomic<int> calls{0};
  engine.SetEndOfStream(stream, [&calls](StreamHandle) { calls.fetch_add(1); });
  engine.Play(stream);
  QVERIFY(!engine.IsPlaying(stream));
  QVERIFY(!engine.Exists(stream));
  QCOMPARE(engine.LengthBytes(stream), std::uint64_t{0});
  QVERIFY(engine.BytesToSeconds(stream, 1000) <= 0.0);
  engine.Stop(stream);
  engine.Free(stream);
  QTest::qWait(400);
  QCOMPARE(calls.load(), 0);

  // The engine is none the worse, and a stale handle does not come back as a new stream's.
  const StreamHandle next = engine.OpenFileStream(wav);
  QVERIFY(next != 0);
  QVERIFY(next != stream);
  QCOMPARE(engine.LengthBytes(next), std::uint64_t{8820 * 2 * 4});
  engine.Free(next);
}

void TestAudioEngine::unreadable_data() {
  QTest::addColumn<QString>("path");
  QByteArray noise(64 * 1024, '\0');
  QRandomGenerator random(20240613);
  for (char& byte : noise) byte = static_cast<char>(random.bounded(256));
  if (static_cast<unsigned char>(noise[0]) == 0xFF) noise[0] = 0x17;
  const QByteArray text = QByteArray("Track list\nintro.wav\noutro.wav\n").repeated(200);
  // Headers that promise MPEG audio in front of data that is none: must not play as noise.
  const QByteArray id3 = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + QByteArray(10, '\0');
  const QByteArray frameHeader("\xFF\xFB\x90\x64", 4);

  fixtures::WriteBytes(Path("text.txt"), text);
  fixtures::WriteBytes(Path("text.mp3"), text);
  fixtures::WriteBytes(Path("noise.bin"), noise);
  fixtures::WriteBytes(Path("noise.wav"), noise);
  fixtures::WriteBytes(Path("id3-noise.mp3"), id3 + noise);
  fixtures::WriteBytes(Path("header-noise.mp3"), frameHeader + noise);
  fixtures::WriteAudio(Path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0,
                       [](std::int64_t, int) { return 0.0f; });

  QTest::newRow("text") << Path("text.txt");
  QTest::newRow("text named .mp3") << Path("text.mp3");
  QTest::newRow("random bytes") << Path("noise.bin");
  QTest::newRow("random bytes named .wav") << Path("noise.wav");
  QTest::newRow("ID3 tag, then random bytes") << Path("id3-noise.mp3");
  QTest::newRow("frame header, then random bytes") << Path("header-noise.mp3");
  QTest::newRow("wav of no frames") << Path("empty.wav");
  QTest::newRow("missing") << Path("missing.wav");
}

void TestAudioEngine::unreadable() {
  QFETCH(QString, path);
  const StreamHandle stream = engine_->OpenFileStream(path);
  QCOMPARE(stream, StreamHandle{0});
  QCOMPARE(engine_->LengthBytes(stream), std::uint64_t{0});
}

void TestAudioEngine::lengths_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<std::int64_t>("sourceFrames");
  QTest::addColumn<bool>("exact");  // else the decoder adds the encoder's delay and padding
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("rate");

  QTest::newRow("wav") << Clip("len.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 1.2345)
                       << std::int64_t{54441} << true << 2 << kRate;
  QTest::newRow("wav float mono 22.05 kHz")
      << Clip("len22.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, 0.77) << std::int64_t{16979} << true
      << 1 << 22050;
  QTest::newRow("flac 48 kHz") << Clip("len48.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, 1.1)
                               << std::int64_t{52800} << true << 2 << 48000;
  QTest::newRow("aiff") << Clip("len.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, kRate, 2, 0.5)
                        << std::int64_t{22050} << true << 2 << kRate;
  QTest::newRow("ogg opus") << Clip("len.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 0.6)
                            << std::int64_t{28800} << true << 2 << 48000;
  QTest::newRow("ogg vorbis") << Clip("len.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate, 2, 0.9)
                              << std::int64_t{39690} << true << 2 << kRate;
  QTest::newRow("mp3 cbr") << Mp3("cbr.mp3", kRate, 2, 1.5, {"-b", "128"}) << std::int64_t{66150} << true << 2
                           << kRate;
  QTest::newRow("mp3 vbr") << Mp3("vbr.mp3", kRate, 2, 3.3, {"-V", "4"}) << std::int64_t{145530} << true << 2
                           << kRate;
  QTest::newRow("mp3 vbr without xing tag")
      << Mp3("vbr-t.mp3", kRate, 2, 3.3, {"-V", "4", "-t"}) << std::int64_t{145530} << false << 2 << kRate;
  QTest::newRow("mp3 vbr with ID3v2 and ID3v1 tags")
      << Mp3("tagged.mp3", kRate, 2, 1.3, {"-V", "4", "--tt", "Title", "--add-id3v2"}) << std::int64_t{57330}
      << true << 2 << kRate;
  // Known by content, not by name.
  QTest::newRow("mp3 named .wav") << Mp3("mp3-in-disguise.wav", kRate, 2, 0.5, {"-b", "128"})
                                  << std::int64_t{22050} << true << 2 << kRate;
  QTest::newRow("wav named .mp3") << Clip("wav-in-disguise.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1,
                                          0.5)
                                  << std::int64_t{22050} << true << 1 << kRate;
  QTest::newRow("mp3 32 kHz mono, unicode name")
      << Mp3("Звук ελληνικά 🎵.mp3", 32000, 1, 1.0, {"-b", "64"}) << std::int64_t{32000} << true << 1 << 32000;
}

void TestAudioEngine::lengths() {
  QFETCH(QString, path);
  QFETCH(std::int64_t, sourceFrames);
  QFETCH(bool, exact);
  QFETCH(int, channels);
  QFETCH(int, rate);
  QVERIFY(!path.isEmpty());

  const std::int64_t decoded = DecodedFrames(path);
  if (exact) {
    QCOMPARE(decoded, sourceFrames);
  } else {
    // Whole MPEG frames of 1152, with the encoder's delay in front: never less than went in.
    QVERIFY2(decoded >= sourceFrames && decoded <= sourceFrames + 3 * 1152,
             qPrintable(QString("decoded %1 of %2").arg(decoded).arg(sourceFrames)));
  }

  const StreamHandle stream = engine_->OpenFileStream(path);
  QVERIFY(stream != 0);
  const std::uint64_t bytes = engine_->LengthBytes(stream);
  QCOMPARE(bytes, static_cast<std::uint64_t>(decoded * channels * 4));
  QCOMPARE(engine_->BytesToSeconds(stream, bytes), static_cast<double>(decoded) / rate);
  engine_->Free(stream);
}

void TestAudioEngine::lengthsOfAlteredMp3_data() {
  QTest::addColumn<QString>("path");
  // Each still carries the LAME tag of the file it was made from, which no longer tells its length.
  const QString source = Mp3("altered.mp3", kRate, 2, 2.0, {"-V", "4"});
  QFile file(source);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QVERIFY(fixtures::WriteBytes(Path("cut.mp3"), bytes.left(bytes.size() / 2)));
  QVERIFY(fixtures::WriteBytes(Path("joined.mp3"), bytes + bytes));
  QTest::newRow("cut short") << Path("cut.mp3");
  QTest::newRow("two joined") << Path("joined.mp3");
}

void TestAudioEngine::lengthsOfAlteredMp3() {
  QFETCH(QString, path);
  const std::int64_t decoded = DecodedFrames(path);
  QVERIFY(decoded > 0);
  const StreamHandle stream = engine_->OpenFileStream(path);
  QCOMPARE(engine_->LengthBytes(stream), static_cast<std::uint64_t>(decoded * 2 * 4));
  engine_->Free(stream);
}

void TestAudioEngine::withoutOutput() {
  // Here either the server is out of reach, or the output is simply never opened.
  AudioEngine engine(sonabrik::CreateDefaultAudioOutput());
  if (noOutputExpected_) QVERIFY(!engine.OpenOutput());
  QVERIFY(!engine.IsOutputOpen());

  const StreamHandle stream =
      engine.OpenFileStream(Clip("silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 0.2));
  QVERIFY(stream != 0);
  QCOMPARE(engine.LengthBytes(stream), std::uint64_t{8820 * 2 * 4});
  QCOMPARE(engine.BytesToSeconds(stream, engine.LengthBytes(stream)), 0.2);
  std::atomic<int> calls{0};
  engine.SetEndOfStream(stream, [&calls](StreamHandle) { calls.fetch_add(1); });
  engine.Play(stream);
  QVERIFY(!engine.IsPlaying(stream));
  QTest::qWait(500);
  QCOMPARE(calls.load(), 0);
  engine.CloseOutput();
  QVERIFY(engine.Exists(stream));
}

QTEST_GUILESS_MAIN(TestAudioEngine)
#include "tst_audioengine.moc"
