#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace boardsim {

// PortAudio asks ALSA and JACK about every device they know, and both say so on stderr for each one that
// is missing; board-sim's stderr is the tests' output. Held while PortAudio starts and opens a stream.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace boardsim
