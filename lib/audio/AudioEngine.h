#pragma once

#include "time/TimeSource.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sonabrik {

class AudioOutput;

// 32-bit stream handle; 0 is "no stream". Handles are not reused soon, so a stale one is recognisable.
using StreamHandle = std::uint32_t;

// How a play came to its end: heard to its last sample; heard to its last sample, but the output ran dry
// while it played, so a gap was heard inside it; or cut off because the output died.
enum class StreamEnd { Played, PlayedWithDropout, Failed };

// Plays audio files on one output device and says when each has really been heard to its end.
//
// Every call comes from one thread (the UI thread). Any handle, also 0, a freed or an unknown one, is
// accepted everywhere; for those the calls do nothing and the queries answer "nothing".
// Files are decoded incrementally while they play; at most a second or so of audio is held at a time.
class AudioEngine {
 public:
  // Runs on an engine thread, never the caller's, once the last sample of `stream` has left the output
  // (within a couple of milliseconds after it, never before), or once the output has died under it
  // (StreamEnd::Failed). It runs under the engine's lock: it may call the engine, but must not wait for
  // the thread that makes the other calls (no blocking queued call to the UI thread); a queued call that
  // checks Exists(stream) is the way to hand it over.
  using EndOfStreamProc = std::function<void(StreamHandle stream, StreamEnd end)>;

  // Told once for each output device asked for that could not be opened, when the system's default plays
  // instead. Runs under the engine's lock on whichever thread opened the output, the caller's among them:
  // a queued call is the way to act on it.
  using DeviceMissingProc = std::function<void(const QString& device)>;

  static constexpr int kOutputRate = 44100;
  // The output is paused after this long with nothing playing, so an idle program costs no CPU here
  // or in the sound server.
  static constexpr std::chrono::seconds kIdlePause{4};
  // An output dies when its device is gone: its stream ended and it cannot be opened again there. One
  // that, while running, only stops pulling is starved or still starting, not dead: a thread starved of
  // the processor is late by hundreds of milliseconds, and a sound server that has just come back leaves
  // a new stream unpulled for up to two seconds after priming it. Only past this long after the audio it
  // last took would have been played is such an output given up on: opened again if it had pulled since
  // it was opened (what plays goes on, its gap told), taken for dead otherwise, so that nothing waits for
  // it without end.
  static constexpr std::chrono::seconds kStalledOutputLimit{5};
  // An output that pulls later than its device could play what it had is heard to fall silent: a dropout.
  // Within this much it is taken for the jitter of the times it reports.
  static constexpr std::chrono::milliseconds kDropoutTolerance{3};

  // `clock` times the idle pause and the dead-output watch. The end of a play is timed on the steady
  // clock whatever `clock` is, as the output's delays are; `clock` must outlive the engine.
  explicit AudioEngine(std::unique_ptr<AudioOutput> output, const TimeSource& clock = TimeSource::Steady());
  ~AudioEngine();  // frees every stream and releases the output
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Opens the output at kOutputRate. Without a device the engine still opens and measures files;
  // playing then does nothing, is-playing stays false and no end-of-stream comes. True when opened.
  // When no device can be opened, one line says so on stderr (again only after an opening succeeded).
  bool OpenOutput();
  // The same on an engine thread, returning at once: probing the devices takes a tenth of a second,
  // which a window should not wait for. A call that needs the output meanwhile finishes the opening.
  void OpenOutputInBackground();
  // Stops everything that plays and releases the output. Streams stay open; Play opens nothing again.
  void CloseOutput();
  // False also after the output died; the next Play or WakeOutput then tries to open it again.
  bool IsOutputOpen() const;
  // Has a paused output running again, or a dead one reopened, on an engine thread, so that a play
  // that follows soon does not wait for it. Play does the same itself, but then the clip's start pays.
  void WakeOutput();

  // The output device: a name from OutputDevices(), or "" (the start) for the system's default. An open
  // output moves to it at once, in the background; what plays goes on there. A device that cannot be
  // opened leaves the system's default playing, and is told of once (SetDeviceMissing).
  void SetOutputDevice(const QString& device);
  QString OutputDevice() const;
  // The output devices there are now, by name; the system's default is not among them.
  QStringList OutputDevices() const;
  void SetDeviceMissing(DeviceMissingProc proc);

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

  // Starts `stream` from its beginning. Resumes a paused output first and tries to open again one that
  // died; does nothing when there is still no output.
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
  // For a procedure that has no use for how the play ended.
  void SetEndOfStream(StreamHandle stream, std::function<void(StreamHandle stream)> proc);

  // Diagnostics. Output buffers in which a playing stream had run out of decoded frames before its end
  // (the decoder fell behind), buffers the device reported as dropped, and the times the output pulled
  // too late to be heard without a gap.
  std::uint64_t UnderrunCount() const;
  std::uint64_t OutputDropoutCount() const;
  std::uint64_t LatePullCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonabrik
