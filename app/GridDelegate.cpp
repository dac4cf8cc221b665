#include "app/GridDelegate.h"

#include <QPainter>

namespace sonabrik {

// The lines get a pixel of their own below and right of the cell's content: drawn over it, they hid an
// underscore or a descender that reaches the last pixel row.
void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  QStyleOptionViewItem content(option);
  content.rect.adjust(0, 0, -1, -1);
  QStyledItemDelegate::paint(painter, content, index);
  painter->save();
  painter->setPen(QColor(0xc8, 0xc8, 0xc8));
  const QRect r = option.rect;
  painter->drawLine(r.bottomLeft(), r.bottomRight());
  painter->drawLine(r.topRight(), r.bottomRight());
  painter->restore();
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QStyledItemDelegate::sizeHint(option, index) + QSize(1, 1);
}

}  // namespace sonabrik
