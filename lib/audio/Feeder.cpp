#include "audio/Feeder.h"

#include <algorithm>
#include <chrono>

namespace sonabrik {
namespace {

// The feeder looks at every ring this often. A ring holds about 0.7 s, so even a feeder held up by a
// busy machine for a good part of a second keeps every voice supplied.
constexpr std::chrono::milliseconds kFeedInterval{10};
// Frames added to one ring per look, each under the source's lock: short enough that Stop and Play never
// wait long for it, and ten times what the output uses up in kFeedInterval.
constexpr std::size_t kFeedFrames = 4096;

}  // namespace

void Source::Start(const std::shared_ptr<Voice>& voice, std::size_t frames) {
  std::lock_guard lock(mutex_);
  voice_ = voice;
  file_->Restart();
  FillLocked(frames);
}

void Source::Stop() {
  std::lock_guard lock(mutex_);
  voice_.reset();
}

bool Source::Feed(std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!voice_) return false;
  FillLocked(frames);
  return true;
}

bool Source::IsFeeding() {
  std::lock_guard lock(mutex_);
  return voice_ != nullptr;
}

void Source::FillLocked(std::size_t frames) {
  if (file_->Fill(voice_->ring, frames)) {
    voice_->decoded.store(true, std::memory_order_release);
    voice_.reset();
  }
}

Feeder::Feeder() : thread_([this] { Run(); }) {}

Feeder::~Feeder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Feeder::Add(const std::shared_ptr<Source>& source) {
  {
    std::lock_guard lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
    kicked_ = true;
  }
  wake_.notify_one();
}

void Feeder::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::vector<std::shared_ptr<Source>> work = sources_;
    lock.unlock();
    for (const auto& source : work) source->Feed(kFeedFrames);
    lock.lock();
    // Asked under the feeder's lock, so a source started meanwhile is either still here or added again.
    std::erase_if(sources_, [](const std::shared_ptr<Source>& source) { return !source->IsFeeding(); });
    const auto woken = [this] { return stopping_ || kicked_; };
    // Nothing to feed: sleep until a Play, rather than look a hundred times a second.
    if (sources_.empty())
      wake_.wait(lock, woken);
    else
      wake_.wait_for(lock, kFeedInterval, woken);
    kicked_ = false;
  }
}

}  // namespace sonabrik
