#pragma once

#include "Chip.h"
#include "Log.h"
#include "Pty.h"
#include "Settings.h"
#include "Writer.h"

#include <deque>
#include <string>
#include <utility>

// The MCU board: answers the command letters that arrive on the terminal, tells the PC when the chip
// fills up, and takes control lines on stdin. Sim.cpp has the line side, SimControl.cpp the control lines.
namespace mcusim {

class Sim {
 public:
  Sim(const Settings& settings, Pty& pty, Log& log);

  // Runs until `signalFd` reports a signal, "quit" or a hang-up; returns the exit status.
  int Run(int signalFd);

 private:
  struct Command {
    Clock::time_point due;
    char letter;
  };

  void HandleDue(Clock::time_point now);
  void ReadTerminal(Clock::time_point now);
  void Opened(Clock::time_point now);
  void Receive(char byte, Clock::time_point now);
  void Handle(char command, Clock::time_point now);
  void ReportFull(Clock::time_point now);
  // Queues a reply in the current framing; returns when its last byte will be out.
  Clock::time_point Reply(const std::string& text, Clock::time_point now);
  void HangUp();
  std::optional<Clock::time_point> NextWake() const;

  void ReadControl();
  void Control(const std::string& line, Clock::time_point now);
  std::string Later(std::string pieces, Clock::time_point now);
  std::string Set(const std::string& name, const std::string& value);
  static void Acknowledge(const std::string& error);

  Settings settings_;
  Pty& pty_;
  Log& log_;
  Chip chip_;
  Writer writer_;
  std::deque<Command> commands_;  // received, waiting out the delay
  std::string control_;           // stdin up to the next newline
  bool stdinOpen_ = true;
  bool running_ = true;
};

}  // namespace mcusim
