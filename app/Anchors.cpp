#include "app/Anchors.h"

#include <QWidget>

namespace sonabrik {

void Anchors::Add(QWidget* control, QRect rect, Qt::Edges edges) {
  entries_.push_back({control, rect, edges});
  control->setGeometry(rect);
}

void Anchors::Apply(QSize client) const {
  for (const Entry& e : entries_) e.control->setGeometry(Place(e.rect, e.edges, design_, client));
}

QRect Anchors::Place(QRect rect, Qt::Edges edges, QSize design, QSize client) {
  const int dw = client.width() - design.width();
  const int dh = client.height() - design.height();
  int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  if (edges & Qt::RightEdge) (edges & Qt::LeftEdge) ? w += dw : x += dw;
  if (edges & Qt::BottomEdge) (edges & Qt::TopEdge) ? h += dh : y += dh;
  return QRect(x, y, w, h);
}

}  // namespace sonabrik
