#pragma once

#include "audio/Decoder.h"

namespace sonabrik {

// True for a file that starts with an ID3v2 tag or an MPEG audio frame header.
bool LooksLikeMpegAudio(const QString& path);

// MPEG audio (MP1/2/3) through libmpg123, gapless where a LAME/Info tag says so. Only a file that
// LooksLikeMpegAudio is tried, so no other data is ever decoded as noise. Opening reads no further than
// the first frame; the length is known only by measuring. Null when not readable this way.
std::unique_ptr<Decoder> OpenMpg123Decoder(const QString& path);

}  // namespace sonabrik
