#pragma once

#include "AnaIn.h"
#include "ChipSound.h"
#include "Isd1700.h"
#include "Options.h"
#include "PlayOut.h"

#include <simavr/sim_avr.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mcusim {
class Pty;
}

// The board: the firmware on a simulated ATmega328P, the chip model on its SPI port, and the UART on the
// pseudo-terminal; with an output, what the chip plays back is heard. Simulated time follows the wall
// clock, runs as fast as the host allows, or is held and run in steps from control lines on stdin.
namespace boardsim {

class Board {
 public:
  Board(const Options& options, mcusim::Pty& pty, std::FILE* log);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads the firmware, wires the chip and opens its input; an empty string or what went wrong.
  std::string Load();
  // Runs until `signalFd` reports a signal, "quit", or the firmware stops; returns the exit status.
  int Run(int signalFd);

 private:
  using WallClock = std::chrono::steady_clock;

  static void UartOut(avr_irq_t* irq, std::uint32_t value, void* param);
  static avr_cycle_count_t FeedNext(avr_t* avr, avr_cycle_count_t when, void* param);
  static avr_cycle_count_t EndOfBoot(avr_t* avr, avr_cycle_count_t when, void* param);
  static void ChipSays(void* param, const char* event);
  static void ChipPlays(void* param, int row, bool fedThrough);

  bool Idle() const;
  int PollTimeout() const;
  bool Step();
  void Feed();
  void ReadTerminal();
  void Opened();
  void ResetMcu();
  void ReadControl();
  void HandleControl();
  void Control(const std::string& line);
  void Answer(const std::string& error);
  void Restart();  // the wall clock takes over from the simulated time reached
  std::string Dump();
  std::uint64_t ChipSample() const;
  void PlayUpTo(std::uint64_t sample);

  void Event(const char* text, std::optional<avr_cycle_count_t> at = std::nullopt);
  void FlushOut(bool force);

  Options options_;
  mcusim::Pty& pty_;
  std::FILE* log_;
  avr_t* avr_ = nullptr;
  isd1700_t chip_{};
  std::unique_ptr<AnaIn> anaIn_;
  ChipSound sound_;
  // The row the chip's analogue output plays, from which of its samples on, and what it holds.
  struct Playing {
    std::uint64_t from;
    bool fedThrough;
    std::vector<float> row;
  };
  std::unique_ptr<PlayOut> playOut_;
  std::optional<Playing> playing_;
  std::uint64_t playedTo_ = 0;  // the chip sample the output has been handed up to
  std::vector<float> played_, fed_;
  long dropoutsTold_ = 0;
  avr_irq_t* uartIn_ = nullptr;
  std::deque<char> input_;  // from the PC, waiting for room in the UART
  bool feeding_ = false;    // a byte is on its way into the UART
  bool heard_ = false;      // the PC has opened the terminal: what the board sends reaches it
  std::optional<avr_cycle_count_t> bootUntil_;  // the bootloader's end, while it runs
  std::string out_;  // bytes the firmware sent, logged as one reply once the line falls quiet
  bool outHeard_ = false;
  avr_cycle_count_t outStart_ = 0;
  avr_cycle_count_t outAt_ = 0;

  bool held_ = false;
  std::optional<avr_cycle_count_t> runUntil_;
  long long received_ = 0;  // bytes from the PC so far
  std::optional<long long> awaited_;
  WallClock::time_point wallOrigin_;
  avr_cycle_count_t cycleOrigin_ = 0;
  WallClock::time_point zero_;  // simulated time 0 on the steady clock, while the clock follows the wall
  std::string control_;
  bool stdinOpen_ = true;
  bool running_ = true;
};

}  // namespace boardsim
