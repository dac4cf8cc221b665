#pragma once

#include "protocol/ChipTable.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

// What the chip played back for a row, judged against the clip it was given: a verdict, the figures it
// rests on, and both sounds laid one under the other for a picture.
namespace sonabrik {

// Mono samples and their rate.
struct SoundView {
  std::span<const float> samples;
  int rate = 0;
};

// Where in the capture the clip's first sample may be heard, in seconds from the capture's first sample:
// the latencies of the board's answer, the sound card's input and the chip's start are known only
// roughly, and a match outside this window is no match.
struct LagWindow {
  double earliest = 0;
  double latest = 0;
};

// The limits the verdicts draw, each set between what a sound chip path gives and what a fault gives,
// with margin on both sides. bench/bench_playbackcheck measures both over simulated rows (the figures in
// brackets: the good rows' worst and the faulty rows' worst over 60 rows of each kind).
namespace playback_limits {
// Below this the playback is not the clip (good rows 0.89, a quiet row in hiss 0.73; a clip heard
// outside the window or another clip 0.19 at the 95th percentile, 0.63 where two sweeps alike met).
inline constexpr double kMinScore = 0.7;
// Peaks are judged only on a playback that matches this well: a part laid under the wrong part of the
// clip can show any peaks (clipped rows 0.87, a row with a pause inserted that matched 0.75).
inline constexpr double kMinScoreForPeaks = 0.8;
// A playback that does not match and stays below this is silence: a line input's own hiss and hum
// (-69) against anything that sounds (-44 for the quietest other clip; dBFS, RMS over the clip).
inline constexpr double kSilentDbfs = -55;
// A path set up right plays within about 6 dB of the clip (-6.3); 20 dB down (-20.5) is a volume
// turned low or a wrong input (loudness against the clip, RMS where it is too short for loudness).
inline constexpr double kTooQuietDb = -13;
// Clipping takes the peaks down while the body keeps its gain: the playback's gain at the clip's local
// peaks falls below its gain over the body by this much (good rows 0.8 dB, the chip's filters and the
// parts of a sample its resampling moves the wave by; clipping at 60% of the peak 1.9 dB, at 30% up
// to 7).
inline constexpr double kMaxPeakCompressionDb = 1.4;
// Share of the message's sound the capture held at its own full scale or in flat runs: the input
// overdriven (0.4% where its peaks went 3 dB over). A few samples of a loud row may touch it.
inline constexpr double kMaxCaptureClippedShare = 0.002;
// A capture sample this close to full scale counts as clipped by the input.
inline constexpr double kCaptureFullScale = 0.99;
// A stretch of the clip is a gap where the playback is this much quieter than its gain elsewhere
// predicts, for at least kMinGapSeconds of the clip's sound: the chip's own dips stay far from it
// (no good row had a gap at all), and a 100 ms dropout in the middle of a syllable is seen.
inline constexpr double kGapDropDb = 20;
inline constexpr double kMinGapSeconds = 0.04;
}  // namespace playback_limits

enum class PlaybackVerdict { Ok, Silent, Clipped, Cut, TooQuiet, Differs };

// "OK", "silent", "clipped", "cut", "too quiet", "differs": the words the address table shows.
QString PlaybackVerdictText(PlaybackVerdict verdict);

// Samples [first, first + count) at the comparison's rate.
struct SampleStretch {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool operator==(const SampleStretch&) const = default;
};

struct PlaybackComparison {
  PlaybackVerdict verdict = PlaybackVerdict::Differs;

  // The normalised correlation of the playback with the clip, its level matched: 0 (nothing alike) to 1.
  double score = 0;
  // From the capture's first sample to the moment the clip's first sample was heard.
  double lagSeconds = 0;

  // The playback against the clip, in dB: RMS over the clip's length, true peak, and integrated loudness
  // (NaN when the clip is too short or quiet for a loudness reading).
  double rmsDifferenceDb = 0;
  double truePeakDifferenceDb = 0;
  double loudnessDifferenceLu = 0;
  // The playback's RMS over the clip's length, and the capture's sample peak there, against full scale.
  double playedRmsDbfs = 0;
  double capturePeakDbfs = 0;
  // How much less the playback's gain is at the clip's peaks than over its body: what clipping took off.
  double peakCompressionDb = 0;
  // Shares of the clip's sound where the playback sits at a flat top: at all, and in the capture itself.
  double clippedShare = 0;
  double captureClippedShare = 0;
  // From the clip's first sound to its last, and how far of that the playback kept before it stopped.
  double clipSeconds = 0;
  double playedSeconds = 0;
  double longestGapSeconds = 0;

  // Both sounds at `rate`, sample for sample the same moment of the clip, over the clip's length; the
  // playback at its own level.
  int rate = 0;
  std::vector<float> clip;
  std::vector<float> played;
  std::vector<SampleStretch> clipped;
  std::vector<SampleStretch> gaps;
};

// Judges `capture` (what the line input heard while the chip played the row) against `clip`. Both are
// brought to `chipRate` first: the chip samples at 8 kHz with its usual oscillator resistor, so nothing
// above 4 kHz of the clip ever reached it, and comparing wider would count as a fault what the chip
// cannot hold. The checks run in this order and the first that holds gives the verdict (the limits in
// playback_limits):
//   silent    the playback does not match (kMinScore) and stays below kSilentDbfs;
//   clipped   it matches closely (kMinScoreForPeaks) with its peaks taken down, or the capture itself
//             clipped;
//   cut       it falls silent before the clip's sound ends, sounds no more after the clip's end, and what
//             came before matches;
//   too quiet it matches, more than kTooQuietDb below the clip;
//   differs   it does not match, or a gap lies in it;
//   OK        otherwise.
// A gap that runs to the end of the clip's sound is a cut; one that the rest of the clip follows late
// (an output that paused while the chip recorded) is a gap.
PlaybackComparison ComparePlayback(SoundView clip, SoundView capture, LagWindow window,
                                   int chipRate = CHIP_SAMPLE_RATE);

}  // namespace sonabrik
