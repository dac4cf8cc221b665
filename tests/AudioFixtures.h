#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// Small audio files made on the spot, and a recorder of what the output really played.
namespace fixtures {

using Clock = std::chrono::steady_clock;

// Writes `frames` frames through libsndfile; `format` is an SF_FORMAT_* container|encoding pair.
bool WriteAudio(const QString& path, int format, int rate, int channels, std::int64_t frames,
                const std::function<float(std::int64_t frame, int channel)>& sample);

// A square wave: no sample near zero, so a clip's first and last sample both stand out in a recording.
float Square(std::int64_t frame, int rate, double hz, float level);

// A mono 16-bit WAV of `frames` frames of a 441 Hz square wave at `level`, at the output's rate: the clip
// the listening tests play and look for in the recording.
bool WriteSquareWav(const QString& path, std::int64_t frames, float level = 0.5f);

// Encodes a WAV to MP3 with the lame command, with `arguments` such as {"-b", "128"}.
bool EncodeMp3(const QString& wav, const QString& mp3, const QStringList& arguments);

bool WriteBytes(const QString& path, const QByteArray& bytes);

// Frames in what was recorded whose loudest channel reaches `threshold` (full scale 32767).
struct Span {
  std::int64_t first = -1;
  std::int64_t last = -1;  // inclusive
  bool found() const { return first >= 0; }
  std::int64_t frames() const { return found() ? last - first + 1 : 0; }
};

// Records a PulseAudio source (the null sink's monitor) through `parec`, as 44.1 kHz stereo 16-bit, in
// small reads each stamped with the steady clock on arrival.
//
// When a recorded frame left the output is estimated like this: a frame cannot arrive before it was
// played, so arrival minus (frame index / rate) is never less than the moment frame 0 was played; its
// minimum over all reads is taken for that moment. That is late by the least delivery delay seen. It is
// early, too, by up to one block of the sink: the null sink renders a block ahead of its clock (the
// clock PortAudio's DAC times follow) and hands it to the monitor at once. parec asks for 1 ms, which
// makes the sink work in 1 ms blocks, so both errors stay within about a millisecond. (With 10 ms the
// sink keeps the output's 11.6 ms blocks and every frame seems to leave up to that much too early.)
class MonitorCapture {
 public:
  static constexpr int kRate = 44100;

  MonitorCapture() = default;
  ~MonitorCapture();
  MonitorCapture(const MonitorCapture&) = delete;
  MonitorCapture& operator=(const MonitorCapture&) = delete;

  // Starts a new recording of `source`, forgetting any earlier one; returns once the first data has
  // arrived. False when parec fails.
  bool Start(const QString& source);
  void Stop();

  std::int64_t FramesRecorded() const;
  // Waits (up to `timeout`) until frames recorded so far cover the moment `until` on the steady clock.
  bool WaitUntilRecorded(Clock::time_point until, std::chrono::milliseconds timeout) const;
  // Frames from `from` on, and before `until`, that reach `threshold`.
  Span FindSound(std::int64_t from, int threshold,
                 std::int64_t until = std::numeric_limits<std::int64_t>::max()) const;
  // When frame `frame` (a fractional index is the moment between frames) left the output.
  Clock::time_point FrameTime(double frame) const;
  // The first frame recorded no earlier than `time`.
  std::int64_t FrameAt(Clock::time_point time) const;
  // Stretches inside `span` that stay below `threshold`: gaps in what should have been continuous.
  std::vector<Span> FindGaps(const Span& span, int threshold) const;
  // The median magnitude of `channel` (0 or 1) over `span`.
  int TypicalLevel(const Span& span, int channel) const;

 private:
  void Read(int fd);

  ChildProcess parec_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;                  // interleaved stereo
  Clock::time_point zero_ = Clock::time_point::max();  // when frame 0 was played, estimated
  bool gotData_ = false;
};

}  // namespace fixtures
