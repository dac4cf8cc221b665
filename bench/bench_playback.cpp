// Measures how promptly the engine starts a clip and how precisely it says the clip has ended.
//
// Run it against the private sound server, whose null sink's monitor it records:
//   source scripts/sound-server start
//   build/bench/bench_playback [frames-per-buffer]      # default: PortAudioOutput's
//
// It plays 20 square-wave clips of 0.3 to 1.25 s one after the other while recording the monitor with
// parec, and prints for each clip, then as median and worst over all of them:
//   LEAD  from the Play call to the clip's first sample leaving the output: mostly the output's own
//         latency (two buffers) plus the wait for the next callback.
//   TAIL  from the clip's last sample leaving the output to the end-of-stream procedure being called.
//         Negative would mean the notification came before the clip was over, cutting the end off a
//         recording; the goal is 0 to 10 ms. The notifier's margin (EndNotifier::kMargin) is part of it.
// then the same for a few clips played after the output paused for idleness, once with Play alone
// resuming it and once with WakeOutput 100 ms ahead (as a download's Start does before its first clip),
// and per run: clips whose recording was not exactly as long as the clip (with the gaps found in it),
// the engine's underrun counter and the device's dropout counter.
//
// Both ends are timed on std::chrono::steady_clock, the clock the engine's calls and notifications are
// stamped with. The recording arrives in reads of about a millisecond, each stamped as it arrives; when
// a recorded frame left the output is read off the line "arrival = frame / rate + constant" laid under
// the earliest reads (fixtures::MonitorCapture), which takes out the capture's latency, buffering and
// wake-ups. What remains is under a millisecond either way: the least delivery delay of any read (makes
// TAIL look smaller) and the null sink handing each 1 ms block to its monitor before it counts it as
// played (makes TAIL look larger). The recorder starts a second before the first clip: joining the
// sink changes its latency, and PulseAudio's latency reports, which PortAudio's DAC times come from,
// take a moment to follow.

#include "AudioFixtures.h"
#include "audio/AudioEngine.h"
#include "audio/PortAudioOutput.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using fixtures::Clock;

namespace {

constexpr int kClips = 20;
constexpr int kIdleClips = 3;
constexpr int kRate = sonabrik::AudioEngine::kOutputRate;
// Well above the dither-free silence (0) and well below the clips' level.
constexpr int kThreshold = 8000;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  // Early (negative) is the worse failure wherever it occurs.
  const double worst = values.front() < 0 ? values.front() : values.back();
  std::printf("%-5s median %7.2f ms   worst %7.2f ms   (min %7.2f, max %7.2f)\n", name, median, worst,
              values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int framesPerBuffer =
      argc > 1 ? std::atoi(argv[1]) : sonabrik::PortAudioOutput::kDefaultFramesPerBuffer;
  const QString sink = qEnvironmentVariable("SONABRIK_TEST_SINK");
  if (sink.isEmpty()) {
    std::fprintf(stderr, "No test sink: source scripts/sound-server start\n");
    return 2;
  }

  QTemporaryDir dir;
  std::vector<std::int64_t> lengths;
  for (int i = 0; i < kClips; ++i) {
    const std::int64_t frames = kRate * (300 + 50 * i) / 1000 + 37 * i;  // not whole buffers
    lengths.push_back(frames);
    fixtures::WriteAudio(dir.filePath(QString("clip%1.wav").arg(i)), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate,
                         2, frames,
                         [](std::int64_t f, int) { return fixtures::Square(f, kRate, 441.0, 0.5f); });
  }

  sonabrik::AudioEngine engine(std::make_unique<sonabrik::PortAudioOutput>(framesPerBuffer));
  if (!engine.OpenOutput()) {
    std::fprintf(stderr, "No output device\n");
    return 2;
  }
  fixtures::MonitorCapture capture;
  if (!capture.Start(sink + ".monitor")) {
    std::fprintf(stderr, "parec did not start\n");
    return 2;
  }
  // A recorder joining the sink changes its latency; PulseAudio's latency reports take a moment to follow.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> leads, tails;
  int mismatched = 0;
  // Plays clip `i` and measures it; `pause` is the silence before Play, `wake` how long before Play the
  // output is woken (negative: not woken).
  const auto playClip = [&](int i, std::chrono::microseconds pause, std::chrono::milliseconds wake,
                            std::vector<double>& leadsOut, std::vector<double>& tailsOut) {
    const sonabrik::StreamHandle stream = engine.OpenFileStream(dir.filePath(QString("clip%1.wav").arg(i)));
    std::atomic<Clock::rep> endedAt{0};
    engine.SetEndOfStream(stream, [&endedAt](sonabrik::StreamHandle) {
      endedAt.store(Clock::now().time_since_epoch().count());
    });
    if (wake.count() >= 0) {
      std::this_thread::sleep_for(pause - wake);
      engine.WakeOutput();
      std::this_thread::sleep_for(wake);
    } else {
      std::this_thread::sleep_for(pause);
    }
    const Clock::time_point playedAt = Clock::now();
    engine.Play(stream);
    while (endedAt.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    const Clock::time_point ended{Clock::duration(endedAt.load())};
    capture.WaitUntilRecorded(ended + std::chrono::milliseconds(50), std::chrono::seconds(5));
    engine.Free(stream);

    const fixtures::Span span = capture.FindSound(capture.FrameAt(playedAt), kThreshold);
    if (!span.found()) {
      std::printf("clip %2d: nothing recorded\n", i);
      ++mismatched;
      return;
    }
    const double lead = Milliseconds(capture.FrameTime(static_cast<double>(span.first)) - playedAt);
    const double tail = Milliseconds(ended - capture.FrameTime(static_cast<double>(span.last + 1)));
    leadsOut.push_back(lead);
    tailsOut.push_back(tail);
    if (span.frames() != lengths[static_cast<std::size_t>(i)]) {
      ++mismatched;
      for (const fixtures::Span& gap : capture.FindGaps(span, kThreshold))
        std::printf("  gap of %lld frames at clip frame %lld\n", static_cast<long long>(gap.frames()),
                    static_cast<long long>(gap.first - span.first));
    }
    std::printf("clip %2d: %6lld frames, recorded %6lld   LEAD %6.2f ms   TAIL %6.2f ms  dropouts %llu\n", i,
                static_cast<long long>(lengths[static_cast<std::size_t>(i)]),
                static_cast<long long>(span.frames()), lead, tail,
                static_cast<unsigned long long>(engine.OutputDropoutCount()));
  };
  for (int i = 0; i < kClips; ++i)
    // A pause that is no whole number of buffers, so Play lands anywhere within a callback's period.
    playClip(i, std::chrono::microseconds(150000 + 3700 * i), std::chrono::milliseconds(-1), leads, tails);

  // After the output has paused for idleness: Play resuming it itself, and Play 100 ms after WakeOutput.
  std::vector<double> coldLeads, coldTails, wokenLeads, wokenTails;
  const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(sonabrik::AudioEngine::kIdlePause) +
                    std::chrono::milliseconds(700);
  for (int i = 0; i < kIdleClips; ++i) {
    std::printf("after the output paused, Play alone:\n");
    playClip(i, idle, std::chrono::milliseconds(-1), coldLeads, coldTails);
    std::printf("after the output paused, WakeOutput 100 ms before Play:\n");
    playClip(i, idle, std::chrono::milliseconds(100), wokenLeads, wokenTails);
  }
  capture.Stop();

  std::printf("\n%d frames per buffer, %d clips\n", framesPerBuffer, kClips);
  if (!leads.empty()) {
    Report("LEAD", leads);
    Report("TAIL", tails);
  }
  std::printf("%d clips each after the output paused for idleness, Play alone:\n", kIdleClips);
  if (!coldLeads.empty()) {
    Report("LEAD", coldLeads);
    Report("TAIL", coldTails);
  }
  std::printf("the same with WakeOutput 100 ms before Play:\n");
  if (!wokenLeads.empty()) {
    Report("LEAD", wokenLeads);
    Report("TAIL", wokenTails);
  }
  std::printf("recordings not exactly the clip's length: %d\n", mismatched);
  std::printf("engine underruns: %llu, device dropouts: %llu\n",
              static_cast<unsigned long long>(engine.UnderrunCount()),
              static_cast<unsigned long long>(engine.OutputDropoutCount()));
  return 0;
}
