#include "audio/PortAudioOutput.h"

#include <portaudio.h>

#include <QByteArray>
#include <QtGlobal>

namespace sonabrik {

std::unique_ptr<AudioOutput> CreateDefaultAudioOutput() {
  return std::make_unique<PortAudioOutput>();
}

PortAudioOutput::PortAudioOutput(int framesPerBuffer) : framesPerBuffer_(framesPerBuffer) {}

PortAudioOutput::~PortAudioOutput() {
  Close();
}

bool PortAudioOutput::Open(int sampleRate, RenderFn render) {
  if (stream_) return false;
  // Listing devices must never start a JACK server as a side effect.
  if (!qEnvironmentVariableIsSet("JACK_NO_START_SERVER")) qputenv("JACK_NO_START_SERVER", QByteArray("1"));
  if (Pa_Initialize() != paNoError) return false;

  const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (!info || info->maxOutputChannels < 2) {
    Pa_Terminate();
    return false;
  }
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 2;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowOutputLatency;

  render_ = std::move(render);
  // No dither: silence must stay digital silence, and the samples reach the device as they were mixed.
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, nullptr, &params, sampleRate, static_cast<unsigned long>(framesPerBuffer_),
                    paDitherOff, &PortAudioOutput::Callback, this) != paNoError) {
    render_ = nullptr;
    Pa_Terminate();
    return false;
  }
  const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
  streamLatency_ = streamInfo ? streamInfo->outputLatency : 0.0;
  if (Pa_StartStream(stream) != paNoError) {
    Pa_CloseStream(stream);
    render_ = nullptr;
    Pa_Terminate();
    return false;
  }
  stream_ = stream;
  return true;
}

void PortAudioOutput::Close() {
  if (!stream_) return;
  // Abort rather than stop: what is still queued is of no use once the owner lets go.
  Pa_AbortStream(stream_);
  Pa_CloseStream(stream_);
  stream_ = nullptr;
  render_ = nullptr;
  Pa_Terminate();
}

int PortAudioOutput::Callback(const void*, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
  auto* self = static_cast<PortAudioOutput*>(user);
  if (flags & paOutputUnderflow) self->dropouts_.fetch_add(1, std::memory_order_relaxed);
  // Both times are on PortAudio's stream clock; their difference is all the engine needs. A host that
  // leaves the DAC time out gets the stream's nominal latency instead.
  double untilHeard = time->outputBufferDacTime - time->currentTime;
  if (time->outputBufferDacTime <= 0.0 || untilHeard < 0.0) untilHeard = self->streamLatency_;
  self->render_(static_cast<float*>(output), static_cast<int>(frames), untilHeard);
  return paContinue;
}

}  // namespace sonabrik
