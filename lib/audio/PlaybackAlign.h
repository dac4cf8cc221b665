#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Lays a capture of the chip's playback under its clip, sample for sample.
namespace sonabrik {

// `samples` at `to` Hz through libsoxr, which also takes out what lies above half of it; the first
// sample out is the same moment as the first in. Empty when libsoxr refuses the rates.
std::vector<float> ResampleMono(std::span<const float> samples, double from, double to);

// Where the capture holds the clip: clip sample n was heard at capture sample start + n * (1 + drift),
// both at the clip's rate. The chip's oscillator and the sound card's clock each keep their own time,
// so over a minute the two drift apart by milliseconds, which a single lag cannot follow.
struct Alignment {
  double start = 0;
  double drift = 0;
  // Heard upside down (an inverting stage on the way), which sounds the same.
  bool inverted = false;
};

// The alignment whose start lies in [minLag, maxLag] (capture samples) and matches the clip best, their
// levels aside. `clip` and `capture` both at `rate`.
Alignment AlignCapture(std::span<const float> clip, std::span<const float> capture, int rate,
                       std::int64_t minLag, std::int64_t maxLag);

// `capture` (at `captureRate`) under `samples` samples of a clip at `rate`, as `alignment` (found at
// `rate`) lays it: upright, its drift taken out, silence where the capture has nothing.
std::vector<float> AlignedPlayback(std::span<const float> capture, int captureRate,
                                   const Alignment& alignment, int rate, std::size_t samples);

}  // namespace sonabrik
