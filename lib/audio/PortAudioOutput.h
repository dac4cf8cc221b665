#pragma once

#include "audio/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace sonabrik {

// An output device through PortAudio: one float32 stereo stream, closed while its owner pauses and
// opened anew on Resume. PortAudio is initialised on Open and terminated on Close, so a device that appears
// later (a sound server started after us) is found on the next Open, and again on a Resume that finds the
// device it knew gone.
class PortAudioOutput final : public AudioOutput {
 public:
  // 512 frames (11.6 ms at 44.1 kHz). Through PulseAudio's ALSA plugin on a two-core machine, 256 left
  // gaps of tens to hundreds of frames in most runs of bench/bench_playback (20 clips each); 512 left one
  // in about ten runs. The price is some 14 ms more between Play and the first sample heard.
  static constexpr int kDefaultFramesPerBuffer = 512;
  // A sound server set for a lower latency than two such buffers (PULSE_LATENCY_MSEC=10, a small
  // PipeWire quantum) takes a stream of them and then never pulls it, not even to prime it (or, nearer
  // that latency, gives up on it after a while); a stream that has not asked for its first buffer this
  // long after its start is opened again with buffers the host fits to the server. A server that has
  // just come back primes at once, and only then may stall.
  static constexpr std::chrono::milliseconds kFirstPullLimit{250};
  // A stream closed this long after it last took sound had stopped taking any: that server, too, gets
  // buffers the host fits to it from then on.
  static constexpr std::chrono::seconds kStallAfterPull{1};
  // How fast the latency carried from one buffer to the next may fall below the DAC time's word:
  // ten times the drift of a sound card's clock, a fraction of a millisecond in a clip.
  static constexpr double kChainLeak = 0.02;

  explicit PortAudioOutput(int framesPerBuffer = kDefaultFramesPerBuffer);
  ~PortAudioOutput() override;
  PortAudioOutput(const PortAudioOutput&) = delete;
  PortAudioOutput& operator=(const PortAudioOutput&) = delete;

  std::vector<std::string> DeviceNames() override;
  bool Open(int sampleRate, const std::string& device, RenderFn render, FailFn failed) override;
  void Close() override;
  void Pause() override;
  bool Resume() override;
  bool IsOpen() const override { return open_; }
  bool IsRunning() const override { return stream_ != nullptr; }
  std::uint64_t DropoutCount() const override { return dropouts_.load(std::memory_order_relaxed); }

 private:
  static int Callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, unsigned long flags, void* self);
  static void Finished(void* self);
  bool StartStream();
  bool StartStream(int device, unsigned long framesPerBuffer);
  void StopStream();

  const int framesPerBuffer_;
  bool open_ = false;
  bool initialised_ = false;  // PortAudio; while open, false only after a failed re-initialisation
  int sampleRate_ = 0;
  std::string device_;  // as Open was given it
  // The device's server would not keep a stream of framesPerBuffer_ going: buffers the host fits to it.
  std::atomic<bool> lowLatency_{false};
  PaStream* stream_ = nullptr;  // while running
  RenderFn render_;
  FailFn failed_;
  // Set while we stop the stream ourselves, so that PortAudio's finished notice is not taken for a failure.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pulled_{false};  // since the stream's start
  std::atomic<std::chrono::steady_clock::rep> lastPull_{0};
  double streamLatency_ = 0.0;
  // The callback's own: when the last buffer will have been heard, on the steady clock, and when it came.
  bool chained_ = false;
  std::chrono::steady_clock::time_point heardUntil_;
  std::chrono::steady_clock::time_point lastStamp_;
  std::atomic<std::uint64_t> dropouts_{0};
};

}  // namespace sonabrik
