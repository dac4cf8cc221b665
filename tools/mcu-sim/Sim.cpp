#include "Sim.h"

#include "WireText.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace mcusim {
namespace {

bool Has(const std::string& letters, char command) {
  return letters.find(command) != std::string::npos;
}

}  // namespace

Sim::Sim(const Settings& settings, Pty& pty, Log& log)
    : settings_(settings),
      pty_(pty),
      log_(log),
      chip_(settings.id, RowsOf(settings)),
      writer_(pty.Master(), log) {}

int Sim::Run(int signalFd) {
  while (running_) {
    HandleDue(Clock::now());
    if (!running_) break;
    const auto wake = NextWake();
    timespec timeout{};
    if (wake) {
      const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
      timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
      timeout.tv_nsec = (left - std::chrono::seconds(timeout.tv_sec)) / std::chrono::nanoseconds(1);
    }
    const short terminalEvents = POLLIN | (writer_.Blocked() ? POLLOUT : 0);
    pollfd fds[] = {{pty_.Master(), terminalEvents, 0},
                    {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0},
                    {signalFd, POLLIN, 0},
                    {pty_.OpenWatch(), POLLIN, 0}};
    if (ppoll(fds, 4, wake ? &timeout : nullptr, nullptr) < 0) continue;
    if (fds[2].revents) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) > 0) log_.Event("stopped by signal %u", info.ssi_signo);
      break;
    }
    if (fds[3].revents & POLLIN) Opened(Clock::now());
    if (fds[0].revents & POLLIN) ReadTerminal(Clock::now());
    if (running_ && fds[1].revents) ReadControl();
  }
  return 0;
}

// Handles what has come due in the order it did: a recording that filled the chip before the next
// command arrived has stopped by the time that command is handled.
void Sim::HandleDue(Clock::time_point now) {
  while (running_) {
    const auto fullAt = chip_.FullAt();
    const bool commandDue = !commands_.empty() && commands_.front().due <= now;
    if (fullAt && *fullAt <= now && (!commandDue || *fullAt <= commands_.front().due)) {
      ReportFull(now);
    } else if (commandDue) {
      const char command = commands_.front().letter;
      commands_.pop_front();
      Handle(command, now);
    } else {
      break;
    }
  }
  if (running_) writer_.WriteDue(now);
}

std::optional<Clock::time_point> Sim::NextWake() const {
  std::optional<Clock::time_point> wake = chip_.FullAt();
  const auto sooner = [&wake](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
  if (!commands_.empty()) sooner(commands_.front().due);
  // A blocked writer waits for the terminal, not for the clock.
  if (const auto due = writer_.NextDue(); due && !writer_.Blocked()) sooner(*due);
  return wake;
}

// The PC clears its input once the port is open: an announcement sent at once could go with it.
void Sim::Opened(Clock::time_point now) {
  if (pty_.TakeOpenings() == 0 || !settings_.announceMs) return;
  log_.Event("terminal opened");
  writer_.QueueAt(ReplyText(REPLY_DEVICE_ID_BASE + settings_.id, settings_.pad, settings_.crlf),
                  now + std::chrono::milliseconds(*settings_.announceMs), Clock::duration::zero());
}

void Sim::ReadTerminal(Clock::time_point now) {
  char buffer[256];
  const ssize_t got = ::read(pty_.Master(), buffer, sizeof buffer);
  if (got <= 0) return;
  log_.Bytes("in", std::string_view(buffer, static_cast<std::size_t>(got)), now);
  for (ssize_t i = 0; i < got && running_; ++i) Receive(buffer[i], now);
}

void Sim::Receive(char byte, Clock::time_point now) {
  if (Has(settings_.hangup, byte)) {
    log_.Event("hanging up on %c", byte);
    HangUp();
    return;
  }
  commands_.push_back({now + std::chrono::milliseconds(settings_.delayMs), byte});
}

void Sim::Handle(char command, Clock::time_point now) {
  const bool wasRecording = chip_.Recording();
  const std::optional<int> answer = chip_.Answer(command, now);
  if (!answer) {
    log_.Event("ignored %s", Printable(std::string(1, command)).c_str());
    return;
  }
  Clock::time_point answered = now;
  if (Has(settings_.silent, command)) {
    log_.Event("left %c unanswered", command);
  } else {
    const bool garbled = Has(settings_.garbage, command);
    answered =
        Reply(garbled ? GarbageText(settings_.crlf) : ReplyText(*answer, settings_.pad, settings_.crlf), now);
  }
  if (!wasRecording && chip_.Recording()) {
    chip_.SetRecordingStart(answered);
    log_.Event("recording started at row %d", chip_.CurrentRow());
  } else if (wasRecording && !chip_.Recording()) {
    log_.Event("recording stopped; next free row %d", chip_.CurrentRow());
  }
}

void Sim::ReportFull(Clock::time_point now) {
  if (const auto answer = chip_.StopIfFull(now)) {
    log_.Event("chip full: recording stopped at row %d", chip_.CurrentRow());
    Reply(ReplyText(*answer, settings_.pad, settings_.crlf), now);
  }
}

Clock::time_point Sim::Reply(const std::string& text, Clock::time_point now) {
  std::optional<Clock::duration> gap;
  if (settings_.splitMs) gap = std::chrono::milliseconds(*settings_.splitMs);
  return writer_.Queue(text, gap, now);
}

void Sim::HangUp() {
  pty_.Close();
  log_.Event("hung up");
  running_ = false;
}

}  // namespace mcusim
