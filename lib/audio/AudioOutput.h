#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonabrik {

// A sound output device that pulls frames from its owner.
//
// Life cycle: constructed closed -> Open() -> running; Pause() and Resume() stop and restart the pulling
// while the output stays open (the device itself may be let go meanwhile and taken again, so that a
// sound server restarted in between is found); Close() -> may be opened again. The destructor closes. While
// running, the device calls the render function on a thread of its own, one buffer at a time: an idle owner
// fills silence. All calls to Open, Close, Pause and Resume come from one thread at a time.
class AudioOutput {
 public:
  // Fills `frames` interleaved stereo float frames at the opened rate. `secondsUntilHeard` is how long
  // from the moment of the call until the buffer's first frame leaves the device; `gapBefore` says the
  // device ran out of audio before this buffer and played silence meanwhile. Runs on the device's
  // real-time thread: it must not block, lock or allocate.
  using RenderFn = std::function<void(float* stereo, int frames, double secondsUntilHeard, bool gapBefore)>;
  // Called at most once an opening, on a thread of the device's, when the device stopped pulling on its
  // own (its server went away, it was unplugged, the stream failed). It must not call the output: the
  // owner closes it from its own thread. A device that just falls silent may not call it at all.
  using FailFn = std::function<void()>;

  virtual ~AudioOutput() = default;

  // The output devices there are now, by the names Open takes; the system's default, which Open takes as
  // "", is not among them. A device that comes or goes while the output runs may show only once it has
  // paused.
  virtual std::vector<std::string> DeviceNames() = 0;

  // Precondition: closed. Opens `device` (one of DeviceNames, "" for the system's default) at
  // `sampleRate`, stereo float, and starts pulling. False, and still closed, when that device is not
  // there or refuses the format.
  virtual bool Open(int sampleRate, const std::string& device, RenderFn render, FailFn failed) = 0;

  // Stops pulling and releases the device. After it returns the render function is never called again.
  // Harmless when closed.
  virtual void Close() = 0;

  // Precondition: running. Stops pulling; after it returns the render function is not called until
  // Resume. Resume is meant to be quick, but may take the device anew.
  virtual void Pause() = 0;
  // Precondition: open and paused. Pulls again; false when the device refuses (it stays open, paused).
  virtual bool Resume() = 0;

  virtual bool IsOpen() const = 0;
  // Open and not paused.
  virtual bool IsRunning() const = 0;

  // Diagnostics: buffers the device reported it had to play before they were rendered (a dropout).
  virtual std::uint64_t DropoutCount() const { return 0; }
};

// The output devices through PortAudio (PortAudioOutput).
std::unique_ptr<AudioOutput> CreateDefaultAudioOutput();

}  // namespace sonabrik
