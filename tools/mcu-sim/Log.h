#pragma once

#include "Clock.h"

#include <cstdio>
#include <string>
#include <string_view>

// The sim's record of every byte on the line and of what the chip did, one flushed line each, stamped
// with the seconds since start so a test or a benchmark can line it up with its own record.
namespace mcusim {

class Log {
 public:
  Log();  // to stderr until Open

  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Logs to a new file at `path` from now on; an empty path keeps stderr.
  bool Open(const std::string& path);
  void Bytes(const char* direction, std::string_view bytes);
  void Event(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Stamp();

  std::FILE* file_ = stderr;
  const Clock::time_point start_ = Clock::now();
};

}  // namespace mcusim
