#pragma once

// How the engine's end of a stream reads to the download, for the window and the terminal alike.
#include "audio/AudioEngine.h"
#include "device/Download.h"

namespace sonabrik {

inline ClipEnd ClipEndOf(StreamEnd end) {
  switch (end) {
    case StreamEnd::Played:
      return ClipEnd::Whole;
    case StreamEnd::PlayedWithDropout:
      return ClipEnd::Gapped;
    case StreamEnd::Failed:
      break;
  }
  return ClipEnd::Cut;
}

}  // namespace sonabrik
