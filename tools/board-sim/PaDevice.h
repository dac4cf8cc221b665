#pragma once

#include <portaudio.h>

#include <string>

namespace boardsim {

// The PortAudio device named `wanted` that has channels the way asked for; for "" the one named "pulse"
// (the sound server, whose sink or source the environment picks), else the system's default. paNoDevice
// when there is none. PortAudio is initialised.
inline PaDeviceIndex FindPaDevice(const std::string& wanted, bool output) {
  const std::string name = wanted.empty() ? "pulse" : wanted;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && (output ? info->maxOutputChannels : info->maxInputChannels) > 0 && name == info->name)
      return i;
  }
  if (!wanted.empty()) return paNoDevice;
  return output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
}

}  // namespace boardsim
