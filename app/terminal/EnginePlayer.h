// What the terminal download records from: the files as its rows, and the engine playing each clip.
#pragma once

#include "audio/AudioEngine.h"
#include "device/Download.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace sonabrik {

class FileRows final : public DownloadRows {
 public:
  explicit FileRows(const QStringList& files) : files_(files) {}
  int RowCount() const override { return static_cast<int>(files_.size()); }
  QString FileName(int row) const override {
    return row >= 0 && row < files_.size() ? files_[row] : QString();
  }

 private:
  QStringList files_;
};

// Plays a row's clip on the engine; its end reaches `ended` on this thread, while it is the clip last
// played.
class EnginePlayer final : public QObject, public ClipPlayer {
 public:
  EnginePlayer(AudioEngine& audio, std::function<void(const QString&)> started,
               std::function<void(ClipEnd end)> ended)
      : audio_(audio), started_(std::move(started)), ended_(std::move(ended)) {}
  ~EnginePlayer() override { StopClip(); }

  bool PlayClip(const QString& file) override;
  void StopClip() override;
  void WakeOutput() override { audio_.WakeOutput(); }

 private:
  AudioEngine& audio_;
  std::function<void(const QString&)> started_;
  std::function<void(ClipEnd)> ended_;
  StreamHandle stream_ = 0;
};

}  // namespace sonabrik
