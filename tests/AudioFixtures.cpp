/*
 * Makes audio files for tests and measures what was played. Generated samples go through
 * libsndfile in blocks, and a command-line encoder turns a WAV into MP3. For a recording, a child
 * process writes raw frames into a pipe, and a reader thread collects them and keeps improving its
 * estimate of when frame 0 was played. The queries search the samples and turn frame indexes into
 * clock times and back, under the mutex the reader takes.
 */
#include "AudioFixtures.h"

#include <sndfile.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace fixtures {

bool WriteAudio(const QString& path, int format, int rate, int channels, std::int64_t frames,
                const std::function<float(std::int64_t frame, int channel)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<float> block;
  bool ok = true;
  for (std::int64_t start = 0; start < frames && ok; start += 4096) {
    const std::int64_t n = std::min<std::int64_t>(4096, frames - start);
    block.resize(static_cast<std::size_t>(n * channels));
    for (std::int64_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        block[static_cast<std::size_t>(i * channels + c)] = sample(start + i, c);
    ok = sf_writef_float(file, block.data(), n) == n;
  }
  // The close comes first in the condition so that the file is closed after a failed write too.
  return sf_close(file) == 0 && ok;
}

float Square(std::int64_t frame, int rate, double hz, float level) {
  // The fraction of the period passed decides the sign: at 44100 Hz a 441 Hz wave lasts 100
  // frames, 50 at level and 50 at -level.
  return std::fmod(static_cast<double>(frame) * hz / rate, 1.0) < 0.5 ? level : -level;
}

bool WriteSquareWav(const QString& path, std::int64_t frames, float level) {
  constexpr int kRate = 44100;
  return WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, frames,
                    [level](std::int64_t f, int) { return Square(f, kRate, 441, level); });
}

bool EncodeMp3(const QString& wav, const QString& mp3, const QStringList& arguments) {
  return RunProgram("lame", QStringList{"--quiet"} + arguments + QStringList{wav, mp3}, 60000);
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

MonitorCapture::~MonitorCapture() {
  Stop();
}

bool MonitorCapture::Start(const QString& source) {
  // The old reader must have ended before the samples are cleared, or its last reads would land in
  // the new recording.
  Stop();
  {
    // A new recording: the frames and the moment of frame 0 of an earlier one would misplace its frames.
    std::lock_guard lock(mutex_);
    samples_.clear();
    // The largest time point, so that the first read's estimate replaces it in the minimum.
    zero_ = Clock::time_point::max();
    gotData_ = false;
  }
  // 1 ms: see the class comment.
  if (!parec_.Start(
          "parec",
          {"--latency-msec=1", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "-d", source},
          {.output = true}))
    return false;
  reader_ = std::thread([this, fd = parec_.OutputFd()] { Read(fd); });
  // The first data says the stream is connected.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (gotData_) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop();
  return false;
}

void MonitorCapture::Stop() {
  parec_.Stop();  // the reader then reads to the pipe's end
  if (reader_.joinable()) reader_.join();
}

void MonitorCapture::Read(int fd) {
  constexpr double kRate = MonitorCapture::kRate;
  char buffer[4096];
  std::vector<char> partial;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Stamped before the lock is taken, so that waiting for a query to finish does not count as
    // delivery delay.
    const Clock::time_point arrived = Clock::now();
    if (got <= 0) return;
    partial.insert(partial.end(), buffer, buffer + got);
    // A read may end inside a frame of 4 bytes: of 4095 bytes 4092 are stored as 2046 samples, and
    // the last 3 wait for the next read.
    const std::size_t whole = partial.size() / 4 * 4;
    std::lock_guard lock(mutex_);
    const std::size_t before = samples_.size();
    samples_.resize(before + whole / 2);
    std::memcpy(samples_.data() + before, partial.data(), whole);
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
    const double endFrame = static_cast<double>(samples_.size() / 2);
    const auto zero = arrived - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(endFrame / kRate));
    zero_ = std::min(zero_, zero);
    gotData_ = true;
  }
}

std::int64_t MonitorCapture::FramesRecorded() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(samples_.size() / 2);
}

bool MonitorCapture::WaitUntilRecorded(Clock::time_point until, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  // Both calls take the mutex themselves, and it is not recursive, so this must not hold it.
  while (FrameTime(static_cast<double>(FramesRecorded())) < until) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Quieter frames between the first and the last loud one belong to the span too; with none loud
// enough it stays at -1, not found.
Span MonitorCapture::FindSound(std::int64_t from, int threshold, std::int64_t until) const {
  std::lock_guard lock(mutex_);
  Span span;
  const std::int64_t frames = std::min(until, static_cast<std::int64_t>(samples_.size() / 2));
  for (std::int64_t f = std::max<std::int64_t>(from, 0); f < frames; ++f) {
    const int loudest = std::max(std::abs(samples_[static_cast<std::size_t>(2 * f)]),
                                 std::abs(samples_[static_cast<std::size_t>(2 * f + 1)]));
    if (loudest < threshold) continue;
    if (span.first < 0) span.first = f;
    span.last = f;
  }
  return span;
}

Clock::time_point MonitorCapture::FrameTime(double frame) const {
  std::lock_guard lock(mutex_);
  return zero_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / kRate));
}

// Rounds up to the next frame, 441.2 to 442, and gives 0 for a time before the recording; the
// result may lie past what is recorded so far.
std::int64_t MonitorCapture::FrameAt(Clock::time_point time) const {
  std::lock_guard lock(mutex_);
  const double seconds = std::chrono::duration<double>(time - zero_).count();
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(seconds * kRate)));
}

std::vector<Span> MonitorCapture::FindGaps(const Span& span, int threshold) const {
  std::lock_guard lock(mutex_);
  std::vector<Span> gaps;
  const std::int64_t end = std::min(span.last + 1, static_cast<std::int64_t>(samples_.size() / 2));
  for (std::int64_t f = std::max<std::int64_t>(span.first, 0); f < end; ++f) {
    const int loudest = std::max(std::abs(samples_[static_cast<std::size_t>(2 * f)]),
                                 std::abs(samples_[static_cast<std::size_t>(2 * f + 1)]));
    if (loudest >= threshold) continue;
    // A quiet frame right after the last gap extends it: quiet frames 5, 6 and 9 give the gaps 5
    // to 6 and 9 to 9.
    if (!gaps.empty() && gaps.back().last == f - 1)
      gaps.back().last = f;
    else
      gaps.push_back({f, f});
  }
  return gaps;
}

int MonitorCapture::TypicalLevel(const Span& span, int channel) const {
  std::lock_guard lock(mutex_);
  std::vector<int> levels;
  for (std::int64_t f = span.first; f <= span.last && 2 * f + 1 < static_cast<std::int64_t>(samples_.size());
       ++f)
    levels.push_back(std::abs(samples_[static_cast<std::size_t>(2 * f + channel)]));
  if (levels.empty()) return 0;
  // Only the middle element has to be in place, so no full sort; of an even count it is the upper
  // middle, 5 of 1, 3, 5 and 9.
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                   levels.end());
  return levels[levels.size() / 2];
}

}  // namespace fixtures
