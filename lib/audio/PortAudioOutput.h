#pragma once

#include "audio/AudioOutput.h"

#include <atomic>
#include <cstdint>

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace sonabrik {

// The default output device through PortAudio: one float32 stereo stream, closed while its owner pauses
// and opened anew on Resume. PortAudio is initialised on Open and terminated on Close, so a device that
// appears later (a sound server started after us) is found on the next Open, and again on a Resume
// that finds the device it knew gone.
class PortAudioOutput final : public AudioOutput {
 public:
  // 512 frames (11.6 ms at 44.1 kHz). Through PulseAudio's ALSA plugin on a two-core machine, 256 left
  // gaps of tens to hundreds of frames in most runs of bench/bench_playback (20 clips each); 512 left one
  // in about ten runs. The price is some 14 ms more between Play and the first sample heard.
  static constexpr int kDefaultFramesPerBuffer = 512;

  explicit PortAudioOutput(int framesPerBuffer = kDefaultFramesPerBuffer);
  ~PortAudioOutput() override;
  PortAudioOutput(const PortAudioOutput&) = delete;
  PortAudioOutput& operator=(const PortAudioOutput&) = delete;

  bool Open(int sampleRate, RenderFn render, FailFn failed) override;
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
  void StopStream();

  const int framesPerBuffer_;
  bool open_ = false;
  bool initialised_ = false;  // PortAudio; while open, false only after a failed re-initialisation
  int sampleRate_ = 0;
  PaStream* stream_ = nullptr;  // while running
  RenderFn render_;
  FailFn failed_;
  // Set while we stop the stream ourselves, so that PortAudio's finished notice is not taken for a failure.
  std::atomic<bool> stopping_{false};
  double streamLatency_ = 0.0;
  std::atomic<std::uint64_t> dropouts_{0};
};

}  // namespace sonabrik
