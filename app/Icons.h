#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QSvgRenderer;

namespace sonabrik {

// A picture from the resource's icons folder, rendered crisp at `size` pixels (and at 2× for HiDPI).
QIcon LoadIcon(const QString& name, int size = 24);

// The application's icon, at the sizes desktops ask for.
QIcon LoadAppIcon();

// A drawing rendered at `size` device-independent pixels for a screen of `scale` device pixels each.
QPixmap RenderSvg(QSvgRenderer& renderer, QSize size, qreal scale);

}  // namespace sonabrik
