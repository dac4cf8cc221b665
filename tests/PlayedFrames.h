#pragma once

#include "audio/FileStream.h"
#include "audio/SpscRing.h"
#include "audio/StereoFrame.h"

#include <cstdint>

namespace fixtures {

// Frames one play of `stream` yields, counted from the ring that a playing voice reads. Open the stream
// at the file's own rate, so that nothing is resampled.
inline std::int64_t PlayedFrames(sonabrik::FileStream& stream) {
  sonabrik::SpscRing<sonabrik::StereoFrame> ring(4096);
  std::int64_t frames = 0;
  stream.Restart();
  for (bool done = false; !done;) {
    done = stream.Fill(ring, 4096);
    frames += static_cast<std::int64_t>(
        ring.Consume(ring.Capacity(), [](const sonabrik::StereoFrame*, std::size_t, std::size_t) {}));
  }
  return frames;
}

}  // namespace fixtures
