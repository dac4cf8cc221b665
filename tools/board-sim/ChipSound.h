#pragma once

#include "AnaIn.h"
#include "Isd1700.h"
#include "Options.h"

#include <cstdint>
#include <vector>

// The sound the chip's rows hold: what AnaIn gave while each recorded, as the chip heard it, for the
// messages the board dumps and the rows it plays.
namespace boardsim {

class ChipSound {
 public:
  using WallClock = AnaIn::WallClock;

  ChipSound(const isd1700_t& chip, const Options& options);
  // What feeds AnaIn; none is silence.
  void SetInput(AnaIn* input) { input_ = input; }

  // AnaIn as the chip hears it, samples [first, first + out.size()) of its clock, whose sample 0 lay at
  // `zero` on the steady clock: at the input's gain, and clipped at full scale with the clip fault.
  void Hear(std::int64_t first, WallClock::time_point zero, std::vector<float>& out) const;
  // Row `row`, CHIP_ROW_SAMPLES long: silence after a STOP that cut it short, and throughout where the
  // microphone was recorded (there is none here) or nothing was; with the gap fault, its share of the gap.
  std::vector<float> Row(std::uint16_t row, WallClock::time_point zero) const;

 private:
  void CutGap(std::uint16_t row, std::vector<float>& samples) const;

  const isd1700_t& chip_;
  AnaIn* input_ = nullptr;
  float gain_;
  bool clip_;
  int gapMessage_;  // counted from 1; 0 for none
};

}  // namespace boardsim
