#include "audio/PortAudioInput.h"

#include "audio/PortAudioLibrary.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>

namespace sonabrik {
namespace {

double Seconds(AudioInput::Clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

AudioInput::Clock::time_point AtSeconds(double seconds) {
  return AudioInput::Clock::time_point(
      std::chrono::duration_cast<AudioInput::Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

std::unique_ptr<AudioInput> CreateDefaultAudioInput() {
  return std::make_unique<PortAudioInput>();
}

PortAudioInput::PortAudioInput(std::chrono::seconds history) : history_(history) {
  QuietAudioLibraries();
}

PortAudioInput::~PortAudioInput() {
  Close();
}

std::vector<std::string> PortAudioInput::DeviceNames() {
  std::lock_guard pa(PortAudioLock());
  // PortAudio's list is the sound system as it was at initialisation: taken afresh unless a stream runs.
  const bool initialised = stream_ || Pa_Initialize() == paNoError;
  std::vector<std::string> names;
  for (PaDeviceIndex i = 0; initialised && i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxInputChannels >= 1) names.emplace_back(info->name);
  }
  if (initialised && !stream_) Pa_Terminate();
  return names;
}

bool PortAudioInput::Open(int sampleRate, const std::string& device, FailFn failed) {
  if (stream_) return false;
  std::lock_guard pa(PortAudioLock());
  // Initialised on each opening, so that a device that came since (a sound server started after us) is
  // found.
  if (Pa_Initialize() != paNoError) return false;
  PaDeviceIndex index = device.empty() ? Pa_GetDefaultInputDevice() : paNoDevice;
  for (PaDeviceIndex i = 0; index == paNoDevice && i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxInputChannels >= 1 && device == info->name) index = i;
  }
  const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
  if (!info || info->maxInputChannels < 1) {
    Pa_Terminate();
    return false;
  }
  PaStreamParameters params{};
  params.device = index;
  // Two channels where there are: a sound card may refuse mono, and a line input may carry the sound on
  // either side.
  params.channelCount = std::min(2, info->maxInputChannels);
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowInputLatency;
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, &params, nullptr, sampleRate, kFramesPerBuffer, paNoFlag,
                    &PortAudioInput::Callback, this) != paNoError) {
    Pa_Terminate();
    return false;
  }
  // The stream has not started: its callback reads none of this yet.
  channels_ = params.channelCount;
  rate_ = sampleRate;
  {
    std::lock_guard lock(mutex_);
    samples_.clear();
    firstFrame_ = nextFrame_ = 0;
    stamps_.clear();
    run_ = 0;
    losses_.clear();
  }
  ring_ = std::make_unique<SpscRing<Block>>(
      static_cast<std::size_t>(std::ceil(kRingSeconds * rate_ / kFramesPerBuffer)));
  overflows_.store(0);
  lost_ = false;
  stopping_.store(false);
  failed_ = std::move(failed);
  const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
  streamLatency_ = streamInfo ? streamInfo->inputLatency : 0.0;
  Pa_SetStreamFinishedCallback(stream, &PortAudioInput::Finished);
  keeper_ = std::jthread([this](std::stop_token stop) { Keep(stop); });
  if (Pa_StartStream(stream) != paNoError) {
    stopping_.store(true);
    Pa_CloseStream(stream);
    keeper_ = {};  // asks it to stop, and joins it
    failed_ = nullptr;
    Pa_Terminate();
    return false;
  }
  stream_ = stream;
  return true;
}

void PortAudioInput::Close() {
  if (!stream_) return;
  stopping_.store(true);
  {
    std::lock_guard pa(PortAudioLock());
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    Pa_Terminate();
  }
  stream_ = nullptr;
  keeper_ = {};  // keeps what is still in the ring first
  failed_ = nullptr;
}

void PortAudioInput::Finished(void* user) {
  auto* self = static_cast<PortAudioInput*>(user);
  // PortAudio also says this after our own stop; only a stream that ended by itself has failed.
  if (self->stopping_.exchange(true)) return;
  if (self->failed_) self->failed_();
}

int PortAudioInput::Callback(const void* input, void*, unsigned long frames,
                             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
  auto* self = static_cast<PortAudioInput*>(user);
  const double now = Seconds(Clock::now());
  if (!input) {
    // Nothing came: what follows is placed by its own stamp.
    if (!self->lost_) self->overflows_.fetch_add(1, std::memory_order_relaxed);
    self->lost_ = true;
    return paContinue;
  }
  // Both times are on PortAudio's stream clock; only their difference is ours to use.
  double sinceHeard = time->currentTime - time->inputBufferAdcTime;
  if (time->inputBufferAdcTime <= 0.0 || !(sinceHeard >= 0.0)) sinceHeard = self->streamLatency_;
  bool lost = self->lost_;
  if (flags & paInputOverflow) {
    self->overflows_.fetch_add(1, std::memory_order_relaxed);
    lost = true;
  }
  const auto* in = static_cast<const float*>(input);
  for (unsigned long done = 0; done < frames;) {
    Block block{};
    block.frames = static_cast<std::uint32_t>(std::min<unsigned long>(frames - done, kFramesPerBuffer));
    block.heard = now - sinceHeard + static_cast<double>(done) / self->rate_;
    block.lostBefore = lost;
    if (self->channels_ == 1) {
      std::copy(in + done, in + done + block.frames, block.samples);
    } else {
      const float* pair = in + 2 * done;
      for (std::uint32_t i = 0; i < block.frames; ++i)
        block.samples[i] = 0.5f * (pair[2 * i] + pair[2 * i + 1]);
    }
    done += block.frames;
    if (self->ring_->Push(block)) {
      lost = false;
    } else if (!lost) {
      self->overflows_.fetch_add(1, std::memory_order_relaxed);
      lost = true;
    }
  }
  self->lost_ = lost;
  return paContinue;
}

void PortAudioInput::Keep(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    Drain();
    wake.wait_for(lock, stop, kKeepPeriod, [] { return false; });
  }
  Drain();
}

void PortAudioInput::Drain() {
  ring_->Consume(ring_->Capacity(), [this](const Block* blocks, std::size_t count, std::size_t) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) Append(blocks[i]);
  });
}

void PortAudioInput::Append(const Block& block) {
  const auto historyFrames = static_cast<std::int64_t>(static_cast<double>(history_.count()) * rate_);
  if (block.lostBefore && !stamps_.empty()) {
    // The lost frames become silence as long as the block's own stamp says they took, so that what
    // follows keeps its time, and the count starts afresh from there.
    const double missing = (block.heard - TimeOf(nextFrame_)) * rate_;
    const auto gap = std::clamp<std::int64_t>(std::llround(missing), 0, historyFrames);
    losses_.emplace_back(nextFrame_, nextFrame_ + std::max<std::int64_t>(gap, 1));
    samples_.insert(samples_.end(), static_cast<std::size_t>(gap), 0.0f);
    nextFrame_ += gap;
    ++run_;
  }
  stamps_.push_back({nextFrame_, block.heard - static_cast<double>(nextFrame_) / rate_, run_});
  samples_.insert(samples_.end(), block.samples, block.samples + block.frames);
  nextFrame_ += block.frames;

  // Forgotten a second at a time, which costs the deque less than a block at a time.
  if (nextFrame_ - firstFrame_ < historyFrames + static_cast<std::int64_t>(rate_)) return;
  const std::int64_t drop = nextFrame_ - firstFrame_ - historyFrames;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
  firstFrame_ += drop;
  // The stamps just before the history still place its first frames.
  const auto window = static_cast<std::int64_t>(2 * kPlacementWindow * rate_);
  while (stamps_.size() > 1 && stamps_[1].frame < firstFrame_ - window) stamps_.pop_front();
  while (!losses_.empty() && losses_.front().second <= firstFrame_) losses_.pop_front();
}

double PortAudioInput::ZeroNear(std::int64_t frame) const {
  const auto byFrame = [](const Stamp& stamp, std::int64_t f) { return stamp.frame < f; };
  const auto byRun = [](const Stamp& stamp, std::int64_t run) { return stamp.run < run; };
  // The run the frame falls in: the last one begun at or before it.
  auto at = std::upper_bound(stamps_.begin(), stamps_.end(), frame,
                             [](std::int64_t f, const Stamp& stamp) { return f < stamp.frame; });
  if (at != stamps_.begin()) --at;
  const auto runBegin = std::lower_bound(stamps_.begin(), stamps_.end(), at->run, byRun);
  const auto runEnd = std::lower_bound(runBegin, stamps_.end(), at->run + 1, byRun);
  // A window of the same width at either end of the run, so that its first and last frames are placed by
  // as many buffers as the rest.
  const auto half = static_cast<std::int64_t>(kPlacementWindow * rate_);
  const std::int64_t from = std::max(runBegin->frame, std::min(frame - half, (runEnd - 1)->frame - 2 * half));
  std::vector<double> zeros;
  for (auto s = std::lower_bound(runBegin, runEnd, from, byFrame); s != runEnd && s->frame <= from + 2 * half;
       ++s)
    zeros.push_back(s->zero);
  if (zeros.empty()) return at->zero;
  const auto middle = zeros.begin() + static_cast<std::ptrdiff_t>(zeros.size() / 2);
  std::nth_element(zeros.begin(), middle, zeros.end());
  return *middle;
}

std::int64_t PortAudioInput::FrameAt(double time) const {
  // The placement moves by milliseconds at most within a run, so twice round is enough.
  double zero = stamps_.back().zero;
  for (int i = 0; i < 2; ++i) zero = ZeroNear(std::llround((time - zero) * rate_));
  return static_cast<std::int64_t>(std::ceil((time - zero) * rate_ - 1e-6));
}

AudioInput::Clock::time_point PortAudioInput::HeardUntil() const {
  std::lock_guard lock(mutex_);
  return stamps_.empty() ? Clock::time_point{} : AtSeconds(TimeOf(nextFrame_));
}

HeardStretch PortAudioInput::Heard(Clock::time_point from, Clock::time_point until) const {
  HeardStretch stretch;
  stretch.start = from;
  stretch.sampleRate = static_cast<int>(rate_);
  if (until <= from) return stretch;
  std::lock_guard lock(mutex_);
  if (stamps_.empty()) {
    stretch.samples.assign(static_cast<std::size_t>(std::llround((Seconds(until) - Seconds(from)) * rate_)),
                           0.0f);
    stretch.hole = true;
    return stretch;
  }
  const std::int64_t first = FrameAt(Seconds(from));
  const std::int64_t end = std::max(first, FrameAt(Seconds(until)));
  stretch.start = AtSeconds(TimeOf(first));
  stretch.samples.assign(static_cast<std::size_t>(end - first), 0.0f);
  const std::int64_t heldFirst = std::max(first, firstFrame_);
  const std::int64_t heldEnd = std::min(end, nextFrame_);
  if (heldFirst < heldEnd)
    std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(heldFirst - firstFrame_),
              samples_.begin() + static_cast<std::ptrdiff_t>(heldEnd - firstFrame_),
              stretch.samples.begin() + static_cast<std::ptrdiff_t>(heldFirst - first));
  stretch.hole = heldFirst != first || heldEnd != end ||
                 std::any_of(losses_.begin(), losses_.end(),
                             [&](const auto& loss) { return loss.first < end && loss.second > first; });
  return stretch;
}

}  // namespace sonabrik
