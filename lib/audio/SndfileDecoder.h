#pragma once

#include "audio/Decoder.h"

namespace sonabrik {

// Everything libsndfile reads except MPEG audio: its MP3 lengths are wrong for files without a Xing/Info
// tag and it stops early in VBR ones, so MPEG goes to libmpg123. Null when not readable this way.
std::unique_ptr<Decoder> OpenSndfileDecoder(const QString& path);

}  // namespace sonabrik
