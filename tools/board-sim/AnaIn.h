#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What reaches the chip's AnaIn pin, sampled on the chip's clock (8 kHz, sample 0 at simulated time 0).
namespace boardsim {

class AnaIn {
 public:
  using WallClock = std::chrono::steady_clock;
  virtual ~AnaIn() = default;
  // Samples [first, first + out.size()) of the chip's clock, whose sample 0 lay at `zero` on the steady
  // clock; silence where the input has none.
  virtual void Read(std::int64_t first, WallClock::time_point zero, std::vector<float>& out) = 0;
  // Waits (up to `timeout`) until the input holds what was heard before `until`.
  virtual void WaitFor(WallClock::time_point until, std::chrono::milliseconds timeout) = 0;
};

// A file, resampled to the chip's rate (a mix of its channels); empty and `error` set when it cannot be
// read.
std::unique_ptr<AnaIn> OpenFileInput(const std::string& path, std::string& error);

// A PortAudio input, recorded from when it opens. `device` picks one by name; empty takes "pulse", else
// the default input.
std::unique_ptr<AnaIn> OpenCaptureInput(const std::string& device, std::string& error);

}  // namespace boardsim
