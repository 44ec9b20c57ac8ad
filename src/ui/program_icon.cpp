/*
 * Paints the program's icon into a fresh 32 x 32 image on each call: a sheet shaded from top to
 * bottom with three red lines, and a magnifier toward the bottom right corner. Antialiasing is on,
 * so the shapes' edges blend into the alpha channel.
 */
#include "ui/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace keldwick {

QImage ProgramIconImage() {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  // Filled transparent first because a new QImage's pixels are not initialised; everything outside
  // the shapes stays see-through.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  // A result page: a rounded sheet with three text lines.
  QLinearGradient sheet(0, 0, 0, 32);
  sheet.setColorAt(0, QColor(255, 255, 255));
  sheet.setColorAt(1, QColor(214, 226, 240));
  painter.setPen(QPen(QColor(52, 84, 140), 1.2));
  painter.setBrush(sheet);
  painter.drawRoundedRect(QRectF(2.5, 1.5, 20, 26), 3, 3);
  painter.setPen(QPen(QColor(196, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
  for (int y : {7, 12, 17}) {
    painter.drawLine(QPointF(6.5, y), QPointF(18.5, y));
  }

  // A magnifier over its lower right corner.
  painter.setPen(QPen(QColor(40, 40, 48), 3.5, Qt::SolidLine, Qt::RoundCap));
  // The handle is drawn before the lens, so the lens's half-transparent fill covers the handle's
  // inner end, which starts just inside the circle.
  painter.drawLine(QPointF(24, 24), QPointF(29.5, 29.5));
  painter.setPen(QPen(QColor(40, 40, 48), 2.2));
  painter.setBrush(QColor(150, 200, 255, 170));
  painter.drawEllipse(QPointF(19.5, 19.5), 6.5, 6.5);
  return image;
}

}  // namespace keldwick
