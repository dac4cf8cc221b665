// sndfile.h declares sf_wchar_open, the only way to hand libsndfile a Unicode name here; older ones
// declare it with LPCWSTR, hence windows.h before RawFile.h brings sndfile.h in.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1

#include "audio/RawFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace sonabrik {

int OpenRegularFile(const QString& path) {
  const std::wstring wide = path.toStdWString();
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return -1;
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  return fd;
}

void CloseRawFile(int fd) {
  _close(fd);
}

long ReadRawFile(int fd, void* out, std::size_t bytes) {
  return _read(fd, out, static_cast<unsigned>(bytes));
}

long ReadRawFileAt(int fd, void* out, std::size_t bytes, std::int64_t at) {
  const __int64 here = _telli64(fd);
  _lseeki64(fd, at, SEEK_SET);
  const long got = _read(fd, out, static_cast<unsigned>(bytes));
  _lseeki64(fd, here, SEEK_SET);
  return got;
}

std::int64_t SeekRawFile(int fd, std::int64_t offset, int whence) {
  return _lseeki64(fd, offset, whence);
}

std::int64_t RawFileSize(int fd) {
  struct _stat64 info {};
  return _fstat64(fd, &info) == 0 ? info.st_size : -1;
}

SNDFILE* OpenSndfile(const QString& path, SF_INFO* info) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  // libsndfile may use another C runtime, whose descriptors are not ours: it opens the file itself.
  _close(fd);
  const std::wstring wide = path.toStdWString();
  return sf_wchar_open(wide.c_str(), SFM_READ, info);
}

}  // namespace sonabrik
