#include "audio/PlaybackCheck.h"

#include "audio/PlaybackAlign.h"
#include "audio/PlaybackMeasures.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sonabrik {
namespace {

namespace limits = playback_limits;

// Past the clip's end the capture is looked at for this long beyond a gap at the end: a playback that
// sounds there was not cut but held up.
constexpr double kAfterSeconds = 0.1;
// A window of the clip can show a gap only where the playback, that much quieter, would still stand
// this far above the hiss.
constexpr double kAboveHissDb = 6;
// Sound after the clip's end is this much above the silence of the gap before it.
constexpr double kSoundAfterDb = 10;
// The playback follows the clip in a window that matches this well; clipping is judged only there, not
// where a part came late and another lies under the clip.
constexpr double kFollowsWindow = 0.7;

void RemoveMean(std::vector<float>& samples) {
  if (samples.empty()) return;
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
  for (float& s : samples) s -= float(mean);
}

// The normalised correlation of the first `count` samples; 0 where either is silent.
double Score(const std::vector<float>& clip, const std::vector<float>& played, std::size_t count) {
  double both = 0, clipEnergy = 0, playedEnergy = 0;
  for (std::size_t i = 0; i < count; ++i) {
    both += double(clip[i]) * played[i];
    clipEnergy += double(clip[i]) * clip[i];
    playedEnergy += double(played[i]) * played[i];
  }
  const double energy = clipEnergy * playedEnergy;
  return energy > 0 ? std::clamp(both / std::sqrt(energy), 0.0, 1.0) : 0.0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The playback's gain against the clip where it follows it: half of a cut playback is silent, and the
// other half is what tells its level.
double FollowedGain(const Envelopes& env) {
  std::vector<double> followed, all;
  for (std::size_t w = 0; w < env.clip.size(); ++w) {
    if (!env.sound[w]) continue;
    all.push_back(env.played[w] / env.clip[w]);
    if (env.match[w] >= kFollowsWindow) followed.push_back(all.back());
  }
  return Median(followed.empty() ? all : followed);
}

// The playback's quietest window: the line input's hiss and hum, under which no gap can be told. Not
// where the clip is silent: a part of the clip that came late sounds there.
double Hiss(const Envelopes& env) {
  return env.played.empty() ? 0.0 : *std::min_element(env.played.begin(), env.played.end());
}

// Where the clip has sound and the playback, against the gain it has where it follows, all but none:
// runs of such windows. The clip's silent windows, and those too faint to stand out of the hiss by the
// drop, neither end nor lengthen a run. `trailing` is set when the last run lasts to the clip's last
// sound, and `silence` to the playback's level in the last run.
std::vector<SampleStretch> FindGaps(const Envelopes& env, int rate, bool& trailing, double& silence) {
  const double gain = FollowedGain(env);
  const double drop = std::pow(10.0, -limits::kGapDropDb / 20);
  const double hiss = Hiss(env) * std::pow(10.0, kAboveHissDb / 20);
  const auto minWindows = std::size_t(std::ceil(limits::kMinGapSeconds * rate / double(env.window) - 1e-9));
  std::vector<SampleStretch> gaps;
  std::vector<double> quiet;
  std::size_t first = 0, last = 0, count = 0;
  trailing = false;
  const auto close = [&](bool atEnd) {
    if (count >= minWindows) {
      gaps.push_back({std::int64_t(env.Begin(first)), std::int64_t(env.Begin(last + 1) - env.Begin(first))});
      trailing = atEnd;
      silence = Median(quiet);
    }
    count = 0;
    quiet.clear();
  };
  for (std::size_t w = 0; w < env.clip.size(); ++w) {
    if (!env.sound[w] || gain * env.clip[w] * drop <= hiss) continue;
    if (env.played[w] >= gain * env.clip[w] * drop) {
      close(false);
      continue;
    }
    if (count == 0) first = w;
    last = w;
    ++count;
    quiet.push_back(env.played[w]);
  }
  close(true);
  return gaps;
}

// Whether the playback sounds after the clip's end, within `span` samples: louder than `silence`, the
// level of the gap before it.
bool SoundsAfter(const std::vector<float>& after, std::size_t window, std::size_t span, double silence) {
  const double loud = silence * std::pow(10.0, kSoundAfterDb / 20);
  for (std::size_t begin = 0; begin < std::min(span, after.size()); begin += window) {
    const std::size_t length = std::min(window, after.size() - begin);
    if (Rms(std::span(after).subspan(begin, length)) > loud) return true;
  }
  return false;
}

// The gaps, and whether the playback ended early: a gap that lasts to the clip's last sound, with
// nothing played after the clip's end either. Sets the lengths and the score of what came before a cut.
bool FindGapsAndCut(PlaybackComparison& result, const Envelopes& env, const std::vector<float>& after,
                    double& scoreBeforeCut) {
  bool trailing = false;
  double silence = 0;
  result.gaps = FindGaps(env, result.rate, trailing, silence);
  for (const SampleStretch& gap : result.gaps)
    result.longestGapSeconds = std::max(result.longestGapSeconds, double(gap.count) / result.rate);
  const std::size_t beyond =
      trailing ? std::size_t(result.gaps.back().count) + std::size_t(std::lround(kAfterSeconds * result.rate))
               : 0;
  const bool cut = trailing && !SoundsAfter(after, env.window, beyond, silence);

  const auto firstSound =
      std::size_t(std::find(env.sound.begin(), env.sound.end(), true) - env.sound.begin());
  const auto endSound = std::size_t(env.sound.rend() - std::find(env.sound.rbegin(), env.sound.rend(), true));
  const double soundStart = double(env.Begin(firstSound));
  const double soundEnd = std::min(double(env.Begin(endSound)), double(result.clip.size()));
  const double playedEnd = cut ? double(result.gaps.back().first) : soundEnd;
  result.clipSeconds = std::max(0.0, soundEnd - soundStart) / result.rate;
  result.playedSeconds = std::max(0.0, playedEnd - soundStart) / result.rate;
  scoreBeforeCut = cut ? Score(result.clip, result.played, std::size_t(playedEnd)) : result.score;
  return cut;
}

// The windows where clipping is judged: the clip's sound, outside the gaps, where the playback follows.
std::vector<bool> JudgedWindows(const PlaybackComparison& result, const Envelopes& env) {
  std::vector<bool> judged(env.sound.size());
  for (std::size_t w = 0; w < judged.size(); ++w) judged[w] = env.sound[w] && env.match[w] >= kFollowsWindow;
  for (const SampleStretch& gap : result.gaps)
    for (std::size_t w = std::size_t(gap.first) / env.window;
         env.Begin(w) < std::size_t(gap.first + gap.count); ++w)
      judged[w] = false;
  return judged;
}

// The level the "too quiet" verdict reads: loudness where the clip has one, RMS where it is too short.
double LevelDifference(const PlaybackComparison& result) {
  return std::isnan(result.loudnessDifferenceLu) ? result.rmsDifferenceDb : result.loudnessDifferenceLu;
}

PlaybackVerdict Decide(const PlaybackComparison& result, bool cut, double scoreBeforeCut) {
  const bool matches = result.score >= limits::kMinScore;
  if (!matches && result.playedRmsDbfs < limits::kSilentDbfs) return PlaybackVerdict::Silent;
  if ((result.score >= limits::kMinScoreForPeaks &&
       result.peakCompressionDb > limits::kMaxPeakCompressionDb) ||
      result.captureClippedShare > limits::kMaxCaptureClippedShare)
    return PlaybackVerdict::Clipped;
  if (cut && scoreBeforeCut >= limits::kMinScore) return PlaybackVerdict::Cut;
  if (matches && LevelDifference(result) < limits::kTooQuietDb) return PlaybackVerdict::TooQuiet;
  if (!matches || !result.gaps.empty()) return PlaybackVerdict::Differs;
  return PlaybackVerdict::Ok;
}

}  // namespace

QString PlaybackVerdictText(PlaybackVerdict verdict) {
  switch (verdict) {
    case PlaybackVerdict::Ok:
      return QStringLiteral("OK");
    case PlaybackVerdict::Silent:
      return QStringLiteral("silent");
    case PlaybackVerdict::Clipped:
      return QStringLiteral("clipped");
    case PlaybackVerdict::Cut:
      return QStringLiteral("cut");
    case PlaybackVerdict::TooQuiet:
      return QStringLiteral("too quiet");
    case PlaybackVerdict::Differs:
      return QStringLiteral("differs");
  }
  return {};
}

PlaybackComparison ComparePlayback(SoundView clip, SoundView capture, LagWindow window, int chipRate) {
  PlaybackComparison result;
  result.rate = chipRate;
  result.clip = ResampleMono(clip.samples, clip.rate, chipRate);
  RemoveMean(result.clip);
  // An offset on the line input is no sound of the chip's.
  std::vector<float> centred(capture.samples.begin(), capture.samples.end());
  RemoveMean(centred);

  const auto minLag = std::int64_t(std::floor(window.earliest * chipRate));
  const auto maxLag = std::max(minLag, std::int64_t(std::ceil(window.latest * chipRate)));
  const Alignment alignment =
      AlignCapture(result.clip, ResampleMono(centred, capture.rate, chipRate), chipRate, minLag, maxLag);
  result.lagSeconds = alignment.start / chipRate;
  // The playback a little past the clip's end too, to tell a cut from a part that came late.
  const std::size_t n = result.clip.size();
  result.played = AlignedPlayback(centred, capture.rate, alignment, chipRate, n + std::size_t(chipRate));
  const std::vector<float> after(result.played.begin() + std::ptrdiff_t(n), result.played.end());
  result.played.resize(n);
  result.score = Score(result.clip, result.played, n);

  const Envelopes env = MeasureEnvelopes(result.clip, result.played, chipRate);
  double scoreBeforeCut = 0;
  const bool cut = FindGapsAndCut(result, env, after, scoreBeforeCut);
  MeasureLevels(result, capture.samples, capture.rate, alignment);
  FindClipped(result, env, JudgedWindows(result, env), capture.samples, capture.rate, alignment);
  result.verdict = Decide(result, cut, scoreBeforeCut);
  return result;
}

}  // namespace sonabrik
