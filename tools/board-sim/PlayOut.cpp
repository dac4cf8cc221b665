#include "PlayOut.h"

#include "PaDevice.h"
#include "QuietStderr.h"

#include "audio/SpscRing.h"
#include "protocol/ChipTable.h"

#include <portaudio.h>
#include <soxr.h>

#ifdef BOARD_SIM_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace boardsim {
namespace {

#ifdef BOARD_SIM_HAVE_ALSA
void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

// The board hands the sound over a millisecond of its clock at a time, and its clock falls behind the
// wall by a few now and then: a playback starts once this much is in hand, which carries it over them.
constexpr double kLeadSeconds = 0.05;
constexpr double kRingSeconds = 2;

// The output runs at the device's own rate and soxr resamples the chip's 8 kHz to it, so no resampler of
// the sound server's stands between. The callback only takes what the board's thread put into the ring,
// counted on both sides: a playback begins with its lead in hand and ends when what was written before
// End has played; a ring that runs dry in between is a dropout, and the next sound waits for its lead again.
class PortAudioPlayOut final : public PlayOut {
 public:
  ~PortAudioPlayOut() override {
    if (stream_) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
    if (initialized_) Pa_Terminate();
    if (soxr_) soxr_delete(soxr_);
  }

  std::string Open(const std::string& wanted) {
    if (!std::getenv("JACK_NO_START_SERVER")) setenv("JACK_NO_START_SERVER", "1", 1);
#ifdef BOARD_SIM_HAVE_ALSA
    // ALSA tells of every underrun of the output on stderr, also in the silence between playbacks; those
    // within one the board logs itself.
    snd_lib_error_set_handler(&IgnoreAlsa);
#endif
    QuietStderr quiet;
    if (Pa_Initialize() != paNoError) return "PortAudio did not start";
    initialized_ = true;
    const PaDeviceIndex device = FindPaDevice(wanted, true);
    if (device == paNoDevice) return "no output device \"" + (wanted.empty() ? "pulse" : wanted) + "\"";
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const double rate = info->defaultSampleRate;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // soxr's variable-rate resampler hands its output on as its input comes, a millisecond at a time here;
    // the fixed-rate one holds it back in blocks of up to 100 ms, which no lead would carry over.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(CHIP_SAMPLE_RATE, rate, 1, &error, &io, &quality, nullptr);
    if (error) return "cannot resample the output: " + std::string(error);
    ratio_ = rate / CHIP_SAMPLE_RATE;
    lead_ = static_cast<std::uint64_t>(rate * kLeadSeconds);
    ring_ = std::make_unique<sonabrik::SpscRing<float>>(static_cast<std::size_t>(rate * kRingSeconds));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    // The lower latency PortAudio suggests is a few milliseconds, which a busy machine misses now and then.
    params.suggestedLatency = info->defaultHighOutputLatency;
    if (Pa_OpenStream(&stream_, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag,
                      &PortAudioPlayOut::Callback, this) != paNoError ||
        Pa_StartStream(stream_) != paNoError)
      return "cannot play on \"" + std::string(info->name) + "\"";
    return {};
  }

  void Write(const float* samples, std::size_t count) override {
    while (count > 0) {
      std::size_t used = 0;
      const std::size_t made = Resample(samples, count, &used);
      if (used == 0 && made == 0) return;
      samples += used;
      count -= used;
    }
  }

  // soxr holds back the last few milliseconds it was given until it is told the input has ended.
  void End() override {
    while (Resample(nullptr, 0, nullptr) > 0) {
    }
    soxr_clear(soxr_);
    ended_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
  }

  long Dropouts() const override {
    return dropouts_.load(std::memory_order_relaxed);
  }

 private:
  // Resamples and queues; what finds the ring full is lost, as it would be on a stalled output.
  std::size_t Resample(const float* in, std::size_t count, std::size_t* used) {
    const auto room = static_cast<std::size_t>(static_cast<double>(count) * ratio_) + 256;
    if (resampled_.size() < room) resampled_.resize(room);
    std::size_t made = 0;
    if (soxr_process(soxr_, in, count, used, resampled_.data(), resampled_.size(), &made)) return 0;
    const std::size_t queued = ring_->Write(resampled_.data(), made);
    written_.store(written_.load(std::memory_order_relaxed) + queued, std::memory_order_release);
    return made;
  }

  static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* param) {
    auto* self = static_cast<PortAudioPlayOut*>(param);
    auto* out = static_cast<float*>(output);
    // The device played silence before this buffer: what the chip played since comes that much late.
    if (self->playing_ && (flags & paOutputUnderflow))
      self->dropouts_.fetch_add(1, std::memory_order_relaxed);
    // Ended first: when it equals what was written, everything of the playback is in the ring.
    const std::uint64_t ended = self->ended_.load(std::memory_order_acquire);
    const std::uint64_t written = self->written_.load(std::memory_order_acquire);
    const std::uint64_t waiting = written - self->read_;
    if (!self->playing_ && waiting > 0 && (waiting >= self->lead_ || ended == written)) self->playing_ = true;
    std::size_t given = 0;
    if (self->playing_) {
      given = self->ring_->Consume(frames, [out](const float* in, std::size_t count, std::size_t offset) {
        std::copy(in, in + count, out + offset);
      });
      self->read_ += given;
      if (given < frames) {
        if (self->ended_.load(std::memory_order_acquire) != self->read_)
          self->dropouts_.fetch_add(1, std::memory_order_relaxed);
        self->playing_ = false;
      }
    }
    std::fill(out + given, out + frames, 0.0f);
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  bool initialized_ = false;
  std::uint64_t lead_ = 0;
  std::unique_ptr<sonabrik::SpscRing<float>> ring_;
  // The board's.
  soxr_t soxr_ = nullptr;
  double ratio_ = 1;
  std::vector<float> resampled_;
  // Written by the board, read by the callback: frames queued in all, and how many of them when the
  // last playback ended.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> ended_{0};
  // The callback's.
  std::uint64_t read_ = 0;
  bool playing_ = false;
  std::atomic<long> dropouts_{0};
};

}  // namespace

std::unique_ptr<PlayOut> OpenPlayOut(const std::string& device, std::string& error) {
  auto output = std::make_unique<PortAudioPlayOut>();
  error = output->Open(device);
  if (!error.empty()) return nullptr;
  return output;
}

}  // namespace boardsim
