#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonabrik {

// Sample rates a file may have: below and above these no sound card plays, and converting from them
// would take absurd buffers.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

// Reads an audio file's samples incrementally, as interleaved floats at the file's own rate and channels.
// Not thread-safe: one user at a time.
class Decoder {
 public:
  virtual ~Decoder() = default;

  virtual int Channels() const = 0;
  virtual int SampleRate() const = 0;

  // Reads up to `frames` frames into `interleaved` (frames * Channels() floats); fewer only at the end
  // (or on a broken file), 0 once there is nothing more.
  virtual std::size_t Read(float* interleaved, std::size_t frames) = 0;
  // Back to the first frame. False when the file refuses.
  virtual bool Rewind() = 0;

  // Frames that reading from the start to the end yields, for a decoder nothing was read from yet. Trusts
  // a header only where it is proven right, else decodes to the end. Leaves the decoder spent.
  virtual std::int64_t MeasureFrames() = 0;
};

// Opens `path` (any Unicode name) by its content: WAV, AIFF, FLAC, Ogg Vorbis, Opus and the rest of what
// libsndfile reads, and MPEG audio through libmpg123. Nothing is read beyond the first frames. Null when
// the file cannot be read this way, is no regular file, or has a sample rate no output plays.
std::unique_ptr<Decoder> OpenDecoder(const QString& path);

// The frames playing `path` yields, when it still has `channels` and `rate`; 0 when it cannot be read.
std::int64_t MeasureFrames(const QString& path, int channels, int rate);

}  // namespace sonabrik
