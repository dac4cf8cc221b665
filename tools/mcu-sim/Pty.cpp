#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace mcusim {
namespace {

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::string Pty::Open(const std::string& link) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) return SystemError("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) return SystemError("unlocking the terminal");
  const char* name = ptsname(master_);
  if (!name) return SystemError("ptsname");
  slaveName_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) return SystemError(slaveName_);
  termios mode{};
  if (tcgetattr(slave_, &mode) != 0) return SystemError("tcgetattr");
  cfmakeraw(&mode);
  cfsetspeed(&mode, B9600);
  if (tcsetattr(slave_, TCSANOW, &mode) != 0) return SystemError("tcsetattr");
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, slaveName_.c_str(), IN_OPEN) < 0) return SystemError("inotify");
  return Link(link);
}

int Pty::TakeOpenings() {
  int openings = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; watch_ >= 0 && (got = ::read(watch_, buffer, sizeof buffer)) > 0;) {
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++openings;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return openings;
}

std::string Pty::Link(const std::string& link) {
  struct stat status {};
  if (lstat(link.c_str(), &status) == 0) {
    // A link left by a sim that was killed is ours to replace; anything else is not.
    if (!S_ISLNK(status.st_mode)) return link + " exists and is not a symlink";
    if (unlink(link.c_str()) != 0) return SystemError(link);
  }
  if (symlink(slaveName_.c_str(), link.c_str()) != 0) return SystemError(link);
  link_ = link;
  return {};
}

void Pty::Close() {
  if (!link_.empty()) {
    // Another sim may have taken the name over since.
    char target[4096];
    const ssize_t size = readlink(link_.c_str(), target, sizeof target - 1);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == slaveName_) unlink(link_.c_str());
    link_.clear();
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (watch_ >= 0) ::close(watch_);
  master_ = slave_ = watch_ = -1;
}

}  // namespace mcusim
