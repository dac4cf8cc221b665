#include "Settings.h"

#include "protocol/ChipTable.h"

#include <getopt.h>

#include <cstdlib>

namespace mcusim {

const char* const kUsage =
    "usage: mcu-sim [options]\n"
    "Plays the MCU board on a pseudo-terminal: prints the link's path when ready, then answers the\n"
    "PC's command letters as the board would, until SIGINT, SIGTERM or SIGHUP.\n"
    "\n"
    "  --link PATH         symlink to the terminal (default /tmp/ttySIM0)\n"
    "  --id HEX            device id the chip reports (default 98)\n"
    "  --capacity SECONDS  seconds the chip holds (default: by the id)\n"
    "  --delay MS          answer every command this late\n"
    "  --split MS          send each reply a byte at a time, MS apart\n"
    "  --pad WIDTH         leading zeros up to WIDTH digits\n"
    "  --crlf              end every reply with CR LF\n"
    "  --garbage CMDS      answer these command letters with garbage\n"
    "  --silent CMDS       never answer these command letters\n"
    "  --hangup CMDS       hang up on receiving one of these command letters\n"
    "  --announce MS       send the device id report MS after each opening of the terminal by the PC,\n"
    "                      as a board does once its firmware has started (default: never unasked)\n"
    "  --log FILE          log bytes and events here (default stderr), stamped in seconds from\n"
    "                      the steady-clock moment the first line gives in nanoseconds\n"
    "  --help              show this and exit\n"
    "\n"
    "Control lines on stdin, each acknowledged with \"ok\" or \"error: ...\" once done:\n"
    "  send TEXT           write TEXT (escapes \\r \\n \\t \\\\ \\xHH)\n"
    "  split MS TEXT       write TEXT a byte at a time, MS apart\n"
    "  later MS TEXT [MS TEXT]...\n"
    "                      write each TEXT MS after the one before (the first MS from now);\n"
    "                      acknowledged at once, before anything goes out\n"
    "  set OPTION VALUE    change an option above (\"-\" switches split, announce, capacity and\n"
    "                      letters off; crlf takes 1 or 0)\n"
    "  hangup              hang up now and exit\n"
    "  quit                exit\n";

namespace {

bool ToInt(const std::string& text, int base, long low, long high, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, base);
  return *end == '\0' && out >= low && out <= high;
}

std::string SetMs(const std::string& name, const std::string& value, int& out) {
  long ms = 0;
  if (!ToInt(value, 10, 0, 600000, ms)) return name + " wants milliseconds, not \"" + value + "\"";
  out = static_cast<int>(ms);
  return {};
}

std::string SetOptionalMs(const std::string& name, const std::string& value, std::optional<int>& out) {
  if (value == "-") {
    out.reset();
    return {};
  }
  int ms = 0;
  std::string error = SetMs(name, value, ms);
  if (error.empty()) out = ms;
  return error;
}

std::string SetLetters(const std::string& name, const std::string& value, std::string& out) {
  if (value == "-") {
    out.clear();
    return {};
  }
  for (char c : value) {
    if (c < 'A' || c > 'Z') return name + " wants command letters, not \"" + value + "\"";
  }
  out = value;
  return {};
}

std::string SetCapacity(Settings& settings, const std::string& value) {
  if (value == "-") {
    settings.capacity.reset();
    return {};
  }
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  // A chip of less than one row could not hold anything.
  if (value.empty() || *end != '\0' || !(seconds >= 0.125 && seconds <= 100000))
    return "capacity wants seconds from 0.125 on, not \"" + value + "\"";
  settings.capacity = seconds;
  return {};
}

std::string SetId(Settings& settings, const std::string& value) {
  long id = 0;
  if (!ToInt(value, 16, 0, 0xFF, id)) return "id wants a hexadecimal byte, not \"" + value + "\"";
  settings.id = static_cast<std::uint8_t>(id);
  return {};
}

}  // namespace

int RowsOf(const Settings& settings) {
  if (settings.capacity) return static_cast<int>(chip_rows_of_seconds(*settings.capacity));
  const chip_model_t* model = chip_model_of(settings.id);
  return model ? model->rows : 0;
}

std::string ApplyOption(Settings& settings, const std::string& name, const std::string& value) {
  long number = 0;
  if (name == "id") return SetId(settings, value);
  if (name == "capacity") return SetCapacity(settings, value);
  if (name == "delay") return SetMs(name, value, settings.delayMs);
  if (name == "split") return SetOptionalMs(name, value, settings.splitMs);
  if (name == "announce") return SetOptionalMs(name, value, settings.announceMs);
  if (name == "pad") {
    if (!ToInt(value, 10, 0, 20, number)) return "pad wants a width from 0 to 20, not \"" + value + "\"";
    settings.pad = static_cast<int>(number);
    return {};
  }
  if (name == "crlf") {
    if (value != "0" && value != "1") return "crlf wants 1 or 0, not \"" + value + "\"";
    settings.crlf = value == "1";
    return {};
  }
  if (name == "garbage") return SetLetters(name, value, settings.garbage);
  if (name == "silent") return SetLetters(name, value, settings.silent);
  if (name == "hangup") return SetLetters(name, value, settings.hangup);
  return "unknown option \"" + name + "\"";
}

Parsed ParseArguments(int argc, char** argv, Settings& settings, std::string& error) {
  static const option kOptions[] = {
      {"link", required_argument, nullptr, 0},     {"id", required_argument, nullptr, 0},
      {"capacity", required_argument, nullptr, 0}, {"delay", required_argument, nullptr, 0},
      {"split", required_argument, nullptr, 0},    {"pad", required_argument, nullptr, 0},
      {"crlf", no_argument, nullptr, 0},           {"garbage", required_argument, nullptr, 0},
      {"silent", required_argument, nullptr, 0},   {"hangup", required_argument, nullptr, 0},
      {"announce", required_argument, nullptr, 0}, {"log", required_argument, nullptr, 0},
      {"help", no_argument, nullptr, 0},           {nullptr, 0, nullptr, 0}};
  opterr = 0;  // our own message, below
  int index = 0;
  for (int got; (got = getopt_long(argc, argv, "", kOptions, &index)) != -1;) {
    if (got != 0) {
      error = std::string("unknown option or missing value: ") + argv[optind - 1];
      return Parsed::kError;
    }
    const std::string name = kOptions[index].name;
    if (name == "help") return Parsed::kHelp;
    if (name == "link") {
      settings.link = optarg;
    } else if (name == "log") {
      settings.logPath = optarg;
    } else {
      error = ApplyOption(settings, name, name == "crlf" ? "1" : optarg);
      if (!error.empty()) return Parsed::kError;
    }
  }
  if (optind < argc) {
    error = std::string("unexpected argument: ") + argv[optind];
    return Parsed::kError;
  }
  if (RowsOf(settings) == 0) {
    error = "no capacity known for this id: give --capacity";
    return Parsed::kError;
  }
  return Parsed::kRun;
}

}  // namespace mcusim
