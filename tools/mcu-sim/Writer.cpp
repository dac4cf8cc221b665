#include "Writer.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace mcusim {

Clock::time_point Writer::Queue(const std::string& bytes, std::optional<Clock::duration> gap,
                                Clock::time_point now, std::function<void()> done) {
  Clock::time_point due = chunks_.empty() ? now : std::max(now, chunks_.back().due);
  if (!gap) {
    chunks_.push_back({due, bytes, std::move(done), {}});
  } else {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) due += *gap;
      chunks_.push_back({due, bytes.substr(i, 1), {}, i > 0 ? gap : std::nullopt});
    }
    if (bytes.empty()) chunks_.push_back({due, {}, {}, {}});
    chunks_.back().done = std::move(done);
  }
  return due;
}

void Writer::QueueAt(const std::string& bytes, Clock::time_point due, Clock::duration gap) {
  if (!chunks_.empty()) due = std::max(due, chunks_.back().due);
  chunks_.push_back({due, bytes, {}, gap});
}

void Writer::WriteDue(Clock::time_point now) {
  blocked_ = false;
  while (!chunks_.empty() && chunks_.front().due <= now) {
    if (!WriteOut(chunks_.front().bytes)) {
      blocked_ = true;
      return;
    }
    std::function<void()> done = std::move(chunks_.front().done);
    chunks_.pop_front();
    if (!chunks_.empty() && chunks_.front().gap)
      chunks_.front().due = std::max(chunks_.front().due, Clock::now() + *chunks_.front().gap);
    if (done) done();
  }
}

bool Writer::WriteOut(std::string& bytes) {
  while (!bytes.empty()) {
    // Stamped before the write: the PC may have read the bytes before we get to log them.
    const Clock::time_point at = Clock::now();
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EAGAIN) return false;
    if (written <= 0) {
      log_.Event("write failed (%s): %zu bytes dropped", std::strerror(errno), bytes.size());
      bytes.clear();
      break;
    }
    log_.Bytes("out", std::string_view(bytes).substr(0, static_cast<std::size_t>(written)), at);
    bytes.erase(0, static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<Clock::time_point> Writer::NextDue() const {
  if (chunks_.empty()) return std::nullopt;
  return chunks_.front().due;
}

}  // namespace mcusim
