#include "Board.h"

#include "../mcu-sim/Pty.h"
#include "../mcu-sim/WireText.h"

#include <simavr/avr_uart.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_elf.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace boardsim {
namespace {

constexpr std::uint32_t kFrequency = 16000000;
// The firmware's replies are logged whole: bytes closer than two characters' time at 9600 baud belong
// together.
constexpr avr_cycle_count_t kCharacterCycles = kFrequency / 9600 * 10;
constexpr avr_cycle_count_t kQuietCycles = 2 * kCharacterCycles;
// In fast mode the host checks the line and stdin this often, in simulated time.
constexpr avr_cycle_count_t kSliceCycles = kFrequency / 1000;

constexpr avr_cycle_count_t kBootCycles = kFrequency / 10;

avr_cycle_count_t EndOfSlice(avr_t*, avr_cycle_count_t, void*) {
  return 0;
}

std::chrono::duration<double> Seconds(avr_cycle_count_t cycles) {
  return std::chrono::duration<double>(static_cast<double>(cycles) / kFrequency);
}

// Sleeping costs no wall time: the board's own loop keeps the pace.
void NoWallSleep(avr_t*, avr_cycle_count_t) {}

// simavr's own chatter (what it loaded, ...) would mix with the link's path on stdout.
void ErrorsOnly(avr_t*, const int level, const char* format, va_list args) {
  if (level <= LOG_ERROR) std::vfprintf(stderr, format, args);
}

}  // namespace

Board::Board(const Options& options, mcusim::Pty& pty, std::FILE* log)
    : options_(options), pty_(pty), log_(log), sound_(chip_, options_) {}

Board::~Board() {
  if (avr_) avr_terminate(avr_);
  isd1700_free(&chip_);
}

std::string Board::Load() {
  avr_global_logger_set(ErrorsOnly);
  elf_firmware_t firmware{};
  if (elf_read_firmware(options_.firmware.c_str(), &firmware) != 0)
    return "cannot read the firmware " + options_.firmware;
  avr_ = avr_make_mcu_by_name("atmega328p");
  if (!avr_) return "simavr knows no atmega328p";
  avr_init(avr_);
  avr_->log = LOG_ERROR;
  avr_load_firmware(avr_, &firmware);
  avr_->frequency = kFrequency;
  avr_->sleep = NoWallSleep;

  std::uint32_t flags = 0;
  avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  uartIn_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), UartOut, this);

  isd1700_init(avr_, &chip_, options_.id, static_cast<std::uint16_t>(RowsOf(options_.id)), options_.apc,
               ChipSays, this);
  chip_.sr1_idle_while_recording = options_.sr1IdleWhileRecording;
  const Faults& faults = options_.faults;
  chip_.faults = (faults.dead ? ISD1700_DEAD : 0) | (faults.endlessErase ? ISD1700_ENDLESS_ERASE : 0) |
                 (faults.apcStuck ? ISD1700_APC_STUCK : 0);
  isd1700_connect(&chip_);
  std::string error;
  if (!options_.input.empty()) anaIn_ = OpenFileInput(options_.input, error);
  if (options_.capture) anaIn_ = OpenCaptureInput(options_.captureDevice, error);
  if (!error.empty()) return error;
  sound_.SetInput(anaIn_.get());
  if (!options_.playDevice.empty()) {
    playOut_ = OpenPlayOut(options_.playDevice, error);
    if (!error.empty()) return error;
    chip_.play = ChipPlays;
    chip_.play_param = this;
  }
  // In real time the board is on from here, so the log's clock line comes before anything else in it.
  Restart();
  // A real board is on before the PC opens its port: the firmware has set up its UART and the chip by then.
  while (avr_->cycle < kBootCycles) {
    const int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) return "the firmware stopped while starting";
  }
  // The boot ran ahead of the wall; a byte from the PC must not go in before the wall has caught up.
  if (options_.fast)
    Restart();
  else
    std::this_thread::sleep_until(wallOrigin_ + Seconds(kBootCycles));
  return {};
}

// Until the PC first opens the port, what the board sends goes nowhere: a USB serial chip drops it.
void Board::UartOut(avr_irq_t*, std::uint32_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  const char byte = static_cast<char>(value);
  // A PC side that does not read loses what the board sends, as on a real line.
  if (board->heard_) {
    [[maybe_unused]] const ssize_t sent = write(board->pty_.Master(), &byte, 1);
  }
  board->FlushOut(false);
  if (board->out_.empty()) {
    board->outStart_ = board->avr_->cycle;
    board->outHeard_ = board->heard_;
  }
  board->out_ += byte;
  board->outAt_ = board->avr_->cycle;
}

void Board::ChipSays(void* param, const char* event) {
  auto* board = static_cast<Board*>(param);
  board->FlushOut(true);
  board->Event((std::string("chip: ") + event).c_str());
}

std::uint64_t Board::ChipSample() const {
  return avr_->cycle * CHIP_SAMPLE_RATE / avr_->frequency;
}

// The output is handed the row that ended up to this moment before the next one begins. The pages of the
// design guide we could read give no level of the analogue output against AnaIn, so it plays a row at the
// level AnaIn recorded it; its band is what 8 kHz rows hold.
void Board::ChipPlays(void* param, int row, bool fedThrough) {
  auto* board = static_cast<Board*>(param);
  const std::uint64_t now = board->ChipSample();
  board->PlayUpTo(now);
  if (row >= 0) {
    board->playing_ =
        Playing{now, fedThrough, board->sound_.Row(static_cast<std::uint16_t>(row), board->zero_)};
    board->playedTo_ = now;
    return;
  }
  board->playing_.reset();
  board->playOut_->End();
  if (const long dropouts = board->playOut_->Dropouts(); dropouts != board->dropoutsTold_) {
    board->dropoutsTold_ = dropouts;
    board->Event("the output ran dry while the chip played: the board or the sound server fell behind");
  }
}

// With the feed-through on, AnaIn as it is now joins what the chip plays; a capture has not yet heard the
// present, so only a file makes that heard.
void Board::PlayUpTo(std::uint64_t sample) {
  if (!playing_ || sample <= playedTo_) return;
  const std::uint64_t from = playedTo_ - playing_->from;
  const std::uint64_t to = std::min<std::uint64_t>(sample - playing_->from, CHIP_ROW_SAMPLES);
  const std::uint64_t at = playedTo_;
  playedTo_ = sample;
  if (to <= from) return;
  played_.assign(playing_->row.begin() + static_cast<std::ptrdiff_t>(from),
                 playing_->row.begin() + static_cast<std::ptrdiff_t>(to));
  if (playing_->fedThrough) {
    fed_.resize(played_.size());
    sound_.Hear(static_cast<std::int64_t>(at), zero_, fed_);
    for (std::size_t i = 0; i < played_.size(); ++i) played_[i] += fed_[i];
  }
  playOut_->Write(played_.data(), played_.size());
}

void Board::Event(const char* text, std::optional<avr_cycle_count_t> at) {
  std::fprintf(log_, "%11.6f %s\n", static_cast<double>(at.value_or(avr_->cycle)) / kFrequency, text);
  std::fflush(log_);
}

// Stamped with the reply's first byte; a longer reply's last byte gets a line of its own, since the UART
// sends them a character's time apart.
void Board::FlushOut(bool force) {
  if (out_.empty() || (!force && avr_->cycle - outAt_ < kQuietCycles)) return;
  Event(((outHeard_ ? "out " : "unheard ") + mcusim::Printable(out_)).c_str(), outStart_);
  if (out_.size() > 1 && outHeard_) Event("last byte out", outAt_);
  out_.clear();
}

// The PC's bytes reach the UART one character time apart, as on the line: the UART never has to hold
// more than a real one would.
void Board::Feed() {
  if (feeding_ || input_.empty()) return;
  const char byte = input_.front();
  input_.pop_front();
  FlushOut(true);
  Event(("in  " + mcusim::Printable(std::string_view(&byte, 1))).c_str());
  // The bootloader's UART is not ours to model: what it takes, the firmware never sees.
  if (bootUntil_)
    Event("taken by the bootloader");
  else
    avr_raise_irq(uartIn_, static_cast<std::uint8_t>(byte));
  feeding_ = true;
  avr_cycle_timer_register(avr_, kCharacterCycles, FeedNext, this);
}

avr_cycle_count_t Board::FeedNext(avr_t*, avr_cycle_count_t, void* param) {
  auto* board = static_cast<Board*>(param);
  board->feeding_ = false;
  board->Feed();
  return 0;
}

avr_cycle_count_t Board::EndOfBoot(avr_t*, avr_cycle_count_t, void*) {
  return 0;
}

// The master sees nothing of an opening while our own descriptor holds the terminal open, so the
// opening is told by the device file's inotify watch (see Pty). A real board resets on the DTR edge
// that opening the port makes; a pseudo-terminal has no DTR, and the opening stands for it.
void Board::Opened() {
  heard_ = true;
  if (!options_.resetOnOpen) return Event("terminal opened");
  FlushOut(true);
  ResetMcu();
  if (options_.bootloaderMs == 0) return Event("terminal opened: MCU reset");
  Event("terminal opened: MCU reset, bootloader running");
  // Asleep with nothing to wake it, which simavr allows with interrupts on; the chip's timers run.
  avr_->state = cpu_Sleeping;
  avr_->sreg[S_I] = 1;
  const auto cycles = static_cast<avr_cycle_count_t>(options_.bootloaderMs) * (kFrequency / 1000);
  bootUntil_ = avr_->cycle + cycles;
  avr_cycle_timer_register(avr_, cycles, EndOfBoot, this);
}

// avr_reset starts the cycle count at 0 again and drops every cycle timer. The chip runs on its own
// supply, and the PC's bytes keep coming: their timers are set again, and the clock goes on from where
// it was. The chip's /INT line is driven again onto the pin the reset cleared.
void Board::ResetMcu() {
  struct Kept {
    avr_cycle_count_t when;
    avr_cycle_timer_t timer;
    void* param;
  };
  std::vector<Kept> kept;
  for (const avr_cycle_timer_slot_t* slot = avr_->cycle_timers.timer; slot; slot = slot->next)
    if (slot->param == &chip_ || slot->timer == FeedNext)
      kept.push_back({slot->when, slot->timer, slot->param});
  const avr_cycle_count_t now = avr_->cycle;
  avr_reset(avr_);
  avr_->cycle = now;
  for (const Kept& timer : kept)
    avr_cycle_timer_register(avr_, timer.when > now ? timer.when - now : 1, timer.timer, timer.param);
  avr_raise_irq(chip_.irq + ISD1700_IRQ_INT, chip_.irq[ISD1700_IRQ_INT].value);
  bootUntil_.reset();
}

void Board::ReadTerminal() {
  char buffer[256];
  for (;;) {
    const ssize_t got = read(pty_.Master(), buffer, sizeof buffer);
    if (got <= 0) break;
    input_.insert(input_.end(), buffer, buffer + got);
    received_ += got;
  }
  if (awaited_ && received_ >= *awaited_) {
    awaited_.reset();
    Answer({});
  }
  Feed();
}

// The log's stamps are simulated seconds. In real time they lie on the wall clock, and the clock line says
// where their zero is, as mcu-sim's does (the same format, so one reader serves both). How true it is: a
// byte from the PC is stamped when the poll wakes for it; a byte out reaches the terminal after its stamp,
// by what is left of the pace step (1 ms poll plus the time to run it), more while the host lags behind.
// bench_board measures both: on a quiet machine a byte in is stamped 0.06 ms (median; 0.2 ms worst) after
// the PC wrote it, and the PC holds a reply's last byte 1.7 ms (median, its own wake-up included; 7 ms
// worst) after that byte's stamp; with two busy loops beside it, up to 4 and 6 ms (median), 14 and 22 ms
// worst. Held and run in steps, or --fast, the stamps keep to simulated time alone:
// no clock line then, and a new one when the clock follows the wall again.
void Board::Restart() {
  wallOrigin_ = WallClock::now();
  cycleOrigin_ = avr_->cycle;
  if (options_.fast) return;
  zero_ = wallOrigin_ - std::chrono::duration_cast<WallClock::duration>(Seconds(cycleOrigin_));
  std::fprintf(log_, "zero at %lld ns on the steady clock\n",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(zero_.time_since_epoch()).count()));
  std::fflush(log_);
}

// Each message whole, from its first row to its last: a row holds what its source gave while it recorded,
// silence after a STOP that cut it short, and silence throughout when the microphone was routed (there is
// none here). Files from an earlier dump that no message matches any more are removed.
std::string Board::Dump() {
  if (options_.dumpDir.empty()) return "no --dump folder given";
  std::error_code error;
  std::filesystem::create_directories(options_.dumpDir, error);
  std::uint64_t heard = 0;
  for (std::uint16_t m = 0; m < chip_.message_count; ++m) {
    const isd1700_row_t& last = chip_.rows[chip_.messages[m].last_row];
    heard = std::max(heard, last.first + last.sound);
  }
  if (anaIn_)
    anaIn_->WaitFor(zero_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(
                                static_cast<double>(heard) / static_cast<double>(CHIP_SAMPLE_RATE))),
                    std::chrono::seconds(2));
  for (int n = chip_.message_count + 1;; ++n) {
    if (!std::filesystem::remove(options_.dumpDir + "/message-" + std::to_string(n) + ".wav", error)) break;
  }
  for (std::uint16_t m = 0; m < chip_.message_count; ++m) {
    const isd1700_message_t& message = chip_.messages[m];
    std::vector<float> samples;
    for (std::uint32_t r = message.first_row; r <= message.last_row; ++r) {
      const std::vector<float> row = sound_.Row(static_cast<std::uint16_t>(r), zero_);
      samples.insert(samples.end(), row.begin(), row.end());
    }
    const std::string path = options_.dumpDir + "/message-" + std::to_string(m + 1) + ".wav";
    SF_INFO info{};
    info.samplerate = CHIP_SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return "cannot write " + path;
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }
  Event(("dumped " + std::to_string(chip_.message_count) + " messages to " + options_.dumpDir).c_str());
  return {};
}

// Asleep with nothing scheduled: only a byte from the PC can wake the firmware.
bool Board::Idle() const {
  return avr_->state == cpu_Sleeping && !avr_->cycle_timers.timer && input_.empty();
}

int Board::PollTimeout() const {
  if (runUntil_) return 0;
  // A reply not yet logged is logged once the line has been quiet a while, asleep or not.
  if (held_ || Idle()) return out_.empty() || held_ ? -1 : 1;
  return options_.fast ? 0 : 1;
}

bool Board::Step() {
  avr_cycle_count_t target;
  if (runUntil_) {
    target = std::min(*runUntil_, avr_->cycle + kSliceCycles);
  } else if (options_.fast) {
    target = avr_->cycle + kSliceCycles;
  } else {
    const double elapsed = std::chrono::duration<double>(WallClock::now() - wallOrigin_).count();
    target = cycleOrigin_ + static_cast<avr_cycle_count_t>(elapsed * kFrequency);
  }
  // Nothing can happen before the next byte from the PC, so the clock may jump, a slice at a time while
  // the test runs it so a byte is still taken in the slice it came in.
  if (Idle()) avr_->cycle = std::max(avr_->cycle, target);
  // A sleeping core jumps to its next timer; this one keeps it from jumping past the slice.
  if (avr_->cycle < target) avr_cycle_timer_register(avr_, target - avr_->cycle, EndOfSlice, this);
  while (avr_->cycle < target) {
    const int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) {
      Event(state == cpu_Done ? "firmware stopped" : "firmware crashed");
      return false;
    }
    // The bootloader hands over to the firmware, which starts as after a reset.
    if (bootUntil_ && avr_->cycle >= *bootUntil_) {
      ResetMcu();
      Event("bootloader done: firmware starting");
      if (avr_->cycle < target) avr_cycle_timer_register(avr_, target - avr_->cycle, EndOfSlice, this);
    }
  }
  avr_cycle_timer_cancel(avr_, EndOfSlice, this);
  PlayUpTo(ChipSample());
  FlushOut(false);
  if (runUntil_ && avr_->cycle >= *runUntil_) {
    runUntil_.reset();
    FlushOut(true);
    Answer({});
  }
  return true;
}

void Board::Answer(const std::string& error) {
  std::printf("%s\n", error.empty() ? "ok" : ("error: " + error).c_str());
  std::fflush(stdout);
}

void Board::Control(const std::string& line) {
  if (line == "pause") {
    held_ = true;
    return Answer({});
  }
  if (line == "go") {
    held_ = false;
    runUntil_.reset();
    Restart();
    return Answer({});
  }
  if (line == "quit") {
    running_ = false;
    return Answer({});
  }
  if (line == "damage") {
    isd1700_damage(&chip_);
    return Answer({});
  }
  if (line == "power-off") {
    isd1700_power_off(&chip_);
    return Answer({});
  }
  if (line == "dump") return Answer(Dump());
  if (line.rfind("input ", 0) == 0) {
    char* end = nullptr;
    const long long count = std::strtoll(line.c_str() + 6, &end, 10);
    if (*end != '\0' || count < 0) return Answer("input wants a byte count");
    if (received_ < count)
      awaited_ = count;  // answered once they are in
    else
      Answer({});
    return;
  }
  if (line.rfind("run ", 0) == 0) {
    char* end = nullptr;
    const long ms = std::strtol(line.c_str() + 4, &end, 10);
    if (!held_) return Answer("run only while paused");
    if (*end != '\0' || ms < 0 || ms > 3600000) return Answer("run wants milliseconds");
    runUntil_ = avr_->cycle + static_cast<avr_cycle_count_t>(ms) * (kFrequency / 1000);
    return;  // answered once the time has run
  }
  Answer("unknown control line \"" + line + "\"");
}

void Board::ReadControl() {
  char buffer[256];
  const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  if (got <= 0) {
    stdinOpen_ = false;
    return;
  }
  control_.append(buffer, static_cast<std::size_t>(got));
}

// One run or wait at a time: the lines after it wait until it is answered.
void Board::HandleControl() {
  for (std::size_t end;
       !runUntil_ && !awaited_ && running_ && (end = control_.find('\n')) != std::string::npos;) {
    const std::string line = control_.substr(0, end);
    control_.erase(0, end + 1);
    Control(line);
  }
}

int Board::Run(int signalFd) {
  while (running_) {
    pollfd fds[4] = {{signalFd, POLLIN, 0},
                     {pty_.Master(), POLLIN, 0},
                     {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0},
                     {pty_.OpenWatch(), POLLIN, 0}};
    if (poll(fds, 4, PollTimeout()) < 0 && errno != EINTR) {
      std::perror("board-sim: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) break;
    // The clock catches up with the wall before a byte from the PC goes in, so it goes in when it came.
    if ((!held_ || runUntil_) && !Step()) return 1;
    // Before the bytes: the PC writes only once its port is open.
    if ((fds[3].revents & POLLIN) && pty_.TakeOpenings() > 0) Opened();
    if (fds[1].revents & POLLIN) ReadTerminal();
    if (fds[2].revents & (POLLIN | POLLHUP)) ReadControl();
    HandleControl();
  }
  FlushOut(true);
  if (!options_.dumpDir.empty()) {
    const std::string error = Dump();
    if (!error.empty()) std::fprintf(stderr, "board-sim: %s\n", error.c_str());
  }
  return 0;
}

}  // namespace boardsim
