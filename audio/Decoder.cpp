#include "audio/Decoder.h"

#include "audio/Mpg123Decoder.h"
#include "audio/SndfileDecoder.h"

namespace sonabrik {

std::unique_ptr<Decoder> OpenDecoder(const QString& path) {
  // What starts like MPEG audio goes to libmpg123 first, so libsndfile never gets to half-read an MP3.
  // An ID3v2 tag can also front a FLAC file; libmpg123 gives that up and libsndfile takes it.
  if (LooksLikeMpegAudio(path)) {
    if (auto decoder = OpenMpg123Decoder(path)) return decoder;
  }
  return OpenSndfileDecoder(path);
}

}  // namespace sonabrik
