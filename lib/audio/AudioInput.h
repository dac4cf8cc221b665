#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonabrik {

// What an input heard over a stretch of the steady clock, as AudioInput::Heard gives it.
struct HeardStretch {
  // When samples[0] was heard: within a sample of the moment asked for.
  std::chrono::steady_clock::time_point start;
  int sampleRate = 0;
  // Mono, the device's channels mixed, one a frame at the device's own clock, which may run some hundreds
  // of ppm off the steady clock (a sound server's monitor some thousands): each end of the stretch is
  // placed, so over a long one their count may differ that much from the seconds asked for times the
  // rate. Silence where nothing was heard.
  std::vector<float> samples;
  // Part of the stretch was not heard: the device or the input lost sound inside it (an overflow), or it
  // reaches before the recording began, past what has arrived, or back beyond the history kept.
  bool hole = false;
};

// A sound input device that records into a history its owner takes stretches from, each placed on the
// steady clock: "what was heard from T0 to T1".
//
// Life cycle: constructed closed -> Open() -> recording -> Close() -> may be opened again. The destructor
// closes. While open, the device records on a thread of its own; what it heard is kept, the oldest
// dropped beyond a bounded history, also after Close, until the next Open forgets it. All calls come from
// one thread at a time.
class AudioInput {
 public:
  using Clock = std::chrono::steady_clock;
  // Called at most once an opening, on a thread of the device's, when the device stopped recording on its
  // own (its server went away, it was unplugged, the stream failed). It must not call the input: the owner
  // closes it from its own thread. A device that just falls silent may not call it at all: its HeardUntil
  // then stops moving.
  using FailFn = std::function<void()>;

  virtual ~AudioInput() = default;

  // The input devices there are now (those with input channels), by the names Open takes; the system's
  // default, which Open takes as "", is not among them. Taken afresh only while closed.
  virtual std::vector<std::string> DeviceNames() = 0;

  // Precondition: closed. Forgets what was heard before and starts recording `device` (one of DeviceNames,
  // "" for the system's default) at `sampleRate`. False, and still closed, when that device is not there
  // or refuses.
  virtual bool Open(int sampleRate, const std::string& device, FailFn failed) = 0;

  // Stops recording and releases the device; what was heard stays. After it returns `failed` is never
  // called. Harmless when closed.
  virtual void Close() = 0;

  virtual bool IsOpen() const = 0;

  // The moment up to which what the device heard has arrived: a stretch that ends later is not whole yet.
  // The clock's epoch before anything has arrived. Arrival lags the sound by the device's latency and a
  // few milliseconds more, and stops moving when the device does.
  virtual Clock::time_point HeardUntil() const = 0;

  // What was heard from `from` up to `until` (not including it); empty when `until` is not after `from`.
  virtual HeardStretch Heard(Clock::time_point from, Clock::time_point until) const = 0;

  // Times the device or the input lost sound since Open (PortAudio's input overflow, or no room left for
  // what came while the input's own thread was held up).
  virtual std::uint64_t OverflowCount() const = 0;
};

// The input devices through PortAudio (PortAudioInput).
std::unique_ptr<AudioInput> CreateDefaultAudioInput();

}  // namespace sonabrik
