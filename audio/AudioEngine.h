#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace sonabrik {

class AudioOutput;

// 32-bit stream handle; 0 is "no stream". Handles are not reused soon, so a stale one is recognisable.
using StreamHandle = std::uint32_t;

// Plays audio files on one output device and says when each has really been heard to its end.
//
// Every call comes from one thread (the UI thread). Any handle, also 0, a freed or an unknown one, is
// accepted everywhere; for those the calls do nothing and the queries answer "nothing".
// Files are decoded incrementally while they play; at most a second or so of audio is held at a time.
class AudioEngine {
 public:
  // Runs on an engine thread, never the caller's, once the last sample of `stream` has left the output
  // (within a couple of milliseconds after it, never before). It runs under the engine's lock: it may
  // call the engine, but must not wait for the thread that makes the other calls (no blocking queued
  // call to the UI thread); a queued call that checks Exists(stream) is the way to hand it over.
  using EndOfStreamProc = std::function<void(StreamHandle stream)>;

  static constexpr int kOutputRate = 44100;

  explicit AudioEngine(std::unique_ptr<AudioOutput> output);
  ~AudioEngine();  // frees every stream and releases the output
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Opens the output at kOutputRate. Without a device the engine still opens and measures files;
  // playing then does nothing, is-playing stays false and no end-of-stream comes. True when opened.
  bool OpenOutput();
  // Stops everything that plays and releases the output. Streams stay open.
  void CloseOutput();
  bool IsOutputOpen() const;

  // Master volume over every stream, 0.0..1.0 (clamped).
  void SetMasterVolume(float volume);
  float MasterVolume() const;

  // Opens `path` (any Unicode name) for playing; the format is sniffed from the content. 0 when the file
  // cannot be opened or yields no frames.
  StreamHandle OpenFileStream(const QString& path);

  // Decoded length: frames that playing the stream yields, times channels, times 4 bytes a sample.
  // Measured when first asked for (opening does not), which may read the whole file.
  std::uint64_t LengthBytes(StreamHandle stream) const;
  // `bytes` of `stream` in seconds; -1 for a stream that does not exist.
  double BytesToSeconds(StreamHandle stream, std::uint64_t bytes) const;

  // Starts `stream` from its beginning. Does nothing without an output.
  void Play(StreamHandle stream);
  // Stops `stream`; no end-of-stream procedure for that play begins after this returns.
  void Stop(StreamHandle stream);
  // Stops and releases `stream` and its end-of-stream procedure.
  void Free(StreamHandle stream);
  // True from Play until Stop, Free or the end-of-stream notification.
  bool IsPlaying(StreamHandle stream) const;
  // True for a stream that was opened and not yet freed.
  bool Exists(StreamHandle stream) const;

  // Registers the one-time end-of-stream procedure of `stream`, replacing an earlier one.
  void SetEndOfStream(StreamHandle stream, EndOfStreamProc proc);

  // Diagnostics. Output buffers in which a playing stream had run out of decoded frames before its end
  // (the decoder fell behind), and buffers the device reported as dropped.
  std::uint64_t UnderrunCount() const;
  std::uint64_t OutputDropoutCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonabrik
