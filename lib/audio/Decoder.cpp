#include "audio/Decoder.h"

#include "audio/Mpg123Decoder.h"
#include "audio/SndfileDecoder.h"

namespace sonabrik {

std::unique_ptr<Decoder> OpenDecoder(const QString& path) {
  // What starts like MPEG audio goes to libmpg123 first, so libsndfile never gets to half-read an MP3.
  // An ID3v2 tag can also front a FLAC file; libmpg123 gives that up and libsndfile takes it.
  std::unique_ptr<Decoder> decoder;
  if (LooksLikeMpegAudio(path)) decoder = OpenMpg123Decoder(path);
  if (!decoder) decoder = OpenSndfileDecoder(path);
  if (decoder && (decoder->SampleRate() < kMinSampleRate || decoder->SampleRate() > kMaxSampleRate))
    return nullptr;
  return decoder;
}

std::int64_t MeasureFrames(const QString& path, int channels, int rate) {
  const auto decoder = OpenDecoder(path);
  if (!decoder || decoder->Channels() != channels || decoder->SampleRate() != rate) return 0;
  return decoder->MeasureFrames();
}

}  // namespace sonabrik
