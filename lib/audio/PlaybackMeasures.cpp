#include "audio/PlaybackMeasures.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace sonabrik {
namespace {

namespace limits = playback_limits;

// Envelopes are compared over windows this long: a syllable's worth of detail, and a 100 ms gap spans
// several of them.
constexpr double kWindowSeconds = 0.02;
// A window of the clip holds sound when it is within this of the clip's loudest: fainter ones are
// breaths and fades, where a playback drowned by hiss is no fault.
constexpr double kSoundRangeDb = 30;
// Clipping takes the peaks down and leaves the body: the playback's gain is compared over the clip's
// samples at these shares of its peak. The body lies below any clipping worth the name and above the
// hiss of a quiet row; the top is what a clipping at 60% cuts.
constexpr double kBodyLow = 0.05;
constexpr double kBodyHigh = 0.3;
constexpr double kTopLow = 0.7;
// The stretch a local peak is taken over: a few samples at the chip's rate, well under a voice's period.
constexpr double kPeakSeconds = 0.001;
// Fewer local peaks than this in a share give no gain worth comparing.
constexpr std::size_t kMinGainPeaks = 8;
// A playback sample sits at a flat top when it is this near its loudest while the clip, at the body's
// gain, goes on this far beyond it.
constexpr double kCeilingShare = 0.85;
constexpr double kOvershootDb = 2;
// Flat tops of the capture itself: this many equal samples in a row, within this share of its peak.
constexpr std::size_t kFlatRun = 3;
constexpr double kFlatShareOfPeak = 0.5;
// Clipped samples closer than this are one stretch in the picture.
constexpr double kMergeSeconds = 0.01;
constexpr double kDbFloor = -150;

// Integrated loudness (NaN when there is none to read) and true peak, through libebur128.
struct Loudness {
  double integrated = std::numeric_limits<double>::quiet_NaN();
  double truePeak = 0;
};

struct StateFree {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

Loudness MeasureLoudness(std::span<const float> samples, int rate, bool integrated) {
  Loudness loudness;
  const int mode = EBUR128_MODE_TRUE_PEAK | (integrated ? EBUR128_MODE_I : 0);
  const std::unique_ptr<ebur128_state, StateFree> state(
      ebur128_init(1, static_cast<unsigned long>(rate), mode));
  if (!state || samples.empty()) return loudness;
  if (ebur128_add_frames_float(state.get(), samples.data(), samples.size()) != EBUR128_SUCCESS)
    return loudness;
  double value = 0;
  if (integrated && ebur128_loudness_global(state.get(), &value) == EBUR128_SUCCESS && std::isfinite(value))
    loudness.integrated = value;
  if (ebur128_true_peak(state.get(), 0, &value) == EBUR128_SUCCESS) loudness.truePeak = value;
  return loudness;
}

// The playback's gain against the clip at the clip's local peaks (the largest magnitude in each stretch
// of kPeakSeconds) whose size lies between `low` and `high` of its peak, over the judged windows: the
// least-squares slope between the two sounds' local peaks. Peaks and not samples, because the chip's
// resampling on the way in and out moves the waveform by parts of a sample, which takes a sample-for-
// sample gain down most at the peaks, where the wave turns fastest, and reads as clipping. 0 where too
// few peaks lie there to tell.
double GainBetween(const PlaybackComparison& result, const Envelopes& env, const std::vector<bool>& judged,
                   double peak, double low, double high) {
  const auto stretch = std::max<std::size_t>(1, std::size_t(std::lround(kPeakSeconds * result.rate)));
  const std::size_t n = result.clip.size();
  double both = 0, clipEnergy = 0;
  std::size_t count = 0;
  for (std::size_t w = 0; w < judged.size(); ++w) {
    if (!judged[w]) continue;
    for (std::size_t begin = env.Begin(w); begin < std::min(env.Begin(w + 1), n); begin += stretch) {
      const std::size_t end = std::min({begin + stretch, env.Begin(w + 1), n});
      float clipPeak = 0, playedPeak = 0;
      for (std::size_t i = begin; i < end; ++i) {
        clipPeak = std::max(clipPeak, std::abs(result.clip[i]));
        playedPeak = std::max(playedPeak, std::abs(result.played[i]));
      }
      const double level = clipPeak / peak;
      if (level < low || level >= high) continue;
      both += double(clipPeak) * playedPeak;
      clipEnergy += double(clipPeak) * clipPeak;
      ++count;
    }
  }
  return count >= kMinGainPeaks && clipEnergy > 0 ? both / clipEnergy : 0;
}

// The capture's own samples that are clipped: at full scale, or in a flat run near its peak (an input
// overdriven before a software volume turned it down).
std::vector<bool> CaptureClipped(std::span<const float> capture) {
  float peak = 0;
  for (const float s : capture) peak = std::max(peak, std::abs(s));
  std::vector<bool> clipped(capture.size(), false);
  std::size_t run = 0;
  for (std::size_t i = 0; i < capture.size(); ++i) {
    const float level = std::abs(capture[i]);
    clipped[i] = level >= limits::kCaptureFullScale;
    // A digital silence is flat throughout and clipped nowhere.
    const bool nearPeak = level > 0 && level >= kFlatShareOfPeak * peak;
    run = i > 0 && nearPeak && capture[i] == capture[i - 1] ? run + 1 : 1;
    if (run == kFlatRun)
      for (std::size_t back = 0; back < run; ++back) clipped[i - back] = true;
    else if (run > kFlatRun)
      clipped[i] = true;
  }
  return clipped;
}

// The clip's samples under the capture's clipped ones.
std::vector<bool> ClippedByCapture(std::span<const float> capture, int captureRate,
                                   const Alignment& alignment, int rate, std::size_t samples) {
  std::vector<bool> clipped(samples, false);
  const std::vector<bool> heard = CaptureClipped(capture);
  const double perCapture = double(rate) / captureRate;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const double at = (double(i) * perCapture - alignment.start) / (1 + alignment.drift);
    if (heard[i] && at >= 0 && at < double(samples)) clipped[std::size_t(at)] = true;
  }
  return clipped;
}

void AddToStretches(std::vector<SampleStretch>& stretches, std::int64_t sample, std::int64_t mergeGap) {
  if (!stretches.empty() && sample - (stretches.back().first + stretches.back().count) <= mergeGap)
    stretches.back().count = sample + 1 - stretches.back().first;
  else
    stretches.push_back({sample, 1});
}

}  // namespace

double Db(double ratio) {
  return ratio > 0 ? std::max(kDbFloor, 20 * std::log10(ratio)) : kDbFloor;
}

double Rms(std::span<const float> samples) {
  double sum = 0;
  for (const float s : samples) sum += double(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

Envelopes MeasureEnvelopes(const std::vector<float>& clip, const std::vector<float>& played, int rate) {
  Envelopes env;
  env.window = std::max<std::size_t>(1, std::size_t(std::lround(kWindowSeconds * rate)));
  for (std::size_t begin = 0; begin < clip.size(); begin += env.window) {
    const std::size_t end = std::min(begin + env.window, clip.size());
    double both = 0, clipEnergy = 0, playedEnergy = 0;
    for (std::size_t i = begin; i < end; ++i) {
      both += double(clip[i]) * played[i];
      clipEnergy += double(clip[i]) * clip[i];
      playedEnergy += double(played[i]) * played[i];
    }
    env.clip.push_back(std::sqrt(clipEnergy / double(end - begin)));
    env.played.push_back(std::sqrt(playedEnergy / double(end - begin)));
    env.match.push_back(clipEnergy * playedEnergy > 0 ? both / std::sqrt(clipEnergy * playedEnergy) : 0.0);
  }
  const double loudest = env.clip.empty() ? 0 : *std::max_element(env.clip.begin(), env.clip.end());
  for (const double level : env.clip)
    env.sound.push_back(loudest > 0 && Db(level / loudest) >= -kSoundRangeDb);
  return env;
}

void MeasureLevels(PlaybackComparison& result, std::span<const float> capture, int captureRate,
                   const Alignment& alignment) {
  const double clipRms = Rms(result.clip), playedRms = Rms(result.played);
  result.playedRmsDbfs = Db(playedRms);
  result.rmsDifferenceDb = clipRms > 0 ? Db(playedRms / clipRms) : 0;
  const Loudness clip = MeasureLoudness(result.clip, result.rate, true);
  const Loudness played = MeasureLoudness(result.played, result.rate, true);
  result.truePeakDifferenceDb = clip.truePeak > 0 ? Db(played.truePeak / clip.truePeak) : 0;
  result.loudnessDifferenceLu = played.integrated - clip.integrated;  // NaN when either has none

  const double perClip = double(captureRate) / result.rate;
  const auto first =
      std::clamp<std::int64_t>(std::llround(alignment.start * perClip), 0, std::ssize(capture));
  const auto end = std::clamp<std::int64_t>(
      std::llround((alignment.start + double(result.clip.size()) * (1 + alignment.drift)) * perClip), first,
      std::ssize(capture));
  float peak = 0;
  for (const float s : capture.subspan(std::size_t(first), std::size_t(end - first)))
    peak = std::max(peak, std::abs(s));
  result.capturePeakDbfs = Db(peak);
}

void FindClipped(PlaybackComparison& result, const Envelopes& env, const std::vector<bool>& judged,
                 std::span<const float> capture, int captureRate, const Alignment& alignment) {
  const std::size_t n = result.clip.size();
  const std::vector<bool> fromCapture = ClippedByCapture(capture, captureRate, alignment, result.rate, n);
  float clipPeak = 0, playedPeak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    clipPeak = std::max(clipPeak, std::abs(result.clip[i]));
    playedPeak = std::max(playedPeak, std::abs(result.played[i]));
  }
  if (clipPeak <= 0) return;
  const double gain = GainBetween(result, env, judged, clipPeak, kBodyLow, kBodyHigh);
  const double topGain = GainBetween(result, env, judged, clipPeak, kTopLow, 2);
  if (gain > 0 && topGain > 0) result.peakCompressionDb = Db(gain / topGain);

  const double overshoot = std::pow(10.0, kOvershootDb / 20);
  const auto mergeGap = std::int64_t(std::lround(kMergeSeconds * result.rate));
  std::size_t sound = 0, clipped = 0, clippedByCapture = 0;
  for (std::size_t w = 0; w < env.sound.size(); ++w) {
    if (!env.sound[w]) continue;
    for (std::size_t i = env.Begin(w); i < std::min(env.Begin(w + 1), n); ++i) {
      ++sound;
      const float level = std::abs(result.played[i]);
      const bool flat = judged[w] && level >= kCeilingShare * playedPeak &&
                        gain * std::abs(result.clip[i]) >= level * overshoot;
      if (!flat && !fromCapture[i]) continue;
      ++clipped;
      clippedByCapture += fromCapture[i];
      AddToStretches(result.clipped, std::int64_t(i), mergeGap);
    }
  }
  result.clippedShare = sound ? double(clipped) / double(sound) : 0;
  result.captureClippedShare = sound ? double(clippedByCapture) / double(sound) : 0;
}

}  // namespace sonabrik
