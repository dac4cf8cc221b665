#pragma once

#include "audio/PlaybackAlign.h"
#include "audio/PlaybackCheck.h"

#include <cstddef>
#include <span>
#include <vector>

// The figures of a comparison read off the clip and the playback laid together: their envelopes, their
// levels, and where the playback is clipped.
namespace sonabrik {

// Decibels of an amplitude ratio, never below -150 so that a digital silence still prints as a number.
double Db(double ratio);
double Rms(std::span<const float> samples);

// Both sounds over short windows of the clip.
struct Envelopes {
  std::size_t window = 1;
  std::vector<double> clip;    // RMS
  std::vector<double> played;  // RMS
  std::vector<double> match;   // normalised correlation
  std::vector<bool> sound;     // the clip's window holds sound
  std::size_t Begin(std::size_t w) const { return w * window; }
};

Envelopes MeasureEnvelopes(const std::vector<float>& clip, const std::vector<float>& played, int rate);

// RMS, true peak and loudness of the playback against the clip, and the capture's own sample peak where
// `alignment` places the clip in it (what its full scale is measured against).
void MeasureLevels(PlaybackComparison& result, std::span<const float> capture, int captureRate,
                   const Alignment& alignment);

// The peak compression, the clipped shares of the clip's sound and the clipped stretches. The playback's
// own flat tops are looked for in the windows `judged` marks (where it follows the clip), the capture's
// wherever the clip has sound.
void FindClipped(PlaybackComparison& result, const Envelopes& env, const std::vector<bool>& judged,
                 std::span<const float> capture, int captureRate, const Alignment& alignment);

}  // namespace sonabrik
