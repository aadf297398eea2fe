#include "ui/status_field.h"

#include <QPainter>

#include <algorithm>

#include "ui/text_field_focus.h"

namespace {
// Lines the field shows without scrolling: the signature, the certificate and the drop hint.
constexpr int kLines = 4;
}  // namespace

CStatusField::CStatusField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("statusField");
  setAccessibleName("Status");
  setReadOnly(true);
  // Read-only, yet reachable with Tab and readable with the arrow keys.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  FocusOnTheFieldAlone(this);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, QColor(0xC8, 0xE6, 0xC9));  // the frame
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  document()->setDocumentMargin(6);
}

QSize CStatusField::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  const int margin = 2 * static_cast<int>(document()->documentMargin());
  return {fontMetrics().averageCharWidth() * 24 + frame + margin,
          std::max(96, fontMetrics().lineSpacing() * kLines + frame + margin)};
}

QSize CStatusField::sizeHint() const { return {560, minimumSizeHint().height()}; }

void CStatusField::SetStatus(const QString& text, const QByteArray& jpeg) {
  m_sText = text;
  m_sText.replace("\r\n", "\n");
  setPlainText(m_sText);
  m_picture = QImage();
  if (!jpeg.isEmpty()) m_picture.loadFromData(jpeg, "JPEG");
  viewport()->update();
}

void CStatusField::paintEvent(QPaintEvent* event) {
  if (!m_picture.isNull()) {
    // The picture at the right, scaled down to the field's height with its aspect ratio kept; the
    // text is drawn over it.
    QPainter p(viewport());
    QSize size = m_picture.size();
    const QSize box(viewport()->width() / 3, viewport()->height() - 8);
    if (size.width() > box.width() || size.height() > box.height()) size.scale(box, Qt::KeepAspectRatio);
    const QRect target(viewport()->width() - size.width() - 6, (viewport()->height() - size.height()) / 2,
                       size.width(), size.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_picture);
  }
  QPlainTextEdit::paintEvent(event);
}
