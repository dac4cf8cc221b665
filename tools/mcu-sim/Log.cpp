#include "Log.h"

#include "WireText.h"

#include <cstdarg>

namespace mcusim {

Log::Log() = default;

Log::~Log() {
  if (file_ != stderr) std::fclose(file_);
}

bool Log::Open(const std::string& path) {
  if (!path.empty()) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    file_ = file;
  }
  const auto zero = std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count();
  std::fprintf(file_, "zero at %lld ns on the steady clock\n", static_cast<long long>(zero));
  std::fflush(file_);
  return true;
}

void Log::Stamp(Clock::time_point at) {
  const double seconds = std::chrono::duration<double>(at - start_).count();
  std::fprintf(file_, "%11.6f ", seconds);
}

void Log::Bytes(const char* direction, std::string_view bytes, std::optional<Clock::time_point> at) {
  Stamp(at.value_or(Clock::now()));
  std::fprintf(file_, "%-3s %s\n", direction, Printable(bytes).c_str());
  std::fflush(file_);
}

void Log::Event(const char* format, ...) {
  Stamp(Clock::now());
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace mcusim
