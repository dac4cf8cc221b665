#pragma once

#include "audio/AudioOutput.h"

#include <mutex>
#include <thread>
#include <vector>

// An output whose buffers the test asks for: the engine's rules on timing (the end of a clip, an
// underrun, a stop, a dead device) become steps the test takes in order.
class FakeAudioOutput final : public sonabrik::AudioOutput {
 public:
  bool Open(int, RenderFn render, FailFn failed) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    openedOn_ = std::this_thread::get_id();
    if (refuseOpen_) return false;
    render_ = std::move(render);
    failed_ = std::move(failed);
    open_ = running_ = true;
    return true;
  }
  // Waits for a render under way, as a real device joins its thread.
  void Close() override {
    std::lock_guard lock(mutex_);
    open_ = running_ = false;
    render_ = nullptr;
    failed_ = nullptr;
  }
  void Pause() override {
    std::lock_guard lock(mutex_);
    running_ = false;
    ++pauses_;
  }
  bool Resume() override {
    std::lock_guard lock(mutex_);
    running_ = open_;
    return running_;
  }
  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  bool IsRunning() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

  // One buffer of `frames` stereo frames, as the device would pull it; empty while not running.
  std::vector<float> Render(int frames, double secondsUntilHeard = 0.0) {
    std::lock_guard lock(mutex_);
    if (!running_) return {};
    std::vector<float> buffer(2 * static_cast<std::size_t>(frames), -9.0f);
    render_(buffer.data(), frames, secondsUntilHeard);
    return buffer;
  }
  // The device gives up on its own, as a stream does when its server goes away.
  void Fail() {
    FailFn failed;
    {
      std::lock_guard lock(mutex_);
      failed = failed_;
    }
    if (failed) failed();
  }
  void RefuseOpen(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseOpen_ = refuse;
  }
  int Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  std::thread::id OpenedOn() const {
    std::lock_guard lock(mutex_);
    return openedOn_;
  }

 private:
  mutable std::mutex mutex_;
  RenderFn render_;
  FailFn failed_;
  bool open_ = false;
  bool running_ = false;
  bool refuseOpen_ = false;
  int opens_ = 0;
  int pauses_ = 0;
  std::thread::id openedOn_;
};
