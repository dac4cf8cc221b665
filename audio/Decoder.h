#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonabrik {

// Reads an audio file's samples incrementally, as interleaved floats at the file's own rate and channels.
// Not thread-safe: one user at a time.
class Decoder {
 public:
  virtual ~Decoder() = default;

  virtual int Channels() const = 0;
  virtual int SampleRate() const = 0;
  // Frames that reading from the start to the end yields.
  virtual std::int64_t Frames() const = 0;

  // Reads up to `frames` frames into `interleaved` (frames * Channels() floats); fewer only at the end
  // (or on a broken file), 0 once there is nothing more.
  virtual std::size_t Read(float* interleaved, std::size_t frames) = 0;
  // Back to the first frame. False when the file refuses.
  virtual bool Rewind() = 0;
};

// Opens `path` (any Unicode name) by its content: WAV, AIFF, FLAC, Ogg Vorbis, Opus and the rest of what
// libsndfile reads, and MPEG audio through libmpg123. Null when the file cannot be read or holds no
// frames.
std::unique_ptr<Decoder> OpenDecoder(const QString& path);

}  // namespace sonabrik
