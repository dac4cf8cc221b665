#include "audio/FileStream.h"

#include <algorithm>
#include <utility>

namespace sonabrik {
namespace {

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "the resampler reads frames as float pairs");

// Frames decoded at a time: small enough that Play's synchronous first fill stays short.
constexpr std::size_t kDecodeFrames = 1024;

soxr_t CreateResampler(int inputRate, int outputRate) {
  if (inputRate == outputRate) return nullptr;
  // libsoxr's defaults are what is wanted: interleaved float in and out, its high quality, and a single
  // thread (it runs on the feeder only, which must not fan out over both cores).
  soxr_error_t error = nullptr;
  soxr_t resampler = soxr_create(inputRate, outputRate, 2, &error, nullptr, nullptr, nullptr);
  if (error) {
    soxr_delete(resampler);
    return nullptr;
  }
  return resampler;
}

}  // namespace

std::unique_ptr<FileStream> FileStream::Open(const QString& path, int outputRate) {
  auto decoder = OpenDecoder(path);
  if (!decoder) return nullptr;
  std::unique_ptr<FileStream> stream(new FileStream(std::move(decoder), outputRate));
  // The first piece is kept for the first play, which then needs no seek: some files cannot seek.
  stream->decoded_.resize(kDecodeFrames * static_cast<std::size_t>(stream->Channels()));
  stream->firstFrames_ = stream->decoder_->Read(stream->decoded_.data(), kDecodeFrames);
  if (stream->firstFrames_ == 0) return nullptr;
  return stream;
}

// No resampler is made here: most streams are opened only to be measured, and a resampler alone costs
// more than opening the file. Restart makes what a play needs.
FileStream::FileStream(std::unique_ptr<Decoder> decoder, int outputRate)
    : decoder_(std::move(decoder)), outputRate_(outputRate) {}

FileStream::~FileStream() {
  soxr_delete(resampler_);
}

void FileStream::Restart() {
  // A fresh resampler rather than soxr_clear: nothing of the last play is left behind.
  soxr_delete(resampler_);
  resampler_ = CreateResampler(SampleRate(), outputRate_);
  // A file that refuses to rewind (or a resampler that cannot be had) plays as already ended.
  pending_ = played_ ? 0 : firstFrames_;
  decoderDone_ = (played_ && !decoder_->Rewind()) || (SampleRate() != outputRate_ && !resampler_);
  played_ = true;
  staged_.clear();
  stagedPos_ = 0;
  finished_ = false;
}

bool FileStream::Fill(SpscRing<StereoFrame>& ring, std::size_t maxFrames) {
  std::size_t added = 0;
  while (added < maxFrames) {
    if (stagedPos_ == staged_.size()) {
      if (finished_) break;
      Produce();
      continue;
    }
    const std::size_t n =
        ring.Write(staged_.data() + stagedPos_, std::min(staged_.size() - stagedPos_, maxFrames - added));
    if (n == 0) break;
    stagedPos_ += n;
    added += n;
  }
  return finished_ && stagedPos_ == staged_.size();
}

void FileStream::Produce() {
  staged_.clear();
  stagedPos_ = 0;
  const std::size_t got = decoderDone_ ? 0
                          : pending_   ? std::exchange(pending_, 0)
                                       : decoder_->Read(decoded_.data(), kDecodeFrames);
  decoderDone_ = got == 0;

  // Mono goes to both sides; of more than two channels only the first two are played.
  const std::size_t channels = static_cast<std::size_t>(Channels());
  stereo_.resize(got);
  for (std::size_t i = 0; i < got; ++i) {
    const float* frame = &decoded_[i * channels];
    stereo_[i] = {frame[0], channels > 1 ? frame[1] : frame[0]};
  }

  if (!resampler_) {
    staged_.swap(stereo_);
    finished_ = decoderDone_;
    return;
  }

  // At the end the resampler is flushed (null input) until it gives back less than asked: its last
  // filter length of output would otherwise be lost.
  const bool flushing = decoderDone_;
  const std::size_t room =
      kDecodeFrames * static_cast<std::size_t>(outputRate_) / static_cast<std::size_t>(SampleRate()) + 256;
  std::size_t used = 0;
  for (;;) {
    const std::size_t offset = staged_.size();
    staged_.resize(offset + room);
    std::size_t inDone = 0, outDone = 0;
    const soxr_error_t error = soxr_process(resampler_, flushing ? nullptr : stereo_.data() + used,
                                            got - used, &inDone, staged_.data() + offset, room, &outDone);
    used += inDone;
    staged_.resize(offset + outDone);
    if (error) {
      finished_ = true;
      return;
    }
    if (used == got && outDone < room) break;
  }
  finished_ = flushing;
}

}  // namespace sonabrik
