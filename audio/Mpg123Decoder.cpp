#include "audio/Mpg123Decoder.h"

#include <mpg123.h>

#include <QFile>

#include <array>
#include <cstring>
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

std::uint32_t BigEndian32(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// True when the Xing/Info tag in the file's first frame counts `frames` frames and exactly the bytes the
// file holds between a leading ID3v2 and a trailing ID3v1 tag, as LAME writes it. A file cut short, or
// with more audio glued on, plays for a different length than its tag says.
bool TagCountsWholeFile(const QString& path, off_t frames) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  std::array<unsigned char, 10> id3{};
  if (file.read(reinterpret_cast<char*>(id3.data()), id3.size()) != qint64(id3.size())) return false;
  qint64 start = 0;
  if (IsId3v2Tag(id3.data()))
    start = 10 + (qint64{id3[6]} << 21 | qint64{id3[7]} << 14 | qint64{id3[8]} << 7 | id3[9]) +
            (id3[5] & 0x10 ? 10 : 0);

  // Header, side information (32 bytes at most), then "Xing" or "Info", flags, frames, bytes.
  std::array<unsigned char, 4 + 32 + 16> head{};
  if (!file.seek(start) ||
      file.read(reinterpret_cast<char*>(head.data()), head.size()) != qint64(head.size()) ||
      !IsFrameHeader(head.data()))
    return false;
  const bool mpeg1 = ((head[1] >> 3) & 3) == 3;
  const bool mono = (head[3] >> 6) == 3;
  const unsigned char* tag = head.data() + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0) return false;
  if ((BigEndian32(tag + 4) & 3) != 3) return false;  // frames and bytes both given

  qint64 end = size;
  char id3v1[3] = {};
  if (size - 128 >= start && file.seek(size - 128) && file.read(id3v1, 3) == 3 &&
      std::memcmp(id3v1, "TAG", 3) == 0)
    end -= 128;
  return BigEndian32(tag + 8) == frames && BigEndian32(tag + 12) == end - start;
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

  // A LAME tag's length (its frames less the encoder's delay and padding) is exact when the file is the
  // one it was written for; measuring a clip is then no more than reading its head. Otherwise every
  // frame is walked once: the exact length even without a tag.
  long encoderDelay = -1;
  double unused = 0;
  mpg123_getstate(h, MPG123_ENC_DELAY, &encoderDelay, &unused);
  if (encoderDelay < 0 || !TagCountsWholeFile(path, mpg123_framelength(h))) {
    if (mpg123_scan(h) != MPG123_OK) return nullptr;
  }
  const off_t frames = mpg123_length(h);
  if (frames <= 0) return nullptr;
  return std::make_unique<Mpg123Decoder>(std::move(handle), rate, channels, frames);
}

}  // namespace sonabrik
