#pragma once

#include "Clock.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The sim's record of every byte on the line and of what the chip did, one flushed line each, stamped
// with the seconds since start. Its first line says where that start lies on the steady clock
// (CLOCK_MONOTONIC, the same in every process on the machine), so a test or a benchmark can put each
// line on its own time line.
namespace mcusim {

class Log {
 public:
  Log();  // to stderr until Open

  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Logs to a new file at `path` from now on, an empty path keeping stderr, and begins with the clock line.
  bool Open(const std::string& path);
  // Stamped `at` when given: the moment the bytes crossed, which may be a little before they are logged.
  void Bytes(const char* direction, std::string_view bytes, std::optional<Clock::time_point> at = {});
  void Event(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Stamp(Clock::time_point at);

  std::FILE* file_ = stderr;
  const Clock::time_point start_ = Clock::now();
};

}  // namespace mcusim
