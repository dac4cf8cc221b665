#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How the simulated MCU behaves: the chip it drives and the faults it puts on the line. The command
// line sets it up and control lines ("set OPTION VALUE") change it while running.
namespace mcusim {

struct Settings {
  std::string link = "/tmp/ttySIM0";
  std::string logPath;  // empty: stderr
  std::uint8_t id = 0x98;
  std::optional<double> capacity;  // seconds; empty: the capacity of the id's model
  int delayMs = 0;
  std::optional<int> splitMs;  // reply bytes this far apart, each its own write
  int pad = 0;                 // leading zeros up to this width
  bool crlf = false;
  // Sends the device id report this long after the PC opens the terminal, as a board whose firmware
  // announces itself once it has started; empty: never unasked.
  std::optional<int> announceMs;
  // Command letters answered with garbage, never answered, or answered by hanging up.
  std::string garbage;
  std::string silent;
  std::string hangup;
};

// Rows the chip records, from 16 up; 0 when neither the id nor the settings give a capacity.
int RowsOf(const Settings& settings);

// Applies one option by its long name ("delay", "crlf", ...); an empty string or an error message.
// Options that hold command letters, the split, the announcement and the capacity take "-" to switch
// them off.
std::string ApplyOption(Settings& settings, const std::string& name, const std::string& value);

enum class Parsed { kRun, kHelp, kError };
Parsed ParseArguments(int argc, char** argv, Settings& settings, std::string& error);

extern const char* const kUsage;

}  // namespace mcusim
