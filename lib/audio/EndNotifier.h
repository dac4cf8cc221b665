#pragma once

#include "audio/AudioEngine.h"
#include "audio/SpscRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sonabrik {

// Said by the output callback when a voice's data ran out in the buffer it was filling.
struct EndEvent {
  StreamHandle stream = 0;
  std::uint32_t play = 0;
  // Taken at the start of that callback: the delay is counted from the callback's own moment, so the
  // notifier's wake-up latency after the hand-over does not add to the wait.
  std::chrono::steady_clock::time_point stamp;
  double delay = 0.0;   // seconds from `stamp` until the voice's last sample has left the output
  bool gapped = false;  // the output fell silent while the voice played
};

// Turns end events into calls, each at the moment the last sample has been heard, on a thread of its
// own. The output callback posts without locking; the notifier sleeps until the deadline and then runs
// `fire`, which decides whether the play is still current.
class EndNotifier {
 public:
  using FireFn = std::function<void(const EndEvent&)>;

  // Added to each deadline. The prediction from PortAudio's DAC time is within about ±2 ms of the
  // real end (bench/bench_download's ERR, also on a server set for a low latency); notifying a little
  // late costs a few milliseconds of recorded silence, early cuts the clip.
  static constexpr std::chrono::microseconds kMargin{3000};

  explicit EndNotifier(FireFn fire);
  ~EndNotifier();  // drops what is pending; joins the thread
  EndNotifier(const EndNotifier&) = delete;
  EndNotifier& operator=(const EndNotifier&) = delete;

  // From the output callback: never blocks, locks or allocates. False when the queue is full.
  bool Post(const EndEvent& event);

 private:
  void Run();

  const FireFn fire_;
  SpscRing<EndEvent> queue_{64};
  std::atomic<std::uint32_t> posted_{0};
  std::mutex sleepMutex_;  // only for sleeping until a deadline and being woken to quit
  std::condition_variable sleepWake_;
  bool stopping_ = false;  // guarded by sleepMutex_
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace sonabrik
