#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace sonabrik {

// Keeps controls at fixed distances to the edges they are anchored to, as the window is resized. A
// control anchored to both opposite edges grows with the window; to one edge, it moves with that edge.
class Anchors {
 public:
  explicit Anchors(QSize designClient) : design_(designClient) {}

  // `rect` is the control's place in the design-size client area.
  void Add(QWidget* control, QRect rect, Qt::Edges edges);
  void Apply(QSize client) const;

  static QRect Place(QRect rect, Qt::Edges edges, QSize design, QSize client);

 private:
  struct Entry {
    QWidget* control;
    QRect rect;
    Qt::Edges edges;
  };
  QSize design_;
  std::vector<Entry> entries_;
};

}  // namespace sonabrik
