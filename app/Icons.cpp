#include "app/Icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace sonabrik {
QPixmap RenderSvg(QSvgRenderer& renderer, QSize size, qreal scale) {
  QPixmap pixmap(size * scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(scale);
  return pixmap;
}

QIcon LoadIcon(const QString& name, int size) {
  QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
  QIcon icon;
  for (int scale : {1, 2}) icon.addPixmap(RenderSvg(renderer, QSize(size, size), scale));
  return icon;
}

QIcon LoadAppIcon() {
  QSvgRenderer renderer(QStringLiteral(":/icons/sonabrik.svg"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(RenderSvg(renderer, QSize(size, size), 1));
  return icon;
}

}  // namespace sonabrik
