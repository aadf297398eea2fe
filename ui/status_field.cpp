#include "ui/status_field.h"

#include <QPainter>

CStatusField::CStatusField(QWidget* parent) : QWidget(parent) {
  setObjectName("statusField");
  setMinimumHeight(96);
}

void CStatusField::SetStatus(const QString& text, const QByteArray& jpeg) {
  m_sText = text;
  m_sText.replace("\r\n", "\n");
  m_picture = QImage();
  if (!jpeg.isEmpty()) m_picture.loadFromData(jpeg, "JPEG");
  update();
}

void CStatusField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QColor(0xC8, 0xE6, 0xC9));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (!m_picture.isNull()) {
    // The picture at the right, scaled down to the field's height with its aspect ratio kept.
    QSize size = m_picture.size();
    const QSize box(width() / 3, height() - 8);
    if (size.width() > box.width() || size.height() > box.height()) size.scale(box, Qt::KeepAspectRatio);
    const QRect target(width() - size.width() - 6, (height() - size.height()) / 2, size.width(), size.height());
    p.drawImage(target, m_picture);
  }
  p.setPen(Qt::black);
  p.drawText(rect().adjusted(8, 6, -8, -6), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_sText);
}
