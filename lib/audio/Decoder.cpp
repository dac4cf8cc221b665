#include "audio/Decoder.h"

#include "audio/Mpg123Decoder.h"
#include "audio/SndfileDecoder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <string>
#else
#include <unistd.h>
#endif

namespace sonabrik {

int OpenRegularFile(const QString& path) {
#ifdef _WIN32
  const std::wstring wide = path.toStdWString();
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return -1;
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  return fd;
#else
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
#endif
}

std::unique_ptr<Decoder> OpenDecoder(const QString& path) {
  // What starts like MPEG audio goes to libmpg123 first, so libsndfile never gets to half-read an MP3.
  // An ID3v2 tag can also front a FLAC file; libmpg123 gives that up and libsndfile takes it.
  std::unique_ptr<Decoder> decoder;
  if (LooksLikeMpegAudio(path)) decoder = OpenMpg123Decoder(path);
  if (!decoder) decoder = OpenSndfileDecoder(path);
  if (decoder && (decoder->SampleRate() < kMinSampleRate || decoder->SampleRate() > kMaxSampleRate))
    return nullptr;
  return decoder;
}

std::int64_t MeasureFrames(const QString& path, int channels, int rate) {
  const auto decoder = OpenDecoder(path);
  if (!decoder || decoder->Channels() != channels || decoder->SampleRate() != rate) return 0;
  return decoder->MeasureFrames();
}

}  // namespace sonabrik
