#include "app/PlaybackPicture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sonabrik {
namespace {

const QColor kLaneColor(255, 255, 255);
const QColor kFrameColor(128, 128, 128);
const QColor kClipWave(30, 60, 160);
const QColor kPlayedWave(20, 120, 60);
// Light enough that the waveform drawn over a band stays readable.
const QColor kClippedBand(255, 170, 170);
const QColor kGapBand(255, 215, 120);

constexpr int kLabelWidth = 56;
constexpr int kMargin = 8;
constexpr int kLaneSpacing = 6;
constexpr int kTickLength = 4;
// Axis labels at least this far apart.
constexpr int kMinTickSpacing = 60;

QString Number(double value, int decimals) {
  return QString::number(value, 'f', decimals);
}

// The clip's and the playback's lanes and the axis below them, in the widget's pixels.
struct Layout {
  QRect clipLane;
  QRect playedLane;
  int axisY = 0;
  QRect caption;
};

Layout Arrange(const QRect& area, const QFontMetrics& metrics) {
  Layout layout;
  const int captionHeight = 2 * metrics.lineSpacing();
  const int axisHeight = kTickLength + metrics.height() + kMargin / 2;
  const int left = area.left() + kLabelWidth, right = area.right() - kMargin;
  const int top = area.top() + kMargin;
  const int lanesBottom = area.bottom() - kMargin - captionHeight - axisHeight;
  const int laneHeight = std::max(8, (lanesBottom - top - kLaneSpacing) / 2);
  layout.clipLane = QRect(QPoint(left, top), QSize(right - left + 1, laneHeight));
  layout.playedLane = layout.clipLane.translated(0, laneHeight + kLaneSpacing);
  layout.axisY = layout.playedLane.bottom() + 1;
  layout.caption =
      QRect(area.left() + kMargin, layout.axisY + axisHeight, area.width() - 2 * kMargin, captionHeight);
  return layout;
}

// Sample index to the lane's x, and back: the lane's width spans the clip's length.
double XOf(const QRect& lane, double sample, std::size_t samples) {
  return lane.left() + sample * lane.width() / double(std::max<std::size_t>(1, samples));
}

void PaintBands(QPainter& painter, const Layout& layout, const std::vector<SampleStretch>& stretches,
                std::size_t samples, const QColor& color) {
  for (const SampleStretch& stretch : stretches) {
    const int from = int(std::floor(XOf(layout.clipLane, double(stretch.first), samples)));
    const int to = int(std::ceil(XOf(layout.clipLane, double(stretch.first + stretch.count), samples)));
    const int width = std::max(1, to - from);
    for (const QRect& lane : {layout.clipLane, layout.playedLane})
      painter.fillRect(QRect(from, lane.top(), width, lane.height()), color);
  }
}

// Each pixel column shows the span of the samples it covers, scaled to the signal's own peak: the shape
// is what is compared; the levels are in the caption.
void PaintWave(QPainter& painter, const QRect& lane, const std::vector<float>& samples, const QColor& color) {
  painter.setPen(kFrameColor.lighter(140));
  const int middle = lane.center().y();
  painter.drawLine(lane.left(), middle, lane.right(), middle);
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::abs(s));
  if (samples.empty() || peak <= 0) return;
  const double scale = 0.45 * lane.height() / peak;
  painter.setPen(color);
  for (int x = 0; x < lane.width(); ++x) {
    const auto first = std::size_t(double(x) * double(samples.size()) / lane.width());
    const auto end = std::max(first + 1, std::size_t(double(x + 1) * double(samples.size()) / lane.width()));
    const auto [low, high] =
        std::minmax_element(samples.begin() + std::ptrdiff_t(first),
                            samples.begin() + std::ptrdiff_t(std::min(end, samples.size())));
    painter.drawLine(lane.left() + x, int(std::lround(middle - *high * scale)), lane.left() + x,
                     int(std::lround(middle - *low * scale)));
  }
}

// Ticks at a round step that leaves room for their labels.
void PaintAxis(QPainter& painter, const Layout& layout, double seconds) {
  const QRect& lane = layout.playedLane;
  painter.setPen(Qt::black);
  painter.drawLine(lane.left(), layout.axisY, lane.right(), layout.axisY);
  if (seconds <= 0) return;
  static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};
  double step = steps[std::size(steps) - 1];
  for (const double candidate : steps) {
    if (candidate * lane.width() / seconds >= kMinTickSpacing) {
      step = candidate;
      break;
    }
  }
  const int decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  const QFontMetrics metrics = painter.fontMetrics();
  for (int i = 0; i * step <= seconds + 1e-9; ++i) {
    const int x = int(std::lround(lane.left() + i * step * lane.width() / seconds));
    painter.drawLine(x, layout.axisY, x, layout.axisY + kTickLength);
    const QString label = Number(i * step, decimals) + (i == 0 ? QStringLiteral(" s") : QString());
    const int width = metrics.horizontalAdvance(label);
    const int left = std::clamp(x - (i == 0 ? 0 : width / 2), lane.left(), lane.right() - width);
    painter.drawText(left, layout.axisY + kTickLength + metrics.ascent(), label);
  }
}

void PaintPlayback(QPainter& painter, const QRect& area, const PlaybackComparison& comparison) {
  const Layout layout = Arrange(area, painter.fontMetrics());
  const std::size_t samples = comparison.clip.size();
  for (const QRect& lane : {layout.clipLane, layout.playedLane}) painter.fillRect(lane, kLaneColor);
  PaintBands(painter, layout, comparison.gaps, samples, kGapBand);
  PaintBands(painter, layout, comparison.clipped, samples, kClippedBand);
  PaintWave(painter, layout.clipLane, comparison.clip, kClipWave);
  PaintWave(painter, layout.playedLane, comparison.played, kPlayedWave);

  painter.setPen(kFrameColor);
  for (const QRect& lane : {layout.clipLane, layout.playedLane})
    painter.drawRect(lane.adjusted(0, 0, -1, -1));
  painter.setPen(Qt::black);
  const QRect clipLabel(area.left() + kMargin, layout.clipLane.top(), kLabelWidth - kMargin,
                        layout.clipLane.height());
  painter.drawText(clipLabel, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Clip"));
  painter.drawText(clipLabel.translated(0, layout.playedLane.top() - layout.clipLane.top()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Played"));
  PaintAxis(painter, layout, comparison.rate > 0 ? double(samples) / comparison.rate : 0);
  painter.drawText(layout.caption, Qt::AlignLeft | Qt::AlignTop, PlaybackCaption(comparison));
}

}  // namespace

QString PlaybackCaption(const PlaybackComparison& c) {
  QString verdict = PlaybackVerdictText(c.verdict);
  if (c.verdict == PlaybackVerdict::Ok) verdict += QStringLiteral(" (%1)").arg(Number(c.score, 2));
  QString first = QStringLiteral("%1 · score %2 · lag %3 s · level %4 dB RMS, %5 dB true peak")
                      .arg(verdict, Number(c.score, 2), Number(c.lagSeconds, 3), Number(c.rmsDifferenceDb, 1),
                           Number(c.truePeakDifferenceDb, 1));
  if (!std::isnan(c.loudnessDifferenceLu))
    first += QStringLiteral(", %1 LU").arg(Number(c.loudnessDifferenceLu, 1));
  QString second = QStringLiteral("clipped %1 % (red), crest %2 dB lower · played %3 s of %4 s")
                       .arg(Number(100 * c.clippedShare, 1), Number(c.peakCompressionDb, 1),
                            Number(c.playedSeconds, 2), Number(c.clipSeconds, 2));
  if (!c.gaps.empty())
    second += QStringLiteral(" · gaps (amber) up to %1 s").arg(Number(c.longestGapSeconds, 2));
  return first + QLatin1Char('\n') + second;
}

PlaybackPicture::PlaybackPicture(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
}

void PlaybackPicture::SetComparison(PlaybackComparison comparison) {
  comparison_ = std::move(comparison);
  update();
}

QSize PlaybackPicture::sizeHint() const {
  return {720, 300};
}

void PlaybackPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintPlayback(painter, rect(), comparison_);
}

}  // namespace sonabrik
