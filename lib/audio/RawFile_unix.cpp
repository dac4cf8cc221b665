#include "audio/RawFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonabrik {

int OpenRegularFile(const QString& path) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; fstat then turns it away.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void CloseRawFile(int fd) {
  ::close(fd);
}

long ReadRawFile(int fd, void* out, std::size_t bytes) {
  ssize_t got;
  do got = ::read(fd, out, bytes);
  while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long ReadRawFileAt(int fd, void* out, std::size_t bytes, std::int64_t at) {
  return static_cast<long>(::pread(fd, out, bytes, static_cast<off_t>(at)));
}

std::int64_t SeekRawFile(int fd, std::int64_t offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

std::int64_t RawFileSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

SNDFILE* OpenSndfile(const QString& path, SF_INFO* info) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  // libsndfile closes the descriptor with the file, also when it fails to open it.
  return sf_open_fd(fd, SFM_READ, info, SF_TRUE);
}

}  // namespace sonabrik
