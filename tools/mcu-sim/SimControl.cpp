#include "Sim.h"

#include "WireText.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace mcusim {
namespace {

// The first word of `text` and what follows the space after it, spaces and all.
std::pair<std::string, std::string> SplitWord(const std::string& text) {
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

}  // namespace

void Sim::ReadControl() {
  char buffer[4096];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (got <= 0) {
    stdinOpen_ = false;
    log_.Event("stdin closed; running on until a signal");
    return;
  }
  control_.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end; running_ && (end = control_.find('\n')) != std::string::npos;) {
    std::string line = control_.substr(0, end);
    control_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Control(line, Clock::now());
  }
}

void Sim::Control(const std::string& line, Clock::time_point now) {
  log_.Event("control: %s", line.c_str());
  auto [word, rest] = SplitWord(line);
  if (word == "send" || word == "split") {
    std::optional<Clock::duration> gap;
    if (word == "split") {
      char* end = nullptr;
      const auto [ms, text] = SplitWord(rest);
      const long value = std::strtol(ms.c_str(), &end, 10);
      if (ms.empty() || *end != '\0' || value < 0) return Acknowledge("split wants milliseconds first");
      gap = std::chrono::milliseconds(value);
      rest = text;
    }
    const auto bytes = Unescape(rest);
    if (!bytes) return Acknowledge("bad escape in \"" + rest + "\"");
    writer_.Queue(*bytes, gap, now, [] { Acknowledge({}); });
  } else if (word == "later") {
    Acknowledge(Later(rest, now));
  } else if (word == "set") {
    const auto [name, value] = SplitWord(rest);
    Acknowledge(Set(name, value));
  } else if (word == "hangup") {
    HangUp();
    Acknowledge({});
  } else if (word == "quit") {
    running_ = false;
    Acknowledge({});
  } else {
    Acknowledge("unknown control line \"" + line + "\"");
  }
}

// Pieces at set moments, so that a test can have them arrive while it is busy: the line is
// acknowledged at once, before they go out.
std::string Sim::Later(std::string pieces, Clock::time_point now) {
  std::vector<std::tuple<Clock::time_point, Clock::duration, std::string>> queued;
  Clock::time_point due = now;
  while (!pieces.empty()) {
    const auto [ms, afterMs] = SplitWord(pieces);
    const auto [text, rest] = SplitWord(afterMs);
    char* end = nullptr;
    const long value = std::strtol(ms.c_str(), &end, 10);
    if (ms.empty() || *end != '\0' || value < 0) return "later wants milliseconds before each piece";
    const auto bytes = Unescape(text);
    if (!bytes || bytes->empty()) return "bad piece \"" + text + "\"";
    due += std::chrono::milliseconds(value);
    queued.emplace_back(due, std::chrono::milliseconds(value), *bytes);
    pieces = rest;
  }
  if (queued.empty()) return "later wants pieces";
  for (const auto& [at, gap, bytes] : queued) writer_.QueueAt(bytes, at, gap);
  return {};
}

std::string Sim::Set(const std::string& name, const std::string& value) {
  Settings changed = settings_;
  std::string error = ApplyOption(changed, name, value);
  if (error.empty() && RowsOf(changed) == 0) error = "no capacity known for this id: set capacity first";
  if (!error.empty()) return error;
  settings_ = changed;
  chip_.SetId(settings_.id);
  chip_.SetRows(RowsOf(settings_));
  return {};
}

void Sim::Acknowledge(const std::string& error) {
  if (error.empty()) {
    std::fputs("ok\n", stdout);
  } else {
    std::fprintf(stdout, "error: %s\n", error.c_str());
  }
  std::fflush(stdout);
}

}  // namespace mcusim
