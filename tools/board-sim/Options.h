#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How board-sim is started: which firmware, which chip, where the PC finds the line, and how fast.
namespace boardsim {

// The firmware run when none is named: the one installed with the program, found from the program's own
// folder, else the one the build made.
std::string DefaultFirmware();

// What goes wrong, chosen with --fault; any of them together.
struct Faults {
  bool dead = false;          // the chip shifts out zeros and does nothing: a chip not there
  bool endlessErase = false;  // a global erase never ends
  bool apcStuck = false;      // the analogue path stays the stored one, though the APC reads back
  bool clip = false;          // AnaIn clips at full scale
  bool gap = false;           // a message holds 150 ms of silence in its middle
};

struct Options {
  std::string firmware = DefaultFirmware();
  std::string link = "/tmp/ttyBOARD0";
  std::string logPath;  // empty: stderr
  std::uint8_t id = 0x98;
  // The chip's stored analogue path, loaded at its power-up: as a module may come, recording its
  // microphone, so a firmware that does not set the path records silence.
  std::uint16_t apc = 0x050;
  bool fast = false;     // simulated time as fast as the host runs it, not the wall clock
  std::string input;     // a WAV file played into AnaIn from simulated time 0
  bool capture = false;  // AnaIn fed live from a sound source
  std::string captureDevice;
  std::string dumpDir;     // where the chip's messages are written as WAV files
  std::string playDevice;  // the output that plays the chip's analogue output; empty: none
  // AnaIn's level against the input's, in dB; empty: 0, or 12 with the clip fault, so that a clip at the
  // level the PC plays clips.
  std::optional<double> anainGainDb;
  bool sr1IdleWhileRecording = false;
  Faults faults;
  int gapMessage = 2;  // which message, counted from 1 after an erase, holds the gap
  // Opening the port restarts the MCU, as the PC's DTR resets a board with a USB serial chip; its
  // bootloader then takes whatever arrives this long before the firmware starts.
  bool resetOnOpen = true;
  int bootloaderMs = 1000;

  double AnaInGainDb() const { return anainGainDb.value_or(faults.clip ? 12.0 : 0.0); }
};

enum class Parsed { kRun, kHelp, kError };
Parsed ParseArguments(int argc, char** argv, Options& options, std::string& error);

// Message rows of the chip with `id`; 0 for an id not in the model table.
int RowsOf(std::uint8_t id);

// What --help prints.
std::string Usage();

}  // namespace boardsim
