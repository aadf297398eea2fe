/*
 * Draws a status picture as a coloured disc with a white mark on it, once for each of four sizes,
 * and gathers the pixmaps in one QIcon, from which Qt takes a size that suits the place. No state
 * is kept, so each call of Icon paints its pixmaps anew.
 */
#include "ui/status_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace status_icons {

namespace {

QPixmap Draw(EStripIcon kind, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates and pen widths are in a grid of 32 by 32. At size 16 the factor is
  // 0.5, so the disc, 28 units across, comes out 14 pixels wide.
  p.scale(size / 32.0, size / 32.0);
  QColor fill;
  switch (kind) {
    case EStripIcon::Approved: fill = QColor(0x2E, 0x7D, 0x32); break;
    case EStripIcon::NotApproved: fill = QColor(0xC6, 0x28, 0x28); break;
    case EStripIcon::Neutral: fill = QColor(0x9E, 0x9E, 0x9E); break;
  }
  p.setPen(QPen(fill.darker(130), 1.5));
  p.setBrush(fill);
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case EStripIcon::Approved: {
      QPainterPath tick;
      tick.moveTo(9, 16.5);
      tick.lineTo(14, 21.5);
      tick.lineTo(23, 11);
      p.drawPath(tick);
      break;
    }
    case EStripIcon::NotApproved:
      p.drawLine(QPointF(11, 11), QPointF(21, 21));
      p.drawLine(QPointF(21, 11), QPointF(11, 21));
      break;
    case EStripIcon::Neutral:
      p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawEllipse(QRectF(8, 8, 16, 16));
      p.drawLine(QPointF(16, 16), QPointF(16, 11));
      p.drawLine(QPointF(16, 16), QPointF(19.5, 17.5));
      break;
  }
  return pixmap;
}

}  // namespace

QIcon Icon(EStripIcon kind) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(Draw(kind, size));
  return icon;
}

}  // namespace status_icons
