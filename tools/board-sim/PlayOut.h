#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The chip's analogue output, heard through a PortAudio output as the chip plays.
namespace boardsim {

class PlayOut {
 public:
  virtual ~PlayOut() = default;
  // What the output plays next, at the chip's rate, handed over as the simulated time it lasts passes;
  // from one thread.
  virtual void Write(const float* samples, std::size_t count) = 0;
  // The output falls silent once what was written has played; the next Write begins a new playback.
  virtual void End() = 0;
  // How often a playback ran out of sound before its end: the board fell behind the wall clock.
  virtual long Dropouts() const = 0;
};

// `device` picks a PortAudio output by name; empty takes "pulse", else the default output. Silence plays
// until a playback is written. Empty and `error` set when it cannot be opened.
std::unique_ptr<PlayOut> OpenPlayOut(const std::string& device, std::string& error);

}  // namespace boardsim
