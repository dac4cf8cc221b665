#pragma once

#include "audio/Decoder.h"
#include "audio/SpscRing.h"
#include "audio/StereoFrame.h"

#include <soxr.h>

#include <QString>

#include <memory>
#include <vector>

namespace sonabrik {

// An open audio file turned into stereo frames at the output rate, produced a piece at a time into the
// ring that a playing voice reads from. Not thread-safe: its owner serialises Restart and Fill.
class FileStream {
 public:
  // Null when the file cannot be read or its first piece yields no frames. Nothing more of the file is
  // read: opening to play must not cost a measure of the whole file.
  static std::unique_ptr<FileStream> Open(const QString& path, int outputRate);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // The file's own format.
  int Channels() const { return decoder_->Channels(); }
  int SampleRate() const { return decoder_->SampleRate(); }

  // Back to the first frame, with nothing pending. Comes before the first Fill.
  void Restart();
  // Adds up to `maxFrames` frames to `ring` (fewer when it is full). True once every frame of the file,
  // the resampler's tail included, is in a ring.
  bool Fill(SpscRing<StereoFrame>& ring, std::size_t maxFrames);

 private:
  FileStream(std::unique_ptr<Decoder> decoder, int outputRate);
  // Decodes and resamples the next piece into staged_; sets finished_ once nothing more will come.
  void Produce();

  const std::unique_ptr<Decoder> decoder_;
  const int outputRate_;
  soxr_t resampler_ = nullptr;  // null when the file is at the output rate already
  bool decoderDone_ = false;
  bool played_ = false;  // else decoded_ holds the file's first firstFrames_ still
  std::size_t firstFrames_ = 0;
  std::size_t pending_ = 0;  // frames in decoded_ that the next Produce takes before reading
  std::vector<float> decoded_;
  std::vector<StereoFrame> stereo_;
  std::vector<StereoFrame> staged_;
  std::size_t stagedPos_ = 0;
  bool finished_ = true;  // until Restart
};

}  // namespace sonabrik
