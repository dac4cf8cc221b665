#include "Options.h"

#include "protocol/ChipTable.h"

#include <getopt.h>

#include <cstdlib>
#include <filesystem>

namespace boardsim {

std::string DefaultFirmware() {
  // Linux names the running program here; a package unpacked anywhere still finds its own firmware.
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (!failed) {
    const std::filesystem::path installed = program.parent_path() / BOARD_SIM_INSTALLED_FIRMWARE;
    if (std::filesystem::is_regular_file(installed, failed)) return installed.lexically_normal().string();
  }
  return BOARD_SIM_FIRMWARE;
}

namespace {

// Names separated by commas, each added to `faults`; what went wrong, or empty.
std::string ParseFaults(const std::string& names, Faults& faults) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = names.find(',', from);
    const std::string name =
        names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (name == "dead")
      faults.dead = true;
    else if (name == "endless-erase")
      faults.endlessErase = true;
    else if (name == "apc-stuck")
      faults.apcStuck = true;
    else if (name == "clip")
      faults.clip = true;
    else if (name == "gap")
      faults.gap = true;
    else
      return "--fault wants dead, endless-erase, apc-stuck, clip or gap, comma-separated, not \"" + name +
             "\"";
    if (comma == std::string::npos) return {};
    from = comma + 1;
  }
}

// The usage, on either side of the default firmware, which is known only once the program runs.
const char* const kUsageBefore =
    "usage: board-sim [options]\n"
    "Runs the board's firmware on a simulated ATmega328P wired to a simulated ISD1700, with the UART on a\n"
    "pseudo-terminal: prints the link's path when ready, then runs until SIGINT, SIGTERM or SIGHUP.\n"
    "\n"
    "  --firmware ELF   the firmware to run (default ";
const char* const kUsageAfter =
    ")\n"
    "  --link PATH      symlink to the terminal (default /tmp/ttyBOARD0)\n"
    "  --id HEX         device id of the chip, one of the ISD1700 models (default 98)\n"
    "  --apc HEX        the chip's stored analogue path, which its APC holds after power-up (default 050:\n"
    "                   the microphone is recorded, not AnaIn)\n"
    "  --input FILE     play a WAV file into AnaIn from simulated time 0, silence after its end\n"
    "  --capture[=DEV]  feed AnaIn live from a PortAudio input (default \"pulse\", else the default input),\n"
    "                   such as the sound server's monitor of a sink (PULSE_SOURCE=SINK.monitor); follows\n"
    "                   the wall clock, so not with --fast or a held clock\n"
    "  --dump DIR       write every message in the chip as DIR/message-N.wav (8 kHz mono) on exit and on\n"
    "                   the control line \"dump\"\n"
    "  --play-device DEV\n"
    "                   play what the chip plays back (\"P\") on a PortAudio output: \"pulse\" "
    "(PULSE_SINK=SINK\n"
    "                   picks the sound server's sink), \"default\" or another name PortAudio lists; at\n"
    "                   the level AnaIn recorded, and silence while the chip plays nothing; follows the\n"
    "                   wall clock, so not with --fast\n"
    "  --anain-gain DB  AnaIn's level against the input's (default 0; 12 with --fault clip)\n"
    "  --sr1-idle       SR1 reads idle (RDY set, no REC) while the chip records\n"
    "  --fault KINDS    one or more, comma-separated: dead: the chip shifts out zeros and does nothing;\n"
    "                   endless-erase: a global erase never ends; apc-stuck: the chip's analogue path stays\n"
    "                   the stored one, though its APC reads back what the firmware wrote (with the\n"
    "                   default --apc it records its microphone: silence); clip: AnaIn clips at full\n"
    "                   scale (the input's sample range); gap: 150 ms of silence in the middle of a message\n"
    "  --gap-message N  the message with the gap, counted from 1 after an erase (default 2)\n"
    "  --bootloader MS  after a reset the bootloader runs MS simulated milliseconds before the firmware,\n"
    "                   and takes every byte the PC sends meanwhile (default 1000; 0: none)\n"
    "  --no-reset       the MCU runs on when the PC opens the terminal (by default it restarts, as a\n"
    "                   board whose USB serial chip's DTR line resets it; the chip keeps its state)\n"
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
    "  damage           break the chip's message structure, as a power loss while it records does\n"
    "  power-off        the chip's supply drops and returns: powered down, its APC back to the stored path\n"
    "  dump             write the messages (with --dump)\n"
    "  quit             exit\n";

}  // namespace

std::string Usage() {
  return kUsageBefore + DefaultFirmware() + kUsageAfter;
}

int RowsOf(std::uint8_t id) {
  const chip_model_t* model = chip_model_of(id);
  return model ? model->rows : 0;
}

Parsed ParseArguments(int argc, char** argv, Options& options, std::string& error) {
  enum {
    kFirmware = 1,
    kLink,
    kId,
    kApc,
    kInput,
    kCapture,
    kDump,
    kPlayDevice,
    kAnaInGain,
    kSr1Idle,
    kFault,
    kGapMessage,
    kBootloader,
    kNoReset,
    kFast,
    kLog,
    kHelp
  };
  static const option kLong[] = {
      {"firmware", required_argument, nullptr, kFirmware},
      {"link", required_argument, nullptr, kLink},
      {"id", required_argument, nullptr, kId},
      {"apc", required_argument, nullptr, kApc},
      {"input", required_argument, nullptr, kInput},
      {"capture", optional_argument, nullptr, kCapture},
      {"dump", required_argument, nullptr, kDump},
      {"play-device", required_argument, nullptr, kPlayDevice},
      {"anain-gain", required_argument, nullptr, kAnaInGain},
      {"sr1-idle", no_argument, nullptr, kSr1Idle},
      {"fault", required_argument, nullptr, kFault},
      {"gap-message", required_argument, nullptr, kGapMessage},
      {"bootloader", required_argument, nullptr, kBootloader},
      {"no-reset", no_argument, nullptr, kNoReset},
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
      case kApc: {
        char* end = nullptr;
        const long apc = std::strtol(optarg, &end, 16);
        if (*optarg == '\0' || *end != '\0' || apc < 0 || apc > 0xFFF) {
          error = std::string("--apc wants 12 bits in hex, not \"") + optarg + "\"";
          return Parsed::kError;
        }
        options.apc = static_cast<std::uint16_t>(apc);
        break;
      }
      case kInput:
        options.input = optarg;
        break;
      case kCapture:
        options.capture = true;
        options.captureDevice = optarg ? optarg : "";
        break;
      case kDump:
        options.dumpDir = optarg;
        break;
      case kSr1Idle:
        options.sr1IdleWhileRecording = true;
        break;
      case kPlayDevice:
        options.playDevice = optarg;
        break;
      case kAnaInGain: {
        char* end = nullptr;
        const double db = std::strtod(optarg, &end);
        if (*optarg == '\0' || *end != '\0' || !(db >= -60 && db <= 60)) {
          error = std::string("--anain-gain wants decibels from -60 to 60, not \"") + optarg + "\"";
          return Parsed::kError;
        }
        options.anainGainDb = db;
        break;
      }
      case kFault:
        error = ParseFaults(optarg, options.faults);
        if (!error.empty()) return Parsed::kError;
        break;
      case kGapMessage: {
        char* end = nullptr;
        const long message = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || message < 1 || message > LAST_MESSAGE_ROW) {
          error = std::string("--gap-message wants a message's number from 1, not \"") + optarg + "\"";
          return Parsed::kError;
        }
        options.gapMessage = static_cast<int>(message);
        break;
      }
      case kBootloader: {
        char* end = nullptr;
        const long ms = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || ms < 0 || ms > 60000) {
          error = std::string("--bootloader wants milliseconds, not \"") + optarg + "\"";
          return Parsed::kError;
        }
        options.bootloaderMs = static_cast<int>(ms);
        break;
      }
      case kNoReset:
        options.resetOnOpen = false;
        break;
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
  if (options.capture && (options.fast || !options.input.empty())) {
    error = "--capture follows the wall clock: not with --fast, nor with --input";
    return Parsed::kError;
  }
  if (!options.playDevice.empty() && options.fast) {
    error = "--play-device follows the wall clock: not with --fast";
    return Parsed::kError;
  }
  return Parsed::kRun;
}

}  // namespace boardsim
