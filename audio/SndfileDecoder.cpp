#include "audio/SndfileDecoder.h"

#ifdef _WIN32
// Declares sf_wchar_open, the only way to hand libsndfile a Unicode name there; older sndfile.h
// declare it with LPCWSTR, hence windows.h first.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <string>
#endif
#include <sndfile.h>

#include <QFile>

#include <vector>

namespace sonabrik {
namespace {

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(SNDFILE* file, const SF_INFO& info, std::int64_t frames)
      : file_(file), info_(info), frames_(frames) {}
  ~SndfileDecoder() override { sf_close(file_); }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  int Channels() const override { return info_.channels; }
  int SampleRate() const override { return info_.samplerate; }
  std::int64_t Frames() const override { return frames_; }

  std::size_t Read(float* interleaved, std::size_t frames) override {
    const sf_count_t got = sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  bool Rewind() override { return sf_seek(file_, 0, SEEK_SET) == 0; }

 private:
  SNDFILE* const file_;
  const SF_INFO info_;
  const std::int64_t frames_;
};

SNDFILE* OpenForReading(const QString& path, SF_INFO* info) {
#ifdef _WIN32
  const std::wstring wide = path.toStdWString();
  return sf_wchar_open(wide.c_str(), SFM_READ, info);
#else
  return sf_open(QFile::encodeName(path).constData(), SFM_READ, info);
#endif
}

// For the odd stream whose header leaves the length open: count by decoding, then start over.
std::int64_t CountFrames(SNDFILE* file, int channels) {
  std::vector<float> scratch(4096 * static_cast<std::size_t>(channels));
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file, scratch.data(), 4096)) > 0;) frames += got;
  return sf_seek(file, 0, SEEK_SET) == 0 ? frames : 0;
}

}  // namespace

std::unique_ptr<Decoder> OpenSndfileDecoder(const QString& path) {
  SF_INFO info{};
  SNDFILE* file = OpenForReading(path, &info);
  if (!file) return nullptr;
  const bool usable = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && info.channels > 0 &&
                      info.samplerate > 0 && info.frames > 0;
  if (!usable) {
    sf_close(file);
    return nullptr;
  }
  const std::int64_t frames = info.frames == SF_COUNT_MAX ? CountFrames(file, info.channels) : info.frames;
  if (frames <= 0) {
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileDecoder>(file, info, frames);
}

}  // namespace sonabrik
