#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace sonabrik {

// The look both windows share: Arial at 13 pixels on a grey face.
inline void ApplyWindowLook(QWidget& window) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(13);
  window.setFont(font);
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
}

}  // namespace sonabrik
