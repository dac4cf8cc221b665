#pragma once

#include <cstdint>
#include <string>

// How board-sim is started: which firmware, which chip, where the PC finds the line, and how fast.
namespace boardsim {

struct Options {
  std::string firmware = BOARD_SIM_FIRMWARE;
  std::string link = "/tmp/ttyBOARD0";
  std::string logPath;  // empty: stderr
  std::uint8_t id = 0x98;
  bool fast = false;  // simulated time as fast as the host runs it, not the wall clock
};

enum class Parsed { kRun, kHelp, kError };
Parsed ParseArguments(int argc, char** argv, Options& options, std::string& error);

// Message rows of the chip with `id`; 0 for an id not in the model table.
int RowsOf(std::uint8_t id);

extern const char* const kUsage;

}  // namespace boardsim
