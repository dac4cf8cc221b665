#pragma once

#include "Clock.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>

// The voice chip as the MCU drives it: where the next recording goes and whether one is running. It
// records a row every CHIP_ROW_MS from FIRST_MESSAGE_ROW up to its last row.
namespace mcusim {

class Chip {
 public:
  Chip(std::uint8_t id, int rows);

  void SetId(std::uint8_t id) { id_ = id; }
  // Changes the size; a running recording now fills up against the new last row.
  void SetRows(int rows) { rows_ = rows; }

  // The number the MCU answers to `command` at `now`; empty for a byte it does not know.
  std::optional<int> Answer(char command, Clock::time_point now);
  // The recording "R" just started runs from `at` on: the PC starts playing only once it has read the
  // whole REPLY_RECORDING, which may be later than "R" was handled.
  void SetRecordingStart(Clock::time_point at) { startedAt_ = at; }

  // When the running recording passes the last row; empty while none runs.
  std::optional<Clock::time_point> FullAt() const;
  // Ends a recording that has passed the last row by `now`, and gives what the MCU then says unasked.
  std::optional<int> StopIfFull(Clock::time_point now);

  bool Recording() const { return recording_; }
  int CurrentRow() const { return current_; }

 private:
  int LastRow() const { return CHIP_LAST_ROW(rows_); }
  bool Full() const { return current_ > LastRow(); }
  int StopRecording(Clock::time_point now);

  std::uint8_t id_;
  int rows_;
  int current_ = FIRST_MESSAGE_ROW;
  bool recording_ = false;
  Clock::time_point startedAt_;
};

}  // namespace mcusim
