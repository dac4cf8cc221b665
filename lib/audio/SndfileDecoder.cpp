#include "audio/SndfileDecoder.h"

#include "audio/RawFile.h"

#include <sndfile.h>

#include <vector>

namespace sonabrik {
namespace {

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(const QString& path, SNDFILE* file, const SF_INFO& info)
      : path_(path), file_(file), info_(info) {}
  ~SndfileDecoder() override {
    if (file_) sf_close(file_);
  }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  int Channels() const override { return info_.channels; }
  int SampleRate() const override { return info_.samplerate; }

  std::size_t Read(float* interleaved, std::size_t frames) override {
    if (!file_) return 0;
    const sf_count_t got = sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
    if (got <= 0) return 0;
    moved_ = true;
    return static_cast<std::size_t>(got);
  }

  bool Rewind() override {
    if (!moved_) return file_ != nullptr;
    moved_ = false;
    // Opened afresh rather than sought back: some codecs (GSM 6.10 among them) cannot seek at all, and in
    // a damaged file a seek need not lead to what a fresh start decodes.
    if (file_) sf_close(file_);
    SF_INFO info{};
    file_ = OpenSndfile(path_, &info);
    if (file_ && (info.channels != info_.channels || info.samplerate != info_.samplerate)) {
      sf_close(file_);
      file_ = nullptr;
    }
    return file_ != nullptr;
  }

  std::int64_t MeasureFrames() override {
    if (!file_) return 0;
    if (HeaderLengthHolds()) return info_.frames;
    if (!Rewind()) return 0;
    std::vector<float> scratch(4096 * static_cast<std::size_t>(info_.channels));
    std::int64_t frames = 0;
    for (std::size_t got; (got = Read(scratch.data(), 4096)) > 0;) frames += static_cast<std::int64_t>(got);
    return frames;
  }

 private:
  // A header's frame count is believed when the file really ends there: its last frame reads, and
  // nothing after it. A file cut short (a FLAC cut in half still says its whole length) fails this.
  bool HeaderLengthHolds() {
    if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX || !info_.seekable) return false;
    moved_ = true;
    if (sf_seek(file_, info_.frames - 1, SEEK_SET) != info_.frames - 1) return false;
    std::vector<float> last(2 * static_cast<std::size_t>(info_.channels));
    return sf_readf_float(file_, last.data(), 2) == 1;
  }

  const QString path_;
  SNDFILE* file_;
  const SF_INFO info_;
  bool moved_ = false;  // false while the file is at its first frame
};

}  // namespace

std::unique_ptr<Decoder> OpenSndfileDecoder(const QString& path) {
  SF_INFO info{};
  SNDFILE* file = OpenSndfile(path, &info);
  if (!file) return nullptr;
  const bool usable = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && info.channels > 0 &&
                      info.samplerate >= kMinSampleRate && info.samplerate <= kMaxSampleRate &&
                      info.frames > 0;
  if (!usable) {
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(path, file, info);
}

}  // namespace sonabrik
