#include "ChipSound.h"

#include <algorithm>
#include <cmath>

namespace boardsim {
namespace {

// Plainly heard, and inside a message of a second or more.
constexpr std::int64_t kGapSamples = CHIP_SAMPLE_RATE * 150 / 1000;

}  // namespace

ChipSound::ChipSound(const isd1700_t& chip, const Options& options)
    : chip_(chip),
      gain_(static_cast<float>(std::pow(10.0, options.AnaInGainDb() / 20))),
      clip_(options.faults.clip),
      gapMessage_(options.faults.gap ? options.gapMessage : 0) {}

// The pages of the design guide we could read give no full-scale level for AnaIn: the input's own sample
// range stands for it.
void ChipSound::Hear(std::int64_t first, WallClock::time_point zero, std::vector<float>& out) const {
  if (!input_) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  input_->Read(first, zero, out);
  for (float& sample : out) {
    sample *= gain_;
    if (clip_) sample = std::clamp(sample, -1.0f, 1.0f);
  }
}

std::vector<float> ChipSound::Row(std::uint16_t row, WallClock::time_point zero) const {
  const isd1700_row_t& recorded = chip_.rows[row];
  std::vector<float> samples(recorded.sound, 0.0f);
  if (recorded.source == ISD1700_ANAIN || recorded.source == ISD1700_MIXED)
    Hear(static_cast<std::int64_t>(recorded.first), zero, samples);
  samples.resize(CHIP_ROW_SAMPLES, 0.0f);
  CutGap(row, samples);
  return samples;
}

// The gap lies in the middle of the message's sound, from its first row to where its last row's sound
// ends.
void ChipSound::CutGap(std::uint16_t row, std::vector<float>& samples) const {
  if (gapMessage_ < 1 || gapMessage_ > chip_.message_count) return;
  const isd1700_message_t& message = chip_.messages[gapMessage_ - 1];
  if (row < message.first_row || row > message.last_row) return;
  const std::int64_t length = std::int64_t{message.last_row - message.first_row} * CHIP_ROW_SAMPLES +
                              chip_.rows[message.last_row].sound;
  const std::int64_t from = length / 2 - kGapSamples / 2;
  const std::int64_t at = std::int64_t{row - message.first_row} * CHIP_ROW_SAMPLES;
  for (std::int64_t i = std::max(from - at, std::int64_t{0});
       i < std::min(from + kGapSamples - at, static_cast<std::int64_t>(samples.size())); ++i)
    samples[static_cast<std::size_t>(i)] = 0.0f;
}

}  // namespace boardsim
