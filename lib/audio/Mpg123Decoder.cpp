#include "audio/Mpg123Decoder.h"

#include "audio/RawFile.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <sys/types.h>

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

// libmpg123's own reader asks the system for every frame twice (header, then body): a scan of a long
// file is then mostly system calls. Read 64 KiB at a time instead.
class BufferedReader {
 public:
  explicit BufferedReader(int fd) : fd_(fd), buffer_(64 * 1024) {}
  ~BufferedReader() { CloseRawFile(fd_); }
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  static mpg123_ssize_t Read(void* self, void* out, std::size_t bytes) {
    return static_cast<BufferedReader*>(self)->ReadBytes(static_cast<unsigned char*>(out), bytes);
  }
  static off_t Seek(void* self, off_t offset, int whence) {
    return static_cast<BufferedReader*>(self)->SeekTo(offset, whence);
  }

  // True when the bytes just before `at` (an MPEG frame's longest) hold a Xing, Info or VBRI header.
  bool InfoFrameBefore(off_t at) const {
    const off_t from = std::max<off_t>(0, at - 4096);
    std::vector<char> bytes(static_cast<std::size_t>(at - from));
    const long got = ReadRawFileAt(fd_, bytes.data(), bytes.size(), from);
    if (got <= 0) return false;
    const std::string_view seen(bytes.data(), static_cast<std::size_t>(got));
    return seen.find("Xing") != seen.npos || seen.find("Info") != seen.npos || seen.find("VBRI") != seen.npos;
  }

  // Where the audio ends: the file's end, before an ID3v1 tag if there is one.
  off_t AudioEnd() const {
    const off_t size = static_cast<off_t>(RawFileSize(fd_));
    std::array<char, 3> tag{};
    if (size >= 128 && ReadRawFileAt(fd_, tag.data(), 3, size - 128) == 3 &&
        std::memcmp(tag.data(), "TAG", 3) == 0)
      return size - 128;
    return size;
  }

 private:
  mpg123_ssize_t ReadBytes(unsigned char* out, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
      if (begin_ == end_) {
        const mpg123_ssize_t got = ReadRawFile(fd_, buffer_.data(), buffer_.size());
        if (got < 0) return done ? static_cast<mpg123_ssize_t>(done) : -1;
        if (got == 0) break;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        filePos_ += got;
      }
      const std::size_t n = std::min(bytes - done, end_ - begin_);
      std::memcpy(out + done, buffer_.data() + begin_, n);
      begin_ += n;
      done += n;
    }
    return static_cast<mpg123_ssize_t>(done);
  }

  off_t SeekTo(off_t offset, int whence) {
    const off_t bufferStart = filePos_ - static_cast<off_t>(end_);
    const off_t here = bufferStart + static_cast<off_t>(begin_);
    off_t target = -1;
    if (whence == SEEK_SET) target = offset;
    if (whence == SEEK_CUR) target = here + offset;
    // Within what is buffered, nothing needs to be read again.
    if (target >= bufferStart && target <= filePos_) {
      begin_ = static_cast<std::size_t>(target - bufferStart);
      return target;
    }
    const off_t to = whence == SEEK_END ? offset : target;
    const int from = whence == SEEK_END ? SEEK_END : SEEK_SET;
    const off_t moved = static_cast<off_t>(SeekRawFile(fd_, to, from));
    if (moved < 0) return -1;  // the descriptor stays where it was, and so does the buffer
    begin_ = end_ = 0;
    filePos_ = moved;
    return moved;
  }

  const int fd_;
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0;  // buffer_[begin_, end_) is not yet read
  std::size_t end_ = 0;
  off_t filePos_ = 0;  // where the descriptor is: just past buffer_[end_ - 1]
};

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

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

class Mpg123Decoder final : public Decoder {
 public:
  Mpg123Decoder(const QString& path, std::unique_ptr<BufferedReader> reader, Handle handle, long rate,
                int channels)
      : path_(path),
        reader_(std::move(reader)),
        handle_(std::move(handle)),
        rate_(rate),
        channels_(channels) {}

  int Channels() const override { return channels_; }
  int SampleRate() const override { return static_cast<int>(rate_); }

  std::size_t Read(float* interleaved, std::size_t frames) override {
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * sizeof(float);
    const std::size_t want = frames * frameBytes;
    std::size_t have = 0;
    auto* out = reinterpret_cast<unsigned char*>(interleaved);
    moved_ = true;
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

  bool Rewind() override;

  std::int64_t MeasureFrames() override {
    moved_ = true;
    const std::int64_t walked = WalkedLength();
    return walked >= 0 ? walked : DecodedLength();
  }

 private:
  // The length from walking every frame without decoding it, where that is proven to be what decoding
  // yields: one format throughout, the last frame ending where the file's audio ends, and a Xing or LAME tag,
  // if any, counting exactly those frames. -1 where not proven.
  std::int64_t WalkedLength() {
    mpg123_handle* h = handle_.get();
    long delay = -1;
    double unused = 0;
    mpg123_getstate(h, MPG123_ENC_DELAY, &delay, &unused);
    const bool tagged = delay >= 0;
    const off_t tagFrames = mpg123_framelength(h);

    // Opening parsed the first audio frame already; the walk starts from it.
    mpg123_frameinfo2 first{};
    if (mpg123_info2(h, &first) != MPG123_OK) return -1;
    std::int64_t frames = 1;
    std::int64_t samples = mpg123_spf(h);
    const off_t firstAt = mpg123_framepos(h);
    off_t end = firstAt + first.framesize;
    // A Xing frame count alone (no LAME delay) also makes libmpg123 trim its decoder delay.
    const bool infoFrame = tagged || reader_->InfoFrameBefore(firstAt);
    for (;;) {
      const int rc = mpg123_framebyframe_next(h);
      if (rc == MPG123_DONE) break;
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) return -1;
      mpg123_frameinfo2 info{};
      if (mpg123_info2(h, &info) != MPG123_OK) return -1;
      // A stream of another kind glued on: decoding converts it, walking would count it at its own rate.
      if (info.version != first.version || info.layer != first.layer || info.rate != first.rate ||
          (info.mode == MPG123_M_MONO) != (first.mode == MPG123_M_MONO))
        return -1;
      const off_t at = mpg123_framepos(h);
      // Anything skipped between frames (junk, a lost sync) is a place where decoding may differ.
      if (at != end) return -1;
      end = at + info.framesize;
      samples += mpg123_spf(h);
      ++frames;
    }
    if (end != reader_->AudioEnd()) return -1;
    if (!infoFrame) return samples;
    if (tagFrames != frames) return -1;
    const off_t length = mpg123_length(h);
    return length > 0 ? length : -1;
  }

  // Counted by decoding the whole file afresh, the way playing decodes it.
  std::int64_t DecodedLength() {
    auto fresh = OpenMpg123Decoder(path_);
    if (!fresh) return 0;
    std::vector<float> scratch(4096 * static_cast<std::size_t>(channels_));
    std::int64_t frames = 0;
    for (std::size_t got; (got = fresh->Read(scratch.data(), 4096)) > 0;)
      frames += static_cast<std::int64_t>(got);
    return frames;
  }

  const QString path_;
  std::unique_ptr<BufferedReader> reader_;  // outlives the handle that reads through it
  Handle handle_;
  const long rate_;
  const int channels_;
  bool ended_ = false;
  bool moved_ = false;  // false while nothing was read past the first frame
};

}  // namespace

bool LooksLikeMpegAudio(const QString& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  std::array<unsigned char, 10> head{};
  const long got = ReadRawFile(fd, head.data(), head.size());
  CloseRawFile(fd);
  return (got >= 10 && IsId3v2Tag(head.data())) || (got >= 4 && IsFrameHeader(head.data()));
}

std::unique_ptr<Decoder> OpenMpg123Decoder(const QString& path) {
  // A no-op since libmpg123 1.27, still required before that.
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { mpg123_init(); });

  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  auto reader = std::make_unique<BufferedReader>(fd);

  int error = MPG123_OK;
  Handle handle(mpg123_new(nullptr, &error));
  if (!handle) return nullptr;
  mpg123_handle* h = handle.get();
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
  mpg123_param(h, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);
  if (!AcceptOnlyFloat(h)) return nullptr;
  if (mpg123_replace_reader_handle(h, &BufferedReader::Read, &BufferedReader::Seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, reader.get()) != MPG123_OK)
    return nullptr;

  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0 ||
      encoding != MPG123_ENC_FLOAT_32)
    return nullptr;
  // Hold the output format still for the whole file.
  mpg123_format_none(h);
  mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32);
  return std::make_unique<Mpg123Decoder>(path, std::move(reader), std::move(handle), rate, channels);
}

// Opened afresh rather than sought back: in a damaged file libmpg123's seek to 0 does not always lead to
// what a fresh start decodes, and a replay must yield what was measured.
bool Mpg123Decoder::Rewind() {
  if (!moved_) return !ended_;
  moved_ = false;
  ended_ = true;
  auto fresh = OpenMpg123Decoder(path_);
  auto* other = static_cast<Mpg123Decoder*>(fresh.get());
  if (!other || other->rate_ != rate_ || other->channels_ != channels_) return false;
  std::swap(reader_, other->reader_);
  std::swap(handle_, other->handle_);
  ended_ = false;
  return true;
}

}  // namespace sonabrik
