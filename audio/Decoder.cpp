#include "audio/Decoder.h"

#include "audio/Mpg123Decoder.h"
#include "audio/SndfileDecoder.h"

namespace sonabrik {

std::unique_ptr<Decoder> OpenDecoder(const QString& path) {
  // libsndfile sniffs the content itself; whatever it turns down (or calls MPEG) may still be an MP3.
  if (auto decoder = OpenSndfileDecoder(path)) return decoder;
  return OpenMpg123Decoder(path);
}

}  // namespace sonabrik
