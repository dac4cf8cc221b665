#pragma once

namespace sonabrik {

// One frame of what the engine plays: interleaved stereo at the output rate.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

}  // namespace sonabrik
