#pragma once

#include "audio/AudioEngine.h"
#include "audio/SpscRing.h"
#include "audio/StereoFrame.h"

#include <atomic>
#include <cstdint>

namespace sonabrik {

// One play of a stream: the frames decoded ahead for the output callback, which is the ring's only
// reader. A new Play gets a new voice, so the callback never sees a ring being reset under it.
struct Voice {
  Voice(StreamHandle stream, std::uint32_t play, std::size_t ringFrames)
      : stream(stream), play(play), ring(ringFrames) {}

  const StreamHandle stream;
  const std::uint32_t play;  // tells this play's end-of-stream from that of an earlier one
  SpscRing<StereoFrame> ring;
  std::atomic<bool> decoded{false};   // set after the last frame is in the ring
  std::atomic<bool> silenced{false};  // stopped: the callback leaves it alone from then on
  // Touched by the output callback only.
  bool ended = false;
  bool begun = false;   // some of it was heard
  bool gapped = false;  // the output fell silent after it had begun
};

}  // namespace sonabrik
