// board-sim: the board's real firmware on a simulated ATmega328P driving a model of the ISD1700, its
// serial line on a pseudo-terminal the program can pick like a real board. See Options.cpp for the usage.

#include "../mcu-sim/Pty.h"
#include "Board.h"
#include "Options.h"

#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>

int main(int argc, char** argv) {
  boardsim::Options options;
  std::string error;
  switch (boardsim::ParseArguments(argc, argv, options, error)) {
    case boardsim::Parsed::kHelp:
      std::fputs(boardsim::Usage().c_str(), stdout);
      return 0;
    case boardsim::Parsed::kError:
      std::fprintf(stderr, "board-sim: %s\n(board-sim --help lists the options)\n", error.c_str());
      return 2;
    case boardsim::Parsed::kRun:
      break;
  }
  std::FILE* log = stderr;
  if (!options.logPath.empty() && !(log = std::fopen(options.logPath.c_str(), "w"))) {
    std::perror(options.logPath.c_str());
    return 1;
  }
  // Signals wait for the poll loop, so the way out (removing the link) is the ordinary return from main.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, signal);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  const int signalFd = signalfd(-1, &stopping, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);

  mcusim::Pty pty;
  boardsim::Board board(options, pty, log);
  error = board.Load();
  if (error.empty()) error = pty.Open(options.link);
  if (signalFd < 0 || !error.empty()) {
    std::fprintf(stderr, "board-sim: %s\n", signalFd < 0 ? "signalfd failed" : error.c_str());
    return 1;
  }
  std::fprintf(log, "board-sim: %s, chip id %02X, %s, at %s\n", options.firmware.c_str(), options.id,
               options.fast ? "fast" : "real time", options.link.c_str());
  std::fflush(log);
  std::printf("%s\n", options.link.c_str());
  std::fflush(stdout);
  const int status = board.Run(signalFd);
  if (log != stderr) std::fclose(log);
  return status;
}
