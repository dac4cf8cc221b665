#pragma once

#include "audio/AudioInput.h"
#include "audio/SpscRing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace sonabrik {

// An input device through PortAudio: one float32 stream of one or two channels, mixed to mono.
//
// PortAudio's thread only stamps each buffer and pushes it into a lock-free ring; a thread of the input's
// own moves what came into the history every few milliseconds, where the owner's calls read it.
//
// Placement: each buffer's first frame was heard at the callback's moment on the steady clock less what
// PortAudio says lies between the ADC and now (inputBufferAdcTime against currentTime; the stream's
// nominal input latency where the host leaves the ADC time out). Every frame recorded since the start,
// counted from 0, then gives the moment frame 0 was heard. That moment is taken as the median of what
// the buffers within half a second either side of a frame give: the median leaves out the odd buffer
// stamped milliseconds off (the first ones are), and a window rather than the whole recording follows
// the device's clock drifting against ours by up to some thousands of ppm, as a PulseAudio monitor's
// does. A loss starts the count afresh, the frames lost standing in as silence at the place the next
// buffer's own stamp gives them.
class PortAudioInput final : public AudioInput {
 public:
  // 5.8 ms at 44.1 kHz: what was heard reaches the owner in small steps, and the placement's window holds
  // some 170 stamps.
  static constexpr int kFramesPerBuffer = 256;
  // The longest message the largest chip holds is four minutes. At 44.1 kHz that is 53 MB at most.
  static constexpr std::chrono::seconds kDefaultHistory{300};
  // How far either side of a frame the buffers that place it reach.
  static constexpr double kPlacementWindow = 0.5;
  // What the ring holds while the input's own thread is held up; it empties it every few milliseconds.
  static constexpr double kRingSeconds = 2.0;
  static constexpr std::chrono::milliseconds kKeepPeriod{5};

  explicit PortAudioInput(std::chrono::seconds history = kDefaultHistory);
  ~PortAudioInput() override;
  PortAudioInput(const PortAudioInput&) = delete;
  PortAudioInput& operator=(const PortAudioInput&) = delete;

  std::vector<std::string> DeviceNames() override;
  bool Open(int sampleRate, const std::string& device, FailFn failed) override;
  void Close() override;
  bool IsOpen() const override { return stream_ != nullptr; }
  Clock::time_point HeardUntil() const override;
  HeardStretch Heard(Clock::time_point from, Clock::time_point until) const override;
  std::uint64_t OverflowCount() const override { return overflows_.load(std::memory_order_relaxed); }

 private:
  // One buffer, or a piece of a larger one, as the callback hands it over.
  struct Block {
    double heard;  // when its first frame was heard: seconds on the steady clock
    std::uint32_t frames;
    bool lostBefore;  // sound was lost between the block ahead of it and this one
    float samples[kFramesPerBuffer];
  };
  // What a block gives for the moment frame 0 of its run was heard.
  struct Stamp {
    std::int64_t frame;
    double zero;
    std::int64_t run;  // counts the losses
  };

  static int Callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, unsigned long flags, void* self);
  static void Finished(void* self);
  void Keep(std::stop_token stop);
  void Drain();
  // The history's, with mutex_ held.
  void Append(const Block& block);
  double ZeroNear(std::int64_t frame) const;
  double TimeOf(std::int64_t frame) const { return ZeroNear(frame) + static_cast<double>(frame) / rate_; }
  std::int64_t FrameAt(double time) const;

  const std::chrono::seconds history_;
  PaStream* stream_ = nullptr;
  double rate_ = 0;
  int channels_ = 0;
  FailFn failed_;
  // Set while we stop the stream ourselves, so that PortAudio's finished notice is not taken for a failure.
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> overflows_{0};
  double streamLatency_ = 0.0;
  std::unique_ptr<SpscRing<Block>> ring_;
  bool lost_ = false;  // the callback's: the ring had no room for what came last
  std::jthread keeper_;

  mutable std::mutex mutex_;  // the history
  std::deque<float> samples_;
  std::int64_t firstFrame_ = 0;  // samples_.front()'s
  std::int64_t nextFrame_ = 0;   // one past samples_.back()
  std::deque<Stamp> stamps_;     // in frame order, a block each
  std::int64_t run_ = 0;
  std::deque<std::pair<std::int64_t, std::int64_t>> losses_;  // frames [first, end) not heard
};

}  // namespace sonabrik
