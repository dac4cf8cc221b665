#include "audio/Mpg123Decoder.h"

#include <mpg123.h>

#include <QFile>

#include <array>
#include <mutex>

namespace sonabrik {
namespace {

// How far libmpg123 may hunt for the next frame after a damaged one. Real files need little; a long
// hunt through foreign data can lock onto something that merely looks like a header and play noise.
constexpr long kResyncLimit = 1024;

bool IsFrameHeader(const unsigned char* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 3;
  const int layer = (b[1] >> 1) & 3;
  const int bitrate = b[2] >> 4;
  const int rate = (b[2] >> 2) & 3;
  const int emphasis = b[3] & 3;
  // Each of these values is reserved or forbidden in a real header.
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3 && emphasis != 2;
}

bool IsId3v2Tag(const unsigned char* b) {
  // "ID3", version bytes that are never 0xFF, then a size whose four bytes each keep their top bit clear.
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xFF && b[4] != 0xFF && b[6] < 0x80 &&
         b[7] < 0x80 && b[8] < 0x80 && b[9] < 0x80;
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

class Mpg123Decoder final : public Decoder {
 public:
  Mpg123Decoder(Handle handle, long rate, int channels, std::int64_t frames)
      : handle_(std::move(handle)), rate_(rate), channels_(channels), frames_(frames) {}

  int Channels() const override { return channels_; }
  int SampleRate() const override { return static_cast<int>(rate_); }
  std::int64_t Frames() const override { return frames_; }

  std::size_t Read(float* interleaved, std::size_t frames) override {
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * sizeof(float);
    const std::size_t want = frames * frameBytes;
    std::size_t have = 0;
    auto* out = reinterpret_cast<unsigned char*>(interleaved);
    while (have < want && !ended_) {
      std::size_t done = 0;
      const int rc = mpg123_read(handle_.get(), out + have, want - have, &done);
      have += done;
      if (rc == MPG123_NEW_FORMAT) {
        // A stream glued onto a different one: what follows is not this file's audio.
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
        if (rate != rate_ || channels != channels_) ended_ = true;
      } else if (rc != MPG123_OK || done == 0) {
        ended_ = true;
      }
    }
    return have / frameBytes;
  }

  bool Rewind() override {
    ended_ = mpg123_seek(handle_.get(), 0, SEEK_SET) < 0;
    return !ended_;
  }

 private:
  const Handle handle_;
  const long rate_;
  const int channels_;
  const std::int64_t frames_;
  bool ended_ = false;
};

bool AcceptOnlyFloat(mpg123_handle* handle) {
  mpg123_format_none(handle);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  bool any = false;
  for (std::size_t i = 0; i < count; ++i)
    any |= mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
  return any;
}

}  // namespace

bool LooksLikeMpegAudio(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  std::array<unsigned char, 10> head{};
  const qint64 got = file.read(reinterpret_cast<char*>(head.data()), head.size());
  return (got >= 10 && IsId3v2Tag(head.data())) || (got >= 4 && IsFrameHeader(head.data()));
}

std::unique_ptr<Decoder> OpenMpg123Decoder(const QString& path) {
  if (!LooksLikeMpegAudio(path)) return nullptr;

  // A no-op since libmpg123 1.27, still required before that.
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { mpg123_init(); });

  int error = MPG123_OK;
  Handle handle(mpg123_new(nullptr, &error));
  if (!handle) return nullptr;
  mpg123_handle* h = handle.get();
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
  mpg123_param(h, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);
  if (!AcceptOnlyFloat(h)) return nullptr;

#ifdef _WIN32
  // There libmpg123 takes UTF-8 and opens the file with _wopen itself.
  const QByteArray name = path.toUtf8();
#else
  const QByteArray name = QFile::encodeName(path);
#endif
  if (mpg123_open(h, name.constData()) != MPG123_OK) return nullptr;

  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0 ||
      encoding != MPG123_ENC_FLOAT_32)
    return nullptr;
  // Hold the output format still for the whole file.
  mpg123_format_none(h);
  mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32);

  // Walks every frame once: the exact length even without a Xing/Info tag, and a seek index.
  if (mpg123_scan(h) != MPG123_OK) return nullptr;
  const off_t frames = mpg123_length(h);
  if (frames <= 0) return nullptr;
  return std::make_unique<Mpg123Decoder>(std::move(handle), rate, channels, frames);
}

}  // namespace sonabrik
