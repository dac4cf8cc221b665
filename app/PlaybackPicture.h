#pragma once

#include "audio/PlaybackCheck.h"

#include <QString>
#include <QWidget>

namespace sonabrik {

// The figures of a comparison in two lines: the verdict, score, lag and levels, then what was clipped,
// lost and kept.
QString PlaybackCaption(const PlaybackComparison& comparison);

// A row's clip above what the chip played back, moment under moment at the chip's rate, with the clipped
// stretches (red) and the gaps (amber) marked across both, a time axis in seconds and the figures below.
class PlaybackPicture : public QWidget {
 public:
  explicit PlaybackPicture(QWidget* parent = nullptr);

  void SetComparison(PlaybackComparison comparison);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlaybackComparison comparison_;
};

}  // namespace sonabrik
