#include "AnaIn.h"

#include "Isd1700.h"
#include "PaDevice.h"
#include "QuietStderr.h"

#include "audio/SpscRing.h"

#include <portaudio.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <thread>

namespace boardsim {
namespace {

constexpr double kRate = CHIP_SAMPLE_RATE;
// The capture is taken at the sound server's own rate: its resampler would delay what the chip hears by a
// few milliseconds, where soxr here keeps the time.
constexpr double kCaptureRate = 44100;

std::vector<float> Resample(const std::vector<float>& in, double from, double to) {
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * to / from)) +
                         16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                   nullptr))
    return {};
  out.resize(done);
  return out;
}

class FileInput final : public AnaIn {
 public:
  explicit FileInput(std::vector<float> samples) : samples_(std::move(samples)) {}

  void Read(std::int64_t first, WallClock::time_point, std::vector<float>& out) override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::int64_t at = first + static_cast<std::int64_t>(i);
      out[i] = at >= 0 && at < static_cast<std::int64_t>(samples_.size())
                   ? samples_[static_cast<std::size_t>(at)]
                   : 0.0f;
    }
  }
  void WaitFor(WallClock::time_point, std::chrono::milliseconds) override {}

 private:
  std::vector<float> samples_;
};

// The recording is stamped like the tests' monitor recorder: a sample cannot arrive before it was heard,
// so the earliest of (arrival - its index / rate) over all buffers is when sample 0 was heard, late by the
// least delivery delay seen. The callback only stamps and moves samples into a ring; a thread of the
// capture's own resamples them as they come, so a slow board-sim (under a sanitizer) never holds up the
// input, and a dump reads rows that are ready.
class CaptureInput final : public AnaIn {
 public:
  ~CaptureInput() override {
    if (stream_) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
    if (initialized_) Pa_Terminate();
    if (resampler_.joinable()) {
      resampler_.request_stop();
      resampler_.join();
    }
    if (soxr_) soxr_delete(soxr_);
  }

  std::string Open(const std::string& wanted) {
    if (!std::getenv("JACK_NO_START_SERVER")) setenv("JACK_NO_START_SERVER", "1", 1);
    QuietStderr quiet;
    if (Pa_Initialize() != paNoError) return "PortAudio did not start";
    initialized_ = true;
    const PaDeviceIndex device = FindPaDevice(wanted, false);
    if (device == paNoDevice) return "no input device \"" + (wanted.empty() ? "pulse" : wanted) + "\"";
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(kCaptureRate, kRate, 1, &error, &io, &quality, nullptr);
    if (error) return "cannot resample the input: " + std::string(error);
    resampler_ = std::jthread([this](std::stop_token stop) { Resample(stop); });
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    // Small buffers keep the sound server's blocks small, and with them the stamps' error.
    if (Pa_OpenStream(&stream_, &params, nullptr, kCaptureRate, 88, paNoFlag, &CaptureInput::Callback,
                      this) != paNoError ||
        Pa_StartStream(stream_) != paNoError)
      return "cannot record from \"" + std::string(Pa_GetDeviceInfo(device)->name) + "\"";
    return {};
  }

  void Read(std::int64_t first, WallClock::time_point zero, std::vector<float>& out) override {
    std::lock_guard lock(mutex_);
    const double offset = std::chrono::duration<double>(zero - Zero()).count() * kRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto at = static_cast<std::int64_t>(
          std::lround(offset + static_cast<double>(first) + static_cast<double>(i)));
      out[i] = at >= 0 && at < static_cast<std::int64_t>(resampled_.size())
                   ? resampled_[static_cast<std::size_t>(at)]
                   : 0.0f;
    }
  }

  // What has come out of the resampler, which holds back up to some 80 ms of what it was given.
  void WaitFor(WallClock::time_point until, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, timeout, [&] {
      const WallClock::time_point zero = Zero();
      return zero != WallClock::time_point::max() &&
             zero + std::chrono::duration_cast<WallClock::duration>(
                        std::chrono::duration<double>(static_cast<double>(resampled_.size()) / kRate)) >=
                 until;
    });
  }

 private:
  // 8 s of input; the resampler empties the ring every few milliseconds.
  static constexpr std::size_t kRingFrames = static_cast<std::size_t>(kCaptureRate) * 8;
  static constexpr auto kResamplePeriod = std::chrono::milliseconds(5);
  static_assert(std::atomic<WallClock::rep>::is_always_lock_free);

  static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* param) {
    auto* self = static_cast<CaptureInput*>(param);
    const auto now = WallClock::now();
    self->heard_ += frames;
    const auto zero = now - std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(
                                static_cast<double>(self->heard_) / kCaptureRate));
    // Stored before the samples go into the ring, whose release hands it to the resampler and its readers.
    if (zero < self->Zero()) self->zero_.store(zero.time_since_epoch().count());
    self->Keep(static_cast<const float*>(input), frames);
    return paContinue;
  }

  // Silence where the input gave none, and in place of what found the ring full, once there is room: what
  // follows keeps its time.
  void Keep(const float* samples, std::size_t frames) {
    static constexpr float kSilence[256] = {};
    if (!samples) missed_ += frames;
    while (missed_ > 0) {
      const std::size_t written = ring_.Write(kSilence, std::min(missed_, std::size(kSilence)));
      if (written == 0) break;
      missed_ -= written;
    }
    if (!samples) return;
    missed_ += frames - (missed_ == 0 ? ring_.Write(samples, frames) : 0);
  }

  void Resample(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      fresh_.clear();
      ring_.Consume(ring_.Capacity(), [this](const float* in, std::size_t count, std::size_t) {
        while (count > 0) {
          const std::size_t at = fresh_.size();
          const auto room = static_cast<std::size_t>(static_cast<double>(count) * kRate / kCaptureRate);
          fresh_.resize(at + room + 64);
          std::size_t used = 0, made = 0;
          const soxr_error_t error =
              soxr_process(soxr_, in, count, &used, fresh_.data() + at, fresh_.size() - at, &made);
          fresh_.resize(at + made);
          if (error || (used == 0 && made == 0)) return;
          in += used;
          count -= used;
        }
      });
      if (!fresh_.empty()) {
        {
          std::lock_guard lock(mutex_);
          resampled_.insert(resampled_.end(), fresh_.begin(), fresh_.end());
        }
        grown_.notify_all();
      }
      std::this_thread::sleep_for(kResamplePeriod);
    }
  }

  WallClock::time_point Zero() const { return WallClock::time_point(WallClock::duration(zero_.load())); }

  PaStream* stream_ = nullptr;
  bool initialized_ = false;
  // The callback's.
  sonabrik::SpscRing<float> ring_{kRingFrames};
  std::uint64_t heard_ = 0;
  std::size_t missed_ = 0;
  std::atomic<WallClock::rep> zero_{WallClock::time_point::max().time_since_epoch().count()};
  // The resampler's.
  soxr_t soxr_ = nullptr;
  std::vector<float> fresh_;
  std::jthread resampler_;
  // Shared by the resampler and the readers.
  std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<float> resampled_;
};

}  // namespace

std::unique_ptr<AnaIn> OpenFileInput(const std::string& path, std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(got));
  for (sf_count_t f = 0; f < got; ++f) {
    float sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<std::size_t>(f * info.channels + c)];
    mono[static_cast<std::size_t>(f)] = sum / static_cast<float>(info.channels);
  }
  // The chip's own anti-aliasing filter is not modelled; a good resampler stands in for it.
  std::vector<float> samples = Resample(mono, info.samplerate, kRate);
  if (samples.empty() && !mono.empty()) {
    error = "cannot resample " + path;
    return nullptr;
  }
  return std::make_unique<FileInput>(std::move(samples));
}

std::unique_ptr<AnaIn> OpenCaptureInput(const std::string& device, std::string& error) {
  auto capture = std::make_unique<CaptureInput>();
  error = capture->Open(device);
  if (!error.empty()) return nullptr;
  return capture;
}

}  // namespace boardsim
