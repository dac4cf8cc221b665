// Measures how far the input's placement of a sound on the steady clock lies from where the output
// placed it: the lag window a verification searches when it matches what the chip played back against
// the clip it was sent.
//
// Run it against the private sound server, whose default sink's monitor it records:
//   source scripts/sound-server start
//   build/bench/bench_capture [rounds [clicks [input]]]    # default: 5 rounds of 10 clicks, the default
//                                                           # input (PULSE_SOURCE: the sink's monitor)
//
// The output opens once and stays open, as the engine's does. Each round opens the input anew, as a
// verification opens it just before the board plays, and the output plays a click (20 frames at 0.8 of
// full scale, the rest silence) every 250 ms from 100 ms after the opening. For each click it prints
// LAG, the moment the input places the click's first frame at less the moment the output placed it at
// (what the output's render function was told plus the frame's offset in its buffer), then the median,
// least and greatest over every click, and over the first click of each round alone, which the input
// places from the fewest buffers. Positive: the input places the sound later than it was played.
// Then the input's overflows and the stretches it gave with a hole in them, which say nothing of the
// placement. Each round also says how often the output ran dry: on a busy machine the output's own
// placement wanders by tens of milliseconds around its dropouts, while the input's agrees within a
// millisecond or two with its buffers' arrival times.

#include "audio/PortAudioInput.h"
#include "audio/PortAudioOutput.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kClickFrames = 20;
constexpr float kClickLevel = 0.8f;
constexpr int kMaxClicks = 100;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Plays silence and, each time it is fired, a click from the start of the next buffer, noting where on
// the steady clock the output placed it.
class Clicker {
 public:
  sonabrik::AudioOutput::RenderFn Render() {
    return [this](float* stereo, int frames, double secondsUntilHeard, bool) {
      const int wanted = fired_.load();
      if (wanted > started_ && started_ < kMaxClicks) {
        placed_[static_cast<std::size_t>(started_)].store(
            (Clock::now() + Seconds(secondsUntilHeard)).time_since_epoch().count());
        started_ = wanted;
        left_ = kClickFrames;
      }
      for (int i = 0; i < frames; ++i) {
        const float v = left_ > 0 ? kClickLevel : 0.0f;
        left_ -= left_ > 0;
        stereo[2 * i] = stereo[2 * i + 1] = v;
      }
    };
  }
  // Returns the click's number.
  int Fire() { return fired_.fetch_add(1); }
  Clock::time_point Placed(int click) const {
    return Clock::time_point(Clock::duration(placed_[static_cast<std::size_t>(click)].load()));
  }

 private:
  std::atomic<int> fired_{0};
  std::array<std::atomic<Clock::rep>, kMaxClicks> placed_{};
  int started_ = 0;  // the render function's
  int left_ = 0;
};

void Report(const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("%-12s median %+7.2f ms   min %+7.2f ms   max %+7.2f ms   (%zu clicks)\n", name,
              values[values.size() / 2], values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int clicks = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string input = argc > 3 ? argv[3] : "";
  if (rounds < 1 || clicks < 1 || rounds * clicks > kMaxClicks) {
    std::fprintf(stderr, "usage: bench_capture [rounds [clicks [input]]], rounds x clicks <= %d\n",
                 kMaxClicks);
    return 2;
  }
  const QString sink = qEnvironmentVariable("SONABRIK_TEST_SINK");
  if (sink.isEmpty()) {
    std::fprintf(stderr, "No test sink: source scripts/sound-server start\n");
    return 2;
  }
  // Before any audio thread runs: the default input records the default sink's monitor.
  if (!qEnvironmentVariableIsSet("PULSE_SOURCE")) qputenv("PULSE_SOURCE", (sink + ".monitor").toUtf8());

  Clicker clicker;
  sonabrik::PortAudioOutput output;
  if (!output.Open(kRate, "", clicker.Render(), [] {})) {
    std::fprintf(stderr, "The output did not open\n");
    return 1;
  }
  std::vector<double> all, first;
  std::uint64_t overflows = 0;
  int holes = 0, missed = 0;
  for (int round = 1; round <= rounds; ++round) {
    sonabrik::PortAudioInput capture;
    if (!capture.Open(kRate, input, [] {})) {
      std::fprintf(stderr, "The input \"%s\" did not open\n", input.c_str());
      return 1;
    }
    std::this_thread::sleep_for(100ms);
    const std::uint64_t dropouts = output.DropoutCount();
    std::vector<int> numbers;
    for (int c = 0; c < clicks; ++c) {
      numbers.push_back(clicker.Fire());
      std::this_thread::sleep_for(250ms);
    }
    const Clock::time_point last = clicker.Placed(numbers.back());
    while (capture.HeardUntil() < last + 100ms) std::this_thread::sleep_for(5ms);
    std::printf("round %d:", round);
    for (const int click : numbers) {
      const Clock::time_point placed = clicker.Placed(click);
      const sonabrik::HeardStretch heard = capture.Heard(placed - 50ms, placed + 50ms);
      holes += heard.hole;
      const auto loud = std::find_if(heard.samples.begin(), heard.samples.end(),
                                     [](float s) { return std::abs(s) >= kClickLevel / 2; });
      if (loud == heard.samples.end()) {
        ++missed;
        std::printf("   (none)");
        continue;
      }
      const auto at = heard.start + Seconds(static_cast<double>(loud - heard.samples.begin()) / kRate);
      const double lag = Ms(at - placed);
      std::printf(" %+6.2f", lag);
      all.push_back(lag);
      if (click == numbers.front()) first.push_back(lag);
    }
    std::printf(" ms   (output dropouts %llu)\n",
                static_cast<unsigned long long>(output.DropoutCount() - dropouts));
    overflows += capture.OverflowCount();
  }
  output.Close();
  std::printf("\nLAG: the input's placement of a click less the output's\n");
  Report("every click", all);
  Report("first click", first);
  std::printf("overflows %llu, stretches with a hole %d, clicks not found %d\n",
              static_cast<unsigned long long>(overflows), holes, missed);
  return 0;
}
