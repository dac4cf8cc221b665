#include "audio/PortAudioOutput.h"

#include "audio/PortAudioLibrary.h"

#include <portaudio.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace sonabrik {

std::unique_ptr<AudioOutput> CreateDefaultAudioOutput() {
  return std::make_unique<PortAudioOutput>();
}

PortAudioOutput::PortAudioOutput(int framesPerBuffer) : framesPerBuffer_(framesPerBuffer) {
  QuietAudioLibraries();
}

PortAudioOutput::~PortAudioOutput() {
  Close();
}

std::vector<std::string> PortAudioOutput::DeviceNames() {
  std::lock_guard pa(PortAudioLock());
  // PortAudio's list is the sound system as it was at initialisation: taken afresh unless a stream runs.
  if (!stream_) {
    if (initialised_) Pa_Terminate();
    initialised_ = Pa_Initialize() == paNoError;
  }
  std::vector<std::string> names;
  for (PaDeviceIndex i = 0; initialised_ && i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxOutputChannels >= 2) names.emplace_back(info->name);
  }
  if (!open_ && initialised_) Pa_Terminate();
  if (!open_) initialised_ = false;
  return names;
}

bool PortAudioOutput::Open(int sampleRate, const std::string& device, RenderFn render, FailFn failed) {
  if (open_) return false;
  if (std::lock_guard pa(PortAudioLock()); Pa_Initialize() != paNoError) return false;
  initialised_ = true;
  sampleRate_ = sampleRate;
  // What the device's server took from the last stream holds for the next one on it.
  if (device != device_) lowLatency_.store(false);
  device_ = device;
  render_ = std::move(render);
  failed_ = std::move(failed);
  if (!StartStream()) {
    // Gone, not slow: the server that comes back is judged afresh.
    lowLatency_.store(false);
    render_ = nullptr;
    failed_ = nullptr;
    std::lock_guard pa(PortAudioLock());
    Pa_Terminate();
    initialised_ = false;
    return false;
  }
  open_ = true;
  return true;
}

void PortAudioOutput::Close() {
  if (!open_) return;
  StopStream();
  open_ = false;
  render_ = nullptr;
  failed_ = nullptr;
  std::lock_guard pa(PortAudioLock());
  if (initialised_) Pa_Terminate();
  initialised_ = false;
}

// The stream goes, not only its pulling: a sound server restarted while we idle would leave a stream
// that starts again on the server that went, and PortAudio then waits for it without end.
void PortAudioOutput::Pause() {
  StopStream();
}

bool PortAudioOutput::Resume() {
  if (!open_) return false;
  if (stream_) return true;
  if (initialised_ && StartStream()) return true;
  // The device list is PortAudio's view of the sound system when it was initialised; one that changed
  // meanwhile (its server came back) is seen afresh.
  {
    std::lock_guard pa(PortAudioLock());
    if (initialised_) Pa_Terminate();
    initialised_ = Pa_Initialize() == paNoError;
  }
  return initialised_ && StartStream();
}

bool PortAudioOutput::StartStream() {
  PaDeviceIndex device = paNoDevice;
  std::unique_lock pa(PortAudioLock());
  if (device_.empty()) {
    device = Pa_GetDefaultOutputDevice();
  } else {
    for (PaDeviceIndex i = 0; device == paNoDevice && i < Pa_GetDeviceCount(); ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info && info->maxOutputChannels >= 2 && device_ == info->name) device = i;
    }
  }
  pa.unlock();
  if (device == paNoDevice) return false;
  if (!lowLatency_.load()) {
    if (!StartStream(device, static_cast<unsigned long>(framesPerBuffer_))) return false;
    for (const auto until = std::chrono::steady_clock::now() + kFirstPullLimit;
         !pulled_.load() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pulled_.load()) return true;
    StopStream();
    lowLatency_.store(true);
  }
  return StartStream(device, paFramesPerBufferUnspecified);
}

bool PortAudioOutput::StartStream(PaDeviceIndex device, unsigned long framesPerBuffer) {
  std::lock_guard pa(PortAudioLock());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (!info || info->maxOutputChannels < 2) return false;
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 2;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowOutputLatency;

  // No dither: silence must stay digital silence, and the samples reach the device as they were mixed.
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, nullptr, &params, sampleRate_, framesPerBuffer, paDitherOff,
                    &PortAudioOutput::Callback, this) != paNoError)
    return false;
  const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
  streamLatency_ = streamInfo ? streamInfo->outputLatency : 0.0;
  Pa_SetStreamFinishedCallback(stream, &PortAudioOutput::Finished);
  stopping_.store(false);
  pulled_.store(false);
  chained_ = false;
  if (Pa_StartStream(stream) != paNoError) {
    stopping_.store(true);
    Pa_CloseStream(stream);
    return false;
  }
  stream_ = stream;
  return true;
}

void PortAudioOutput::StopStream() {
  if (!stream_) return;
  // A stream that took sound and then stopped taking any: its server gave up on these buffers.
  const auto sincePull = std::chrono::steady_clock::now().time_since_epoch().count() - lastPull_.load();
  if (pulled_.load() && sincePull > std::chrono::steady_clock::duration(kStallAfterPull).count())
    lowLatency_.store(true);
  stopping_.store(true);
  // Abort rather than stop: what is still queued is of no use once the owner lets go, and the owner
  // pauses only after a stretch of silence. On a stream that already failed this only reaps
  // PortAudio's thread.
  std::lock_guard pa(PortAudioLock());
  Pa_AbortStream(stream_);
  Pa_CloseStream(stream_);
  stream_ = nullptr;
}

void PortAudioOutput::Finished(void* user) {
  auto* self = static_cast<PortAudioOutput*>(user);
  // PortAudio also says this after our own stop; only a stream that ended by itself has failed.
  if (self->stopping_.exchange(true)) return;
  // A server set for a low latency may take 512-frame buffers for a while and then give up on them,
  // an underrun PortAudio cannot get over: its next stream gets buffers the host fits to it.
  if (self->pulled_.load()) self->lowLatency_.store(true);
  if (self->failed_) self->failed_();
}

int PortAudioOutput::Callback(const void*, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
  auto* self = static_cast<PortAudioOutput*>(user);
  const auto now = std::chrono::steady_clock::now();
  const bool gap = flags & paOutputUnderflow;
  if (gap) self->dropouts_.fetch_add(1, std::memory_order_relaxed);
  self->pulled_.store(true, std::memory_order_relaxed);
  self->lastPull_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  // Both times are on PortAudio's stream clock; their difference is all the engine needs. Through
  // PulseAudio's ALSA plugin it follows the server's real latency within a couple of milliseconds, also
  // under load and after an underrun, and a server set for a low latency has far less than the stream's
  // nominal figure (bench/bench_download shows it). A host that leaves the DAC time out gets the nominal
  // latency instead.
  double untilHeard = time->outputBufferDacTime - time->currentTime;
  if (time->outputBufferDacTime <= 0.0 || !(untilHeard >= 0.0)) untilHeard = self->streamLatency_;
  // Nor is a buffer heard before the one ahead of it, unless the device ran dry between them: a DAC time
  // that dips for a moment must not time a clip's end early and cut its last milliseconds. The chain
  // leaks a little, so that a device whose clock runs fast is not taken to lag ever more.
  const std::chrono::duration<double> sinceLast = now - self->lastStamp_;
  const std::chrono::duration<double> chained = self->heardUntil_ - now;
  if (!gap && self->chained_)
    untilHeard = std::max(untilHeard, chained.count() - kChainLeak * sinceLast.count());
  self->heardUntil_ =
      now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(untilHeard + static_cast<double>(frames) / self->sampleRate_));
  self->lastStamp_ = now;
  self->chained_ = true;
  self->render_(static_cast<float*>(output), static_cast<int>(frames), untilHeard, gap);
  return paContinue;
}

}  // namespace sonabrik
