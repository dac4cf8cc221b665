#include "Chip.h"

#include <algorithm>

namespace mcusim {
namespace {

constexpr auto kRowTime = std::chrono::milliseconds(CHIP_ROW_MS);

}  // namespace

Chip::Chip(std::uint8_t id, int rows) : id_(id), rows_(rows) {}

std::optional<int> Chip::Answer(char command, Clock::time_point now) {
  switch (command) {
    case CMD_DETECT:
      return REPLY_DEVICE_ID_BASE + id_;
    case CMD_ERASE:
      recording_ = false;
      current_ = FIRST_MESSAGE_ROW;
      return REPLY_ERASED;
    case CMD_RECORD:
      if (Full()) return REPLY_MEMORY_FULL;
      if (!recording_) startedAt_ = now;  // a second "R" does not restart the clip
      recording_ = true;
      return REPLY_RECORDING;
    case CMD_STOP:
      return StopRecording(now);
    case CMD_FINISH:
      return REPLY_FINISHED;
    case CMD_CANCEL:
      // The cancelled clip's rows stay free: the next one records over them.
      recording_ = false;
      return REPLY_STOPPED;
    default:
      return std::nullopt;
  }
}

int Chip::StopRecording(Clock::time_point now) {
  if (!recording_) return current_;
  recording_ = false;
  // A row begun is a row used; a nanosecond count that ends on a row's edge still does as seconds.
  const long rows = chip_rows_of_seconds(std::chrono::duration<double>(now - startedAt_).count());
  current_ = static_cast<int>(std::min<long>(current_ + rows, LastRow() + 1));
  return current_;
}

std::optional<Clock::time_point> Chip::FullAt() const {
  if (!recording_) return std::nullopt;
  return startedAt_ + std::max(0, LastRow() + 1 - current_) * kRowTime;
}

std::optional<int> Chip::StopIfFull(Clock::time_point now) {
  const auto at = FullAt();
  if (!at || now < *at) return std::nullopt;
  recording_ = false;
  current_ = std::max(current_, LastRow() + 1);
  return REPLY_MEMORY_FULL;
}

}  // namespace mcusim
