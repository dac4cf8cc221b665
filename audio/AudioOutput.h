#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sonabrik {

// A sound output device that pulls frames from its owner.
//
// Life cycle: constructed closed -> Open() -> Close() -> may be opened again. The destructor closes.
// While open, the device calls the render function on a thread of its own, one buffer at a time, for as
// long as it stays open: an idle owner fills silence. All calls to Open/Close come from one thread.
class AudioOutput {
 public:
  // Fills `frames` interleaved stereo float frames at the opened rate. `secondsUntilHeard` is how long
  // from the moment of the call until the buffer's first frame leaves the device. Runs on the device's
  // real-time thread: it must not block, lock or allocate.
  using RenderFn = std::function<void(float* stereo, int frames, double secondsUntilHeard)>;

  virtual ~AudioOutput() = default;

  // Precondition: closed. Opens the default output device at `sampleRate`, stereo float, and starts
  // pulling. False, and still closed, when there is no device or it refuses the format.
  virtual bool Open(int sampleRate, RenderFn render) = 0;

  // Stops pulling and releases the device. After it returns the render function is never called again.
  // Harmless when closed.
  virtual void Close() = 0;

  virtual bool IsOpen() const = 0;

  // Diagnostics: buffers the device reported it had to play before they were rendered (a dropout).
  virtual std::uint64_t DropoutCount() const { return 0; }
};

// The system's default output, through PortAudio.
std::unique_ptr<AudioOutput> CreateDefaultAudioOutput();

}  // namespace sonabrik
