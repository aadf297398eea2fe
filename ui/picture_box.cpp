/*
 * Draws one picture in a widget of fixed size; the target rectangle is worked out anew at each
 * paint, so no scaled copy is kept.
 */
#include "ui/picture_box.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/picture.h"

CPictureBox::CPictureBox(QSize boxSize, QWidget* parent) : QWidget(parent), m_boxSize(boxSize) {
  setFixedSize(boxSize);
  setFocusPolicy(Qt::StrongFocus);
  // Qt then does not erase the background, so paintEvent has to fill the whole box.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPictureBox::SetPicture(const QImage& image) {
  m_image = image;
  update();
}

QRect CPictureBox::PictureRect() const {
  if (m_image.isNull()) return {};
  const QSize size = picture::FitIntoBox(m_image.size(), m_boxSize);
  // The spare room is halved: a fitted size of 60 x 40 in a 100 x 100 box starts at (20, 30).
  return QRect(QPoint((m_boxSize.width() - size.width()) / 2, (m_boxSize.height() - size.height()) / 2),
               size);
}

void CPictureBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (m_image.isNull()) {
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawText(rect(), Qt::AlignCenter, kEmptyText);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), m_image);
  }
  painter.setPen(hasFocus() ? palette().highlight().color() : QColor(0xC0, 0xC0, 0xC0));
  // A one-pixel outline reaches one pixel beyond its rectangle.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CPictureBox::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    emit PasteRequested();
    return;
  }
  QWidget::keyPressEvent(event);
}
