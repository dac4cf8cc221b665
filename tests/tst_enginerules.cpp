// The engine's rules on when a play ends, proven step by step on an output whose buffers the test asks
// for (FakeAudioOutput): the end comes after the last frame and never before, an empty ring is not the
// end, Stop and Free silence a pending end, a replay starts over, a dead output ends every play as a
// failure and is opened again, an idle output pauses. The watch over the output reads a clock the test
// steps (SteppedClock), so its seconds pass at once. The timing on a real device is tst_audioengine's.

#include "AudioFixtures.h"
#include "FakeAudioOutput.h"
#include "SteppedClock.h"
#include "audio/AudioEngine.h"

#include <sndfile.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

using fixtures::Clock;
using sonabrik::AudioEngine;
using sonabrik::StreamEnd;
using sonabrik::StreamHandle;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
// Larger than the engine decodes ahead, so that a buffer this large always finds the ring short.
constexpr int kHugeBuffer = 1 << 16;

// Never 0, so silence and sound tell apart; varies, so order and a restart show.
float Sample(std::int64_t frame) {
  return 0.001f + static_cast<float>(frame % 997) / 2000.0f;
}

// What a play said at its end, as the engine's procedure was told, and when on `clock`.
class EndLog {
 public:
  explicit EndLog(const sonabrik::TimeSource& clock = sonabrik::TimeSource::Steady()) : clock_(clock) {}
  void Attach(AudioEngine& engine, StreamHandle stream) {
    engine.SetEndOfStream(stream, [this](StreamHandle s, StreamEnd end) {
      std::lock_guard lock(mutex_);
      ends_.push_back({s, end, clock_.Now()});
    });
  }
  struct End {
    StreamHandle stream;
    StreamEnd end;
    Clock::time_point at;
  };
  int Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(ends_.size());
  }
  End At(int i) {
    std::lock_guard lock(mutex_);
    return ends_.at(static_cast<std::size_t>(i));
  }

 private:
  const sonabrik::TimeSource& clock_;
  std::mutex mutex_;
  std::vector<End> ends_;
};

// The left channel of every frame that was not silence, in order.
void CollectSound(const std::vector<float>& buffer, std::vector<float>& sound) {
  for (std::size_t i = 0; i < buffer.size(); i += 2)
    if (buffer[i] != 0.0f) sound.push_back(buffer[i]);
}

bool IsSilence(const std::vector<float>& buffer) {
  return std::all_of(buffer.begin(), buffer.end(), [](float v) { return v == 0.0f; });
}

}  // namespace

class TestEngineRules : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void endFollowsLastFrame_data();
  void endFollowsLastFrame();
  void endWaitsUntilLastFrameIsHeard();
  void underrunIsNotTheEnd();
  void stopFreeReplay_data();
  void stopFreeReplay();
  void deadOutputEndsEveryPlayAndOpensAgain_data();
  void deadOutputEndsEveryPlayAndOpensAgain();
  void failedStreamOpensAgain_data();
  void failedStreamOpensAgain();
  void longBufferIsNotADeadOutput();
  void latePullIsADropout_data();
  void latePullIsADropout();
  void starvedOutputIsNotDead();
  void outputDeviceChosen();
  void idleOutputPausesAndWakes();
  void outputOpensInBackground();
  void noOutputIsSaidOnce();

 private:
  QString Clip(std::int64_t frames);
  // Renders `buffer`-frame buffers until `frames` frames of sound came (or long after).
  std::vector<float> RenderSound(std::int64_t frames, int buffer, EndLog* mustNotEnd = nullptr);
  // Pulls at about a device's pace until `done` or `timeout`, as a running device does when idle too:
  // an end that is told only by the buffer after the last frame needs it.
  bool PullUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Pulls buffer after buffer and steps the clock by each one's length, as a device pulls in real time,
  // until `span` of the clock has passed or `done`.
  void PullAndStep(std::chrono::milliseconds span, const std::function<bool()>& done = {});
  // Returns once the engine's watch has looked at the output at the clock's present time, and false
  // when it did not within two seconds. The watch reads the clock once a look and nothing else reads it
  // since the last step (nothing renders and no end is due); a paused output is not looked at.
  bool WatchLooked();
  // How a play heard to its end ends: with a dropout when the decoder fell behind the test's pulls.
  StreamEnd HeardEnd() const {
    return engine_->UnderrunCount() > 0 ? StreamEnd::PlayedWithDropout : StreamEnd::Played;
  }

  QTemporaryDir dir_;
  int clips_ = 0;
  SteppedClock clock_;                 // outlives every engine_
  FakeAudioOutput* output_ = nullptr;  // owned by engine_
  std::unique_ptr<AudioEngine> engine_;
};

QString TestEngineRules::Clip(std::int64_t frames) {
  const QString path = dir_.filePath(QString("clip%1.wav").arg(++clips_));
  const bool ok = fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, frames,
                                       [](std::int64_t f, int) { return Sample(f); });
  return ok ? path : QString();
}

std::vector<float> TestEngineRules::RenderSound(std::int64_t frames, int buffer, EndLog* mustNotEnd) {
  std::vector<float> sound;
  for (int i = 0; i < 20000 && static_cast<std::int64_t>(sound.size()) < frames; ++i) {
    const std::size_t before = sound.size();
    CollectSound(output_->Render(buffer), sound);
    // The end may only be said once the last frame is in a buffer.
    if (mustNotEnd && static_cast<std::int64_t>(sound.size()) < frames && mustNotEnd->Count() != 0) {
      qWarning("end after %zu of %lld frames", sound.size(), static_cast<long long>(frames));
      return {};
    }
    // The decoder is behind: give it a moment, as the device's clock would.
    if (sound.size() - before < static_cast<std::size_t>(buffer))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sound;
}

bool TestEngineRules::PullUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (const Clock::time_point until = Clock::now() + timeout; Clock::now() < until;) {
    if (done()) return true;
    output_->Render(512);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void TestEngineRules::PullAndStep(std::chrono::milliseconds span, const std::function<bool()>& done) {
  constexpr int kFrames = 512;
  constexpr auto kBuffer = std::chrono::microseconds(kFrames * 1000000LL / kRate);
  for (auto stepped = Clock::duration::zero(); stepped < span && !(done && done()); stepped += kBuffer) {
    output_->Render(kFrames);
    clock_.Step(kBuffer);
    // A moment for the decoder and the watch, which run on the real clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TestEngineRules::WatchLooked() {
  const bool looked = QTest::qWaitFor([&] { return clock_.ReadSinceStep() || !output_->IsRunning(); }, 2000);
  // A look holds the engine's lock from its reading the clock until it has acted: this returns after.
  (void)engine_->IsOutputOpen();
  return looked;
}

void TestEngineRules::initTestCase() {
  QVERIFY(dir_.isValid());
}

void TestEngineRules::init() {
  auto output = std::make_unique<FakeAudioOutput>();
  output_ = output.get();
  engine_ = std::make_unique<AudioEngine>(std::move(output), clock_);
  QVERIFY(engine_->OpenOutput());
}

void TestEngineRules::cleanup() {
  engine_.reset();
  output_ = nullptr;
}

void TestEngineRules::endFollowsLastFrame_data() {
  QTest::addColumn<qint64>("frames");
  QTest::addColumn<int>("buffer");
  QTest::newRow("one frame") << qint64{1} << 512;
  QTest::newRow("one whole buffer") << qint64{512} << 512;
  QTest::newRow("a frame into the next buffer") << qint64{513} << 512;
  QTest::newRow("longer than decoded ahead, small buffers") << qint64{100000} << 256;
  QTest::newRow("longer than decoded ahead, large buffers") << qint64{100000} << 4096;
}

void TestEngineRules::endFollowsLastFrame() {
  QFETCH(qint64, frames);
  QFETCH(int, buffer);
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  QVERIFY(stream != 0);
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);

  const std::vector<float> sound = RenderSound(frames, buffer, &ends);
  QCOMPARE(static_cast<qint64>(sound.size()), frames);
  for (std::int64_t f = 0; f < frames; ++f) QCOMPARE(sound[static_cast<std::size_t>(f)], Sample(f));

  QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
  // Pulled faster than it decodes, the longer clips find the ring empty now and then: gaps, and said so.
  QCOMPARE(ends.At(0).end, HeardEnd());
  QVERIFY(!engine_->IsPlaying(stream));
  for (int i = 0; i < 8; ++i) QVERIFY(IsSilence(output_->Render(buffer)));
  QTest::qWait(50);
  QCOMPARE(ends.Count(), 1);
}

void TestEngineRules::endWaitsUntilLastFrameIsHeard() {
  const StreamHandle stream = engine_->OpenFileStream(Clip(300));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  // The buffer with the last frame leaves the device 0.25 s from now, its last frame 300 frames later.
  const Clock::time_point rendered = Clock::now();
  output_->Render(512, 0.25);
  QTRY_COMPARE_WITH_TIMEOUT(ends.Count(), 1, 3000);
  QVERIFY(ends.At(0).at - rendered >= std::chrono::microseconds(250000 + 300 * 1000000 / kRate));
  QVERIFY(!engine_->IsPlaying(stream));
}

void TestEngineRules::underrunIsNotTheEnd() {
  const std::int64_t frames = 3 * kRate;
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);

  // Buffers larger than all that is ever decoded ahead: every one of them finds the ring run dry.
  const std::vector<float> sound = RenderSound(frames, kHugeBuffer, &ends);
  QVERIFY(engine_->UnderrunCount() > 0);
  QCOMPARE(static_cast<std::int64_t>(sound.size()), frames);
  for (std::int64_t f = 0; f < frames; ++f) QCOMPARE(sound[static_cast<std::size_t>(f)], Sample(f));
  QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
  // Heard whole, but with the silences between: the end says so.
  QCOMPARE(ends.At(0).end, StreamEnd::PlayedWithDropout);
}

void TestEngineRules::stopFreeReplay_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("endPending");  // the last frame was rendered, its end not yet said
  for (const char* action : {"stop", "free", "replay"}) {
    QTest::addRow("%s while playing", action) << QString(action) << false;
    QTest::addRow("%s with the end pending", action) << QString(action) << true;
  }
}

void TestEngineRules::stopFreeReplay() {
  QFETCH(QString, action);
  QFETCH(bool, endPending);
  const std::int64_t frames = 10000;
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  if (endPending) {
    QVERIFY(!IsSilence(output_->Render(16384, 0.3)));
  } else {
    QVERIFY(!IsSilence(output_->Render(2048)));
  }

  if (action == "stop") engine_->Stop(stream);
  if (action == "free") engine_->Free(stream);
  if (action == "replay") engine_->Play(stream);

  if (action == "replay") {
    // From the first frame again, and one end: the second play's.
    const std::vector<float> sound = RenderSound(frames, 512);
    QCOMPARE(static_cast<std::int64_t>(sound.size()), frames);
    QCOMPARE(sound.front(), Sample(0));
    QCOMPARE(sound.back(), Sample(frames - 1));
    QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
    QTest::qWait(400);
    QCOMPARE(ends.Count(), 1);
    return;
  }
  QVERIFY(!engine_->IsPlaying(stream));
  QCOMPARE(engine_->Exists(stream), action == "stop");
  QVERIFY(IsSilence(output_->Render(16384)));
  QTest::qWait(400);
  QCOMPARE(ends.Count(), 0);
}

void TestEngineRules::deadOutputEndsEveryPlayAndOpensAgain_data() {
  QTest::addColumn<bool>("reportsFailure");
  QTest::newRow("stream fails, its device gone") << true;
  QTest::newRow("stops pulling, its device gone") << false;
}

void TestEngineRules::deadOutputEndsEveryPlayAndOpensAgain() {
  QFETCH(bool, reportsFailure);
  const StreamHandle first = engine_->OpenFileStream(Clip(5 * kRate));
  const StreamHandle second = engine_->OpenFileStream(Clip(5 * kRate));
  EndLog ends(clock_);
  ends.Attach(*engine_, first);
  ends.Attach(*engine_, second);
  engine_->Play(first);
  engine_->Play(second);
  QVERIFY(!IsSilence(output_->Render(512)));
  const Clock::time_point lastPulled = clock_.Now();
  output_->RefuseOpen(true);
  if (reportsFailure) {
    output_->Fail();
  } else {
    // Silent for a moment less than the engine bears, and looked at then; then longer.
    clock_.Step(AudioEngine::kStalledOutputLimit - std::chrono::milliseconds(1));
    QVERIFY(WatchLooked());
    clock_.Step(std::chrono::milliseconds(100));
  }

  QTRY_COMPARE_WITH_TIMEOUT(ends.Count(), 2, 3000);
  QCOMPARE(ends.At(0).end, StreamEnd::Failed);
  QCOMPARE(ends.At(1).end, StreamEnd::Failed);
  // A device that is only slow is not given up on.
  if (!reportsFailure) QVERIFY(ends.At(0).at - lastPulled >= AudioEngine::kStalledOutputLimit);
  QVERIFY(!engine_->IsOutputOpen());
  QVERIFY(!engine_->IsPlaying(first));
  QVERIFY(engine_->Exists(first));

  // While no device can be had, a play tries again and plays nothing; once there is one, it plays.
  const int opens = output_->Opens();
  engine_->Play(first);
  QVERIFY(!engine_->IsPlaying(first));
  QCOMPARE(output_->Opens(), opens + 1);
  output_->RefuseOpen(false);
  engine_->Play(first);
  QVERIFY(engine_->IsPlaying(first));
  QVERIFY(engine_->IsOutputOpen());
  const std::vector<float> sound = RenderSound(5 * kRate, 4096);
  QCOMPARE(static_cast<std::int64_t>(sound.size()), 5 * kRate);
  QCOMPARE(sound.front(), Sample(0));
  QVERIFY(PullUntil([&] { return ends.Count() == 3; }, std::chrono::seconds(5)));
  QCOMPARE(ends.At(2).stream, first);
  QCOMPARE(ends.At(2).end, HeardEnd());
}

// A stream that fails, or stops pulling for good, while its device is still there is opened again: what
// plays goes on from where it was, its gap told. One that fails again before it pulled at all is dead.
void TestEngineRules::failedStreamOpensAgain_data() {
  QTest::addColumn<bool>("reportsFailure");
  QTest::newRow("stream fails") << true;
  QTest::newRow("stops pulling") << false;
}

void TestEngineRules::failedStreamOpensAgain() {
  QFETCH(bool, reportsFailure);
  const StreamHandle stream = engine_->OpenFileStream(Clip(kRate / 2));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  std::vector<float> heard;
  CollectSound(output_->Render(4096), heard);
  if (reportsFailure) {
    output_->Fail();
  } else {
    clock_.Step(AudioEngine::kStalledOutputLimit + std::chrono::milliseconds(200));
  }
  QTRY_COMPARE(output_->Opens(), 2);
  QVERIFY(engine_->IsPlaying(stream));
  const std::vector<float> rest = RenderSound(kRate / 2 - static_cast<std::int64_t>(heard.size()), 4096);
  QCOMPARE(rest.front(), Sample(static_cast<std::int64_t>(heard.size())));
  QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
  QCOMPARE(ends.At(0).end, StreamEnd::PlayedWithDropout);

  engine_->Play(stream);
  output_->Fail();
  QTRY_COMPARE(output_->Opens(), 3);
  output_->Fail();
  QTRY_COMPARE(ends.Count(), 2);
  QCOMPARE(ends.At(1).end, StreamEnd::Failed);
}

// A device that takes two seconds at once asks again only when they are nearly played: its silence
// meanwhile is not death, and is counted from when they are played. One that comes back even later is
// still not dead, but was heard to fall silent.
void TestEngineRules::longBufferIsNotADeadOutput() {
  const std::int64_t frames = 3 * kRate;
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  std::vector<float> heard;
  CollectSound(output_->Render(2 * kRate), heard);
  clock_.Step(AudioEngine::kStalledOutputLimit + std::chrono::milliseconds(1500));
  QVERIFY(WatchLooked());
  QCOMPARE(ends.Count(), 0);
  QVERIFY(engine_->IsPlaying(stream));
  QVERIFY(engine_->IsOutputOpen());
  QCOMPARE(static_cast<std::int64_t>(
               RenderSound(frames - static_cast<std::int64_t>(heard.size()), 4096).size() + heard.size()),
           frames);
  QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
  QCOMPARE(ends.At(0).end, StreamEnd::PlayedWithDropout);
}

// A device that pulls later than it could play what it had falls silent meanwhile: the play under way
// ends with a dropout. A pull within what the device still had queued, or before the clip began, costs
// the clip nothing.
void TestEngineRules::latePullIsADropout_data() {
  QTest::addColumn<int>("lateMs");
  QTest::addColumn<double>("queued");  // seconds the device had before each buffer
  QTest::addColumn<bool>("deviceSays");
  QTest::addColumn<bool>("begun");
  QTest::addColumn<bool>("gapped");
  QTest::newRow("on time") << 0 << 0.0 << false << true << false;
  QTest::newRow("late within the tolerance") << 2 << 0.0 << false << true << false;
  QTest::newRow("late past what it had") << 20 << 0.0 << false << true << true;
  QTest::newRow("late, its queue covering it") << 40 << 0.05 << false << true << false;
  QTest::newRow("the device says it ran dry") << 0 << 0.05 << true << true << true;
  QTest::newRow("late before the clip began") << 300 << 0.0 << false << false << false;
}

void TestEngineRules::latePullIsADropout() {
  QFETCH(int, lateMs);
  QFETCH(double, queued);
  QFETCH(bool, deviceSays);
  QFETCH(bool, begun);
  QFETCH(bool, gapped);
  constexpr int kFrames = 512;
  constexpr auto kBuffer = std::chrono::microseconds(kFrames * 1000000LL / kRate);
  // Shorter than the ring: all of it is decoded ahead, so only the device's pace decides.
  const std::int64_t frames = kRate / 4;
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  EndLog ends;
  ends.Attach(*engine_, stream);
  const auto pull = [&](bool dry = false) {
    output_->Render(kFrames, queued, dry);
    clock_.Step(kBuffer);
  };
  const auto late = [&] {
    clock_.Step(std::chrono::milliseconds(lateMs));
    pull(deviceSays);
  };
  pull();
  if (!begun) late();
  engine_->Play(stream);
  QTest::qWait(50);  // the rest of the clip into the ring
  pull();
  if (begun) late();
  for (int i = 0; i < 40 && ends.Count() == 0; ++i) {
    pull();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QTRY_COMPARE(ends.Count(), 1);
  QCOMPARE(engine_->UnderrunCount(), std::uint64_t{0});
  QCOMPARE(ends.At(0).end, gapped ? StreamEnd::PlayedWithDropout : StreamEnd::Played);
}

// An output that stops pulling for longer than a starved thread or a sound server coming back takes, but
// less than kStalledOutputLimit, is waited for: the play goes on when it pulls again, its gap told.
void TestEngineRules::starvedOutputIsNotDead() {
  const StreamHandle stream = engine_->OpenFileStream(Clip(kRate / 2));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  PullAndStep(std::chrono::milliseconds(100));
  for (int i = 0; i < 2; ++i) {
    clock_.Step(AudioEngine::kStalledOutputLimit / 2 - std::chrono::milliseconds(100));
    QVERIFY(WatchLooked());
    QVERIFY(engine_->IsPlaying(stream));
    QVERIFY(engine_->IsOutputOpen());
  }
  PullAndStep(std::chrono::seconds(1), [&] { return ends.Count() == 1; });
  QTRY_COMPARE(ends.Count(), 1);
  QCOMPARE(ends.At(0).end, StreamEnd::PlayedWithDropout);
  QCOMPARE(output_->Opens(), 1);
}

// The output moves to the device asked for; one that is not there leaves the default playing, and is
// told of once, however often the output opens again.
void TestEngineRules::outputDeviceChosen() {
  output_->SetDevices({"Chip out", "Speakers"});
  std::mutex mutex;
  QStringList told;
  engine_->SetDeviceMissing([&](const QString& device) {
    std::lock_guard lock(mutex);
    told << device;
  });
  const auto toldOf = [&] {
    std::lock_guard lock(mutex);
    return told;
  };
  QCOMPARE(engine_->OutputDevices(), (QStringList{"Chip out", "Speakers"}));
  engine_->SetOutputDevice("Chip out");
  QTRY_COMPARE(output_->Device(), std::string("Chip out"));
  QVERIFY(engine_->IsOutputOpen());
  QCOMPARE(engine_->OutputDevice(), QStringLiteral("Chip out"));

  output_->SetDevices({"Speakers"});
  engine_->SetOutputDevice("Gone");
  QTRY_COMPARE(toldOf(), QStringList{"Gone"});
  QCOMPARE(output_->Device(), std::string());
  QVERIFY(engine_->IsOutputOpen());
  engine_->CloseOutput();
  QVERIFY(engine_->OpenOutput());
  QCOMPARE(toldOf(), QStringList{"Gone"});
  const int opens = output_->Opens();
  engine_->SetOutputDevice(QString());
  QTRY_COMPARE(output_->Opens(), opens + 1);
  QCOMPARE(output_->Device(), std::string());
  QCOMPARE(toldOf(), QStringList{"Gone"});
}

void TestEngineRules::idleOutputPausesAndWakes() {
  // Kept running while a clip plays, however long: renders at about the device's pace.
  const std::int64_t frames = 7 * kRate;
  const StreamHandle stream = engine_->OpenFileStream(Clip(frames));
  EndLog ends;
  ends.Attach(*engine_, stream);
  engine_->Play(stream);
  const Clock::time_point playing = clock_.Now();
  std::vector<float> heard;
  while (clock_.Now() - playing < AudioEngine::kIdlePause + std::chrono::milliseconds(500)) {
    CollectSound(output_->Render(512), heard);
    clock_.Step(std::chrono::microseconds(512 * 1000000LL / kRate));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QVERIFY(WatchLooked());
  QCOMPARE(output_->Pauses(), 0);
  QCOMPARE(RenderSound(frames - static_cast<std::int64_t>(heard.size()), kHugeBuffer).size() + heard.size(),
           static_cast<std::size_t>(frames));
  QVERIFY(PullUntil([&] { return ends.Count() == 1; }, std::chrono::seconds(5)));
  QCOMPARE(ends.At(0).end, HeardEnd());
  const Clock::time_point ended = clock_.Now();

  // Then paused, after a while of nothing; still open. Looked at first a little before the pause is due.
  const auto paused = [this] { return !output_->IsRunning(); };
  PullAndStep(AudioEngine::kIdlePause - std::chrono::milliseconds(150), paused);
  QVERIFY(WatchLooked());
  PullAndStep(std::chrono::milliseconds(300), paused);
  QTRY_VERIFY(paused());
  QVERIFY(clock_.Now() - ended >= AudioEngine::kIdlePause - std::chrono::milliseconds(100));
  QCOMPARE(output_->Pauses(), 1);
  QVERIFY(engine_->IsOutputOpen());

  // Woken ahead of a play, on the engine's thread; paused again when nothing comes.
  engine_->WakeOutput();
  QTRY_VERIFY(output_->IsRunning());
  PullAndStep(AudioEngine::kIdlePause + std::chrono::milliseconds(100), paused);
  QTRY_VERIFY(paused());
  QCOMPARE(output_->Pauses(), 2);

  // A play on a paused output resumes it before the clip reaches the mix.
  engine_->Play(stream);
  QVERIFY(output_->IsRunning());
  const std::vector<float> sound = RenderSound(2048, 2048);
  QCOMPARE(sound.front(), Sample(0));
  QCOMPARE(output_->Opens(), 1);
}

void TestEngineRules::outputOpensInBackground() {
  auto output = std::make_unique<FakeAudioOutput>();
  FakeAudioOutput& fake = *output;
  AudioEngine engine(std::move(output));
  engine.OpenOutputInBackground();
  QTRY_VERIFY(fake.IsOpen());
  QVERIFY(fake.OpenedOn() != std::this_thread::get_id());

  // A call that needs the output does not find it half-open.
  auto another = std::make_unique<FakeAudioOutput>();
  AudioEngine impatient(std::move(another));
  impatient.OpenOutputInBackground();
  QVERIFY(impatient.IsOutputOpen());
}

void TestEngineRules::noOutputIsSaidOnce() {
  auto output = std::make_unique<FakeAudioOutput>();
  FakeAudioOutput& fake = *output;
  fake.RefuseOpen(true);
  AudioEngine engine(std::move(output));
  QTest::ignoreMessage(QtWarningMsg, "Sonabrik: no sound output could be opened; nothing will play.");
  QTest::failOnWarning(QRegularExpression("."));
  QVERIFY(!engine.OpenOutput());
  const StreamHandle stream = engine.OpenFileStream(Clip(100));
  for (int i = 0; i < 3; ++i) engine.Play(stream);
  QVERIFY(!engine.IsPlaying(stream));
  QCOMPARE(fake.Opens(), 4);
}

QTEST_GUILESS_MAIN(TestEngineRules)
#include "tst_enginerules.moc"
