// The terminal download's clip player: a stream of the engine for each clip, its end brought to this thread.
#include "app/terminal/EnginePlayer.h"

#include "app/ClipEnds.h"

namespace sonabrik {

bool EnginePlayer::PlayClip(const QString& file) {
  StopClip();
  stream_ = audio_.OpenFileStream(file);
  if (stream_ == 0) return false;
  audio_.SetEndOfStream(stream_, [this](StreamHandle stream, StreamEnd end) {
    QMetaObject::invokeMethod(
        this,
        [this, stream, end] {
          if (stream == stream_ && audio_.Exists(stream)) ended_(ClipEndOf(end));
        },
        Qt::QueuedConnection);
  });
  audio_.Play(stream_);
  if (!audio_.IsPlaying(stream_)) {
    StopClip();
    return false;
  }
  started_(file);
  return true;
}

void EnginePlayer::StopClip() {
  audio_.Stop(stream_);
  audio_.Free(stream_);
  stream_ = 0;
}

}  // namespace sonabrik
