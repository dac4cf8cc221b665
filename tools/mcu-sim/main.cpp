// mcu-sim: the MCU board on a pseudo-terminal, for tests, benchmarks and for trying the program
// without the hardware. See Settings.cpp for the usage.

#include "Log.h"
#include "Pty.h"
#include "Settings.h"
#include "Sim.h"

#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>

int main(int argc, char** argv) {
  mcusim::Settings settings;
  std::string error;
  switch (mcusim::ParseArguments(argc, argv, settings, error)) {
    case mcusim::Parsed::kHelp:
      std::fputs(mcusim::kUsage, stdout);
      return 0;
    case mcusim::Parsed::kError:
      std::fprintf(stderr, "mcu-sim: %s\n(mcu-sim --help lists the options)\n", error.c_str());
      return 2;
    case mcusim::Parsed::kRun:
      break;
  }
  mcusim::Log log;
  if (!log.Open(settings.logPath)) {
    std::perror(settings.logPath.c_str());
    return 1;
  }
  // Signals wait for the poll loop, so the way out (removing the link) is the ordinary return from main.
  // Blocked before the link exists, so no signal can leave it behind.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, signal);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  const int signalFd = signalfd(-1, &stopping, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);  // a test that went away makes our "ok" fail, not kill us

  mcusim::Pty pty;
  error = pty.Open(settings.link);
  if (signalFd < 0 || !error.empty()) {
    std::fprintf(stderr, "mcu-sim: %s\n", signalFd < 0 ? "signalfd failed" : error.c_str());
    return 1;
  }
  mcusim::Sim sim(settings, pty, log);
  log.Event("ready at %s", settings.link.c_str());
  std::printf("%s\n", settings.link.c_str());
  std::fflush(stdout);
  return sim.Run(signalFd);
}
