#include "Log.h"

#include "WireText.h"

#include <cstdarg>

namespace mcusim {

Log::Log() = default;

Log::~Log() {
  if (file_ != stderr) std::fclose(file_);
}

bool Log::Open(const std::string& path) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  file_ = file;
  return true;
}

void Log::Stamp() {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(file_, "%11.6f ", seconds);
}

void Log::Bytes(const char* direction, std::string_view bytes) {
  Stamp();
  std::fprintf(file_, "%-3s %s\n", direction, Printable(bytes).c_str());
  std::fflush(file_);
}

void Log::Event(const char* format, ...) {
  Stamp();
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace mcusim
