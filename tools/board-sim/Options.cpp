#include "Options.h"

#include "device/ChipModels.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>

namespace boardsim {

const char* const kUsage =
    "usage: board-sim [options]\n"
    "Runs the board's firmware on a simulated ATmega328P wired to a simulated ISD1700, with the UART on a\n"
    "pseudo-terminal: prints the link's path when ready, then runs until SIGINT, SIGTERM or SIGHUP.\n"
    "\n"
    "  --firmware ELF   the firmware to run (default " BOARD_SIM_FIRMWARE
    ")\n"
    "  --link PATH      symlink to the terminal (default /tmp/ttyBOARD0)\n"
    "  --id HEX         device id of the chip, one of the ISD1700 models (default 98)\n"
    "  --fast           run as fast as possible instead of in real time\n"
    "  --log FILE       log the line's bytes and the chip's doings, in simulated seconds (default stderr);\n"
    "                   in real time its first line says where their zero lies on the steady clock\n"
    "  --help           show this and exit\n"
    "\n"
    "Control lines on stdin, each answered with \"ok\" or \"error: ...\" once done:\n"
    "  pause            hold the simulated clock\n"
    "  run MS           run MS simulated milliseconds, then hold again\n"
    "  input COUNT      wait until COUNT bytes in all have come from the PC (the terminal passes them on\n"
    "                   a moment after the PC wrote them; a test holding the clock waits for them)\n"
    "  go               let the clock run again\n"
    "  quit             exit\n";

int RowsOf(std::uint8_t id) {
  const double seconds = sonabrik::ModelCapacityOf(id);
  return seconds > 0 ? static_cast<int>(std::lround(seconds * 8)) : 0;
}

Parsed ParseArguments(int argc, char** argv, Options& options, std::string& error) {
  enum { kFirmware = 1, kLink, kId, kFast, kLog, kHelp };
  static const option kLong[] = {
      {"firmware", required_argument, nullptr, kFirmware},
      {"link", required_argument, nullptr, kLink},
      {"id", required_argument, nullptr, kId},
      {"fast", no_argument, nullptr, kFast},
      {"log", required_argument, nullptr, kLog},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (int code; (code = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (code) {
      case kFirmware:
        options.firmware = optarg;
        break;
      case kLink:
        options.link = optarg;
        break;
      case kId: {
        char* end = nullptr;
        const long id = std::strtol(optarg, &end, 16);
        if (*optarg == '\0' || *end != '\0' || id < 0 || id > 0xFF ||
            RowsOf(static_cast<std::uint8_t>(id)) == 0) {
          error = std::string("--id wants the hex id of an ISD1700 model, not \"") + optarg + "\"";
          return Parsed::kError;
        }
        options.id = static_cast<std::uint8_t>(id);
        break;
      }
      case kFast:
        options.fast = true;
        break;
      case kLog:
        options.logPath = optarg;
        break;
      case kHelp:
        return Parsed::kHelp;
      default:
        error = std::string("unknown option ") + argv[optind - 1];
        return Parsed::kError;
    }
  }
  if (optind < argc) {
    error = std::string("unexpected argument ") + argv[optind];
    return Parsed::kError;
  }
  return Parsed::kRun;
}

}  // namespace boardsim
