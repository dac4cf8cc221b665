#pragma once

#include "audio/FileStream.h"
#include "audio/Voice.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sonabrik {

// An open file and the voice it currently feeds, shared by the engine's caller and the feeder thread.
class Source {
 public:
  explicit Source(std::unique_ptr<FileStream> file) : file_(std::move(file)) {}

  // Rewinds the file for `voice`, puts its first `frames` into the voice's ring right away and makes it
  // the voice fed from now on (an earlier one is no longer fed).
  void Start(const std::shared_ptr<Voice>& voice, std::size_t frames);
  // Feeds no voice any more.
  void Stop();
  // Tops up the fed voice's ring by up to `frames`. False when there is no voice to feed.
  bool Feed(std::size_t frames);
  bool IsFeeding();

 private:
  void FillLocked(std::size_t frames);

  std::mutex mutex_;
  const std::unique_ptr<FileStream> file_;
  std::shared_ptr<Voice> voice_;
};

// The thread that decodes ahead of every playing voice, so that the output callback only copies.
class Feeder {
 public:
  Feeder();
  ~Feeder();  // joins the thread
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Feeds `source` for as long as it has a voice; wakes the thread.
  void Add(const std::shared_ptr<Source>& source);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool kicked_ = false;
  std::vector<std::shared_ptr<Source>> sources_;
  std::thread thread_;
};

}  // namespace sonabrik
