#include "audio/AudioEngine.h"

#include "audio/AudioOutput.h"
#include "audio/Decoder.h"
#include "audio/EndNotifier.h"
#include "audio/Feeder.h"
#include "audio/FileStream.h"
#include "audio/Voice.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonabrik {
namespace {

// Decoded ahead of each playing voice, about 0.7 s.
constexpr std::size_t kRingFrames = std::size_t{1} << 15;
// Decoded by Play itself before the voice reaches the callback, so the first buffer after Play already
// carries the clip's start; the feeder is well under way before these 93 ms are used up.
constexpr std::size_t kPrefillFrames = 4096;
// How often the output is looked at while it runs: for a dead device and for a stretch of idleness. The
// watch sleeps on the steady clock, whichever clock it reads the time from.
constexpr std::chrono::milliseconds kWatchPeriod{100};

// What the output callback plays: an immutable list, replaced as a whole. The callback reports the
// generation it last used, and a replaced list is freed only once that has moved past it.
struct Mix {
  std::uint64_t generation = 0;
  std::vector<Voice*> voices;                 // what the callback reads
  std::vector<std::shared_ptr<Voice>> owned;  // keeps them alive meanwhile
};

struct Stream {
  std::shared_ptr<Source> source;
  QString path;
  int channels = 0;
  int rate = 0;
  std::int64_t frames = -1;  // measured when first asked for
  AudioEngine::EndOfStreamProc proc;
  std::shared_ptr<Voice> voice;  // the current play; null when not playing
};

}  // namespace

class AudioEngine::Impl {
 public:
  Impl(std::unique_ptr<AudioOutput> output, const TimeSource& clock)
      : clock_(clock), output_(std::move(output)), notifier_([this](const EndEvent& event) { Fire(event); }) {
    current_ = std::make_unique<Mix>();
    mix_.store(current_.get(), std::memory_order_release);
    watch_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
  }

  ~Impl() {
    // The lock is let go before the members go: the notifier may be waiting for it to drop an event.
    std::lock_guard lock(mutex_);
    CloseOutputLocked();
  }

  // Every call from outside takes this; the notifier holds it while it checks a play and runs its
  // procedure, so after Stop or Free returns no procedure for that play can begin. Recursive because a
  // procedure may call the engine.
  std::recursive_mutex mutex_;
  const TimeSource& clock_;
  const std::unique_ptr<AudioOutput> output_;
  std::unordered_map<StreamHandle, Stream> streams_;
  StreamHandle lastHandle_ = 0;
  std::uint32_t lastPlay_ = 0;

  std::atomic<float> volume_{1.0f};
  std::atomic<const Mix*> mix_{nullptr};
  std::atomic<std::uint64_t> renderedGeneration_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::unique_ptr<Mix> current_;
  std::vector<std::unique_ptr<Mix>> retired_;

  // The output's state beyond open and running; under mutex_.
  bool wanted_ = false;       // opened by the owner and not closed by it: a dead output is opened again
  bool openPending_ = false;  // OpenOutputInBackground not carried out yet
  bool wakePending_ = false;
  bool reportedNoOutput_ = false;
  std::string device_;                 // "" for the system's default
  std::set<std::string> toldMissing_;  // devices the owner heard were missing
  DeviceMissingProc deviceMissing_;
  TimeSource::time_point lastActive_;  // when the mix last changed or a wake was asked for
  // Said by the output's threads.
  // When the device should pull again: the last pull's moment plus the audio it took then. A device
  // that asks for long buffers is not silent while it plays one.
  std::atomic<TimeSource::duration::rep> pullDue_{0};
  std::atomic<bool> outputFailed_{false};
  // The callback's own: when the audio it handed over so far will have been played, on the engine's
  // clock; cleared (0) whenever the device starts pulling anew, since a new stream has played nothing yet.
  std::atomic<TimeSource::duration::rep> playedOut_{0};
  std::atomic<std::uint64_t> latePulls_{0};
  std::atomic<bool> pulledSinceOpen_{false};
  std::atomic<bool> gapPending_{false};  // the stream was opened again under what plays

  std::mutex watchMutex_;  // only for the watch's sleep; taken after mutex_, never before it
  std::condition_variable_any watchWake_;
  bool kicked_ = false;

  // Last, so their threads end before anything they reach is destroyed.
  Feeder feeder_;
  EndNotifier notifier_;
  std::jthread watch_;

  Stream* Find(StreamHandle handle) {
    const auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : &it->second;
  }

  StreamHandle NextHandle() {
    // Counts on through 2^32 before a number comes back, skipping 0 and any still open.
    do ++lastHandle_;
    while (lastHandle_ == 0 || streams_.count(lastHandle_));
    return lastHandle_;
  }

  void Publish() {
    auto mix = std::make_unique<Mix>();
    mix->generation = current_->generation + 1;
    for (auto& [handle, stream] : streams_) {
      if (!stream.voice) continue;
      mix->voices.push_back(stream.voice.get());
      mix->owned.push_back(stream.voice);
    }
    retired_.push_back(std::move(current_));
    current_ = std::move(mix);
    mix_.store(current_.get(), std::memory_order_release);
    lastActive_ = clock_.Now();
    Reclaim();
  }

  void Reclaim() {
    if (!output_ || !output_->IsRunning()) {
      retired_.clear();
      return;
    }
    // The callback that reported a generation loaded its list after every older one was replaced, and
    // callbacks never overlap, so no callback still reads a list older than that.
    const std::uint64_t rendered = renderedGeneration_.load(std::memory_order_acquire);
    std::erase_if(retired_,
                  [rendered](const std::unique_ptr<Mix>& mix) { return mix->generation < rendered; });
  }

  void Silence(Stream& stream) {
    if (!stream.voice) return;
    stream.voice->silenced.store(true, std::memory_order_release);
    stream.source->Stop();
    stream.voice.reset();
  }

  void CloseOutputLocked() {
    wanted_ = false;
    openPending_ = false;
    wakePending_ = false;
    for (auto& [handle, stream] : streams_) Silence(stream);
    if (output_) output_->Close();
    Publish();
  }

  void Kick() {
    {
      std::lock_guard lock(watchMutex_);
      kicked_ = true;
    }
    watchWake_.notify_one();
  }

  // The device starts pulling anew.
  void MarkRendered() {
    pullDue_.store(clock_.Now().time_since_epoch().count(), std::memory_order_relaxed);
    playedOut_.store(0, std::memory_order_relaxed);
    pulledSinceOpen_.store(false, std::memory_order_relaxed);
  }

  // `fallBack`: a device that cannot be had leaves the system's default playing.
  bool OpenLocked(bool fallBack = true) {
    openPending_ = false;
    if (!output_) return false;
    if (output_->IsOpen()) return true;
    wanted_ = true;
    outputFailed_.store(false);
    // Before the first pull: Open may wait for it.
    MarkRendered();
    const auto open = [this](const std::string& device) {
      return output_->Open(
          kOutputRate, device,
          [this](float* out, int frames, double untilHeard, bool gapBefore) {
            Render(out, frames, untilHeard, gapBefore);
          },
          [this] {
            outputFailed_.store(true);
            Kick();
          });
    };
    bool opened = open(device_);
    if (!opened && fallBack && !device_.empty()) {
      opened = open(std::string());
      if (opened && toldMissing_.insert(device_).second && deviceMissing_)
        deviceMissing_(QString::fromStdString(device_));
    }
    if (!opened) {
      // Once, not at every play that tries again: the user needs to know, not to be told each time.
      if (!reportedNoOutput_) qWarning("Sonabrik: no sound output could be opened; nothing will play.");
      reportedNoOutput_ = true;
      return false;
    }
    reportedNoOutput_ = false;
    MarkRendered();
    lastActive_ = clock_.Now();
    Kick();
    return true;
  }

  // Running, resumed or opened again as needed, unless the owner closed the output. True when running.
  bool RunOutputLocked() {
    if (openPending_) OpenLocked();
    if (!output_ || !wanted_) return false;
    if (!output_->IsOpen()) return OpenLocked();
    if (output_->IsRunning()) return true;
    lastActive_ = clock_.Now();
    MarkRendered();
    if (output_->Resume()) {
      MarkRendered();
      Kick();
      return true;
    }
    output_->Close();
    return OpenLocked();
  }

  // The output stopped pulling: whatever plays will never be heard to its end, so it ends now, failed.
  void FailOutputLocked() {
    std::vector<std::pair<StreamHandle, EndOfStreamProc>> cut;
    for (auto& [handle, stream] : streams_) {
      if (!stream.voice) continue;
      Silence(stream);
      cut.emplace_back(handle, stream.proc);
    }
    output_->Close();
    outputFailed_.store(false);
    Publish();
    for (const auto& [handle, proc] : cut)
      if (proc) proc(handle, StreamEnd::Failed);
  }

  // What the watch does at each look; true while the output runs and needs looking at again.
  bool LookAtOutputLocked() {
    if (openPending_) OpenLocked();
    if (std::exchange(wakePending_, false)) RunOutputLocked();
    if (!output_ || !output_->IsRunning()) return false;
    const TimeSource::time_point now = clock_.Now();
    const TimeSource::time_point due{TimeSource::duration(pullDue_.load(std::memory_order_relaxed))};
    if (outputFailed_.load() || now - due > kStalledOutputLimit) {
      // A stream that PortAudio ended, or that stopped taking sound for good, while its device is still
      // there (on a server set for a low latency, an underrun it could not get over) is opened again
      // there: what plays goes on, its gap told. An output that cannot be opened again on the same
      // device, or gave up again before it ever pulled, is dead.
      output_->Close();
      if (pulledSinceOpen_.load() && OpenLocked(false)) {
        gapPending_.store(true, std::memory_order_relaxed);
        return true;
      }
      FailOutputLocked();
      return false;
    }
    if (current_->voices.empty() && now - lastActive_ >= kIdlePause) {
      output_->Pause();
      return false;
    }
    return true;
  }

  // The engine's watch over its output: opens it in the background, wakes it, pauses it when idle and
  // notices when it died. Sleeps while the output is paused or closed.
  void Watch(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      bool running;
      {
        std::lock_guard lock(mutex_);
        running = LookAtOutputLocked();
      }
      std::unique_lock lock(watchMutex_);
      const auto kicked = [this] { return kicked_; };
      if (running)
        watchWake_.wait_for(lock, stop, kWatchPeriod, kicked);
      else
        watchWake_.wait(lock, stop, kicked);
      kicked_ = false;
    }
  }

  // The output callback: copies and mixes only. Never locks, blocks or allocates.
  void Render(float* out, int frames, double secondsUntilHeard, bool gapBefore) {
    // The end is timed from this moment on the steady clock, as the device's delay is; when the device
    // should pull again is the watch's to judge, on the engine's clock.
    const auto stamp = std::chrono::steady_clock::now();
    const TimeSource::time_point now = clock_.Now();
    const auto seconds = [](double s) {
      return std::chrono::duration_cast<TimeSource::duration>(std::chrono::duration<double>(s));
    };
    const double length = static_cast<double>(frames) / kOutputRate;
    pullDue_.store((now + seconds(length)).time_since_epoch().count(), std::memory_order_relaxed);
    // A pull that comes after what the device had was played out leaves it silent meanwhile.
    const TimeSource::time_point playedOut{TimeSource::duration(playedOut_.load(std::memory_order_relaxed))};
    const bool reopened = gapPending_.exchange(false, std::memory_order_relaxed);
    const bool dropout = gapBefore || reopened ||
                         (playedOut.time_since_epoch().count() != 0 && now > playedOut + kDropoutTolerance);
    pulledSinceOpen_.store(true, std::memory_order_relaxed);
    if (dropout) latePulls_.fetch_add(1, std::memory_order_relaxed);
    playedOut_.store((now + seconds(secondsUntilHeard + length)).time_since_epoch().count(),
                     std::memory_order_relaxed);
    const std::size_t count = static_cast<std::size_t>(frames);
    std::fill(out, out + 2 * count, 0.0f);
    const Mix* mix = mix_.load(std::memory_order_acquire);
    const float volume = volume_.load(std::memory_order_relaxed);
    for (Voice* voice : mix->voices) {
      if (voice->ended || voice->silenced.load(std::memory_order_acquire)) continue;
      // Only a voice already heard has a gap inside it; one not yet begun only begins later.
      if (dropout && voice->begun) voice->gapped = true;
      // Read before the ring: when the last frame was in before this, the ring holds the whole rest.
      const bool decoded = voice->decoded.load(std::memory_order_acquire);
      const std::size_t got =
          voice->ring.Consume(count, [out, volume](const StereoFrame* in, std::size_t n, std::size_t at) {
            float* o = out + 2 * at;
            for (std::size_t i = 0; i < n; ++i) {
              o[2 * i] += in[i].left * volume;
              o[2 * i + 1] += in[i].right * volume;
            }
          });
      if (got > 0) voice->begun = true;
      // A clip that fills the buffer to its last frame ends with it, not a buffer later.
      if (got == count && !(decoded && voice->ring.IsEmpty())) continue;
      if (!decoded) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        // The decoder fell behind: silence goes out in the middle of what was heard.
        if (voice->begun) voice->gapped = true;
        continue;
      }
      // The voice's last sample leaves the device `got` frames into this buffer. Should the queue be
      // full, the next callback tries again (late by a buffer rather than never).
      const double delay = secondsUntilHeard + static_cast<double>(got) / kOutputRate;
      voice->ended = notifier_.Post({voice->stream, voice->play, stamp, delay, voice->gapped});
    }
    renderedGeneration_.store(mix->generation, std::memory_order_release);
  }

  // On the notifier's thread, once a play's last sample has been heard.
  void Fire(const EndEvent& event) {
    std::lock_guard lock(mutex_);
    Stream* stream = Find(event.stream);
    if (!stream || !stream->voice || stream->voice->play != event.play) return;
    stream->source->Stop();
    stream->voice.reset();
    Publish();
    // A copy: the procedure may replace itself or free its stream.
    if (const EndOfStreamProc proc = stream->proc)
      proc(event.stream, event.gapped ? StreamEnd::PlayedWithDropout : StreamEnd::Played);
  }
};

AudioEngine::AudioEngine(std::unique_ptr<AudioOutput> output, const TimeSource& clock)
    : impl_(std::make_unique<Impl>(std::move(output), clock)) {}

AudioEngine::~AudioEngine() = default;

bool AudioEngine::OpenOutput() {
  std::lock_guard lock(impl_->mutex_);
  return impl_->OpenLocked();
}

void AudioEngine::OpenOutputInBackground() {
  std::lock_guard lock(impl_->mutex_);
  if (!impl_->output_ || impl_->output_->IsOpen()) return;
  impl_->wanted_ = true;
  impl_->openPending_ = true;
  impl_->Kick();
}

void AudioEngine::CloseOutput() {
  std::lock_guard lock(impl_->mutex_);
  impl_->CloseOutputLocked();
}

bool AudioEngine::IsOutputOpen() const {
  std::lock_guard lock(impl_->mutex_);
  if (impl_->openPending_) impl_->OpenLocked();
  return impl_->output_ && impl_->output_->IsOpen();
}

void AudioEngine::WakeOutput() {
  std::lock_guard lock(impl_->mutex_);
  if (!impl_->wanted_) return;
  impl_->wakePending_ = true;
  impl_->lastActive_ = impl_->clock_.Now();
  impl_->Kick();
}

void AudioEngine::SetOutputDevice(const QString& device) {
  std::lock_guard lock(impl_->mutex_);
  const std::string name = device.toStdString();
  if (name == impl_->device_) return;
  impl_->device_ = name;
  if (!impl_->output_ || !impl_->output_->IsOpen()) return;
  // What plays waits in the mix meanwhile, and goes on where it was.
  impl_->output_->Close();
  impl_->openPending_ = true;
  impl_->Kick();
}

QString AudioEngine::OutputDevice() const {
  std::lock_guard lock(impl_->mutex_);
  return QString::fromStdString(impl_->device_);
}

QStringList AudioEngine::OutputDevices() const {
  std::lock_guard lock(impl_->mutex_);
  QStringList names;
  if (impl_->output_)
    for (const std::string& name : impl_->output_->DeviceNames()) names << QString::fromStdString(name);
  return names;
}

void AudioEngine::SetDeviceMissing(DeviceMissingProc proc) {
  std::lock_guard lock(impl_->mutex_);
  impl_->deviceMissing_ = std::move(proc);
}

void AudioEngine::SetMasterVolume(float volume) {
  impl_->volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

float AudioEngine::MasterVolume() const {
  return impl_->volume_.load(std::memory_order_relaxed);
}

StreamHandle AudioEngine::OpenFileStream(const QString& path) {
  // Opened without the lock, so no end-of-stream waits for the file system.
  auto file = FileStream::Open(path, kOutputRate);
  if (!file) return 0;
  Stream stream;
  stream.path = path;
  stream.channels = file->Channels();
  stream.rate = file->SampleRate();
  stream.source = std::make_shared<Source>(std::move(file));
  std::lock_guard lock(impl_->mutex_);
  const StreamHandle handle = impl_->NextHandle();
  impl_->streams_.emplace(handle, std::move(stream));
  return handle;
}

std::uint64_t AudioEngine::LengthBytes(StreamHandle stream) const {
  std::unique_lock lock(impl_->mutex_);
  Stream* s = impl_->Find(stream);
  if (!s) return 0;
  if (s->frames < 0) {
    // Measured on a decoder of its own, never the one that plays, and without the lock: measuring may
    // read the whole file.
    const QString path = s->path;
    const int channels = s->channels;
    const int rate = s->rate;
    lock.unlock();
    const std::int64_t frames = MeasureFrames(path, channels, rate);
    lock.lock();
    s = impl_->Find(stream);
    if (!s) return 0;
    s->frames = frames;
  }
  return static_cast<std::uint64_t>(s->frames) * static_cast<std::uint64_t>(s->channels) * 4;
}

double AudioEngine::BytesToSeconds(StreamHandle stream, std::uint64_t bytes) const {
  std::lock_guard lock(impl_->mutex_);
  const Stream* s = impl_->Find(stream);
  if (!s) return -1.0;
  return static_cast<double>(bytes) / (static_cast<double>(s->channels) * 4.0 * s->rate);
}

void AudioEngine::Play(StreamHandle stream) {
  std::lock_guard lock(impl_->mutex_);
  Stream* s = impl_->Find(stream);
  if (!s || !impl_->RunOutputLocked()) return;
  impl_->Silence(*s);
  if (++impl_->lastPlay_ == 0) ++impl_->lastPlay_;
  s->voice = std::make_shared<Voice>(stream, impl_->lastPlay_, kRingFrames);
  s->source->Start(s->voice, kPrefillFrames);
  impl_->feeder_.Add(s->source);
  impl_->Publish();
}

void AudioEngine::Stop(StreamHandle stream) {
  std::lock_guard lock(impl_->mutex_);
  Stream* s = impl_->Find(stream);
  if (!s || !s->voice) return;
  impl_->Silence(*s);
  impl_->Publish();
}

void AudioEngine::Free(StreamHandle stream) {
  std::lock_guard lock(impl_->mutex_);
  Stream* s = impl_->Find(stream);
  if (!s) return;
  const bool wasPlaying = s->voice != nullptr;
  impl_->Silence(*s);
  impl_->streams_.erase(stream);
  if (wasPlaying) impl_->Publish();
}

bool AudioEngine::IsPlaying(StreamHandle stream) const {
  std::lock_guard lock(impl_->mutex_);
  const Stream* s = impl_->Find(stream);
  return s && s->voice;
}

bool AudioEngine::Exists(StreamHandle stream) const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->Find(stream) != nullptr;
}

void AudioEngine::SetEndOfStream(StreamHandle stream, EndOfStreamProc proc) {
  std::lock_guard lock(impl_->mutex_);
  if (Stream* s = impl_->Find(stream)) s->proc = std::move(proc);
}

void AudioEngine::SetEndOfStream(StreamHandle stream, std::function<void(StreamHandle stream)> proc) {
  EndOfStreamProc both;
  if (proc) both = [proc = std::move(proc)](StreamHandle s, StreamEnd) { proc(s); };
  SetEndOfStream(stream, std::move(both));
}

std::uint64_t AudioEngine::UnderrunCount() const {
  return impl_->underruns_.load(std::memory_order_relaxed);
}

std::uint64_t AudioEngine::LatePullCount() const {
  return impl_->latePulls_.load(std::memory_order_relaxed);
}

std::uint64_t AudioEngine::OutputDropoutCount() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->output_ ? impl_->output_->DropoutCount() : 0;
}

}  // namespace sonabrik
