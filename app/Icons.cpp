#include "app/Icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace sonabrik {
namespace {

QPixmap Render(QSvgRenderer& renderer, int size, int scale) {
  QPixmap pixmap(size * scale, size * scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(scale);
  return pixmap;
}

}  // namespace

QIcon LoadIcon(const QString& name, int size) {
  QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
  QIcon icon;
  for (int scale : {1, 2}) icon.addPixmap(Render(renderer, size, scale));
  return icon;
}

QIcon LoadAppIcon() {
  QSvgRenderer renderer(QStringLiteral(":/icons/sonabrik.svg"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Render(renderer, size, 1));
  return icon;
}

}  // namespace sonabrik
