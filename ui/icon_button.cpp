/*
 * Paints a command button without the style's help: paintEvent draws the frame, icon, caption and
 * focus ring and does not call QPushButton's own painting. The size hints and the painting share
 * the layout constants and CaptionFont, so a change to one of these moves both. The enter and
 * leave handlers keep the hover flag, and CurrentColour turns it, the pressed state and the focus
 * into the fill.
 */
#include "ui/icon_button.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {
// Layout of the painted button: the icon, the gap after it and the margin after the caption.
constexpr int kIconX = 12;
constexpr int kIconSize = 32;
constexpr int kGap = 14;
constexpr int kEndMargin = 20;
constexpr int kMinimumHeight = 48;
constexpr int kLargestIcon = 128;

// The icon at the full size of its place: every button of a page shows its icon equally large,
// also where the style has only a small picture for it.
QPixmap FullSizePixmap(const QIcon& icon, QIcon::Mode mode, qreal ratio) {
  const int pixels = qRound(kIconSize * ratio);
  QPixmap pixmap = icon.pixmap(QSize(kIconSize, kIconSize), ratio, mode);
  // Both sides must fall short: an icon that is not square may fill its place on one side alone
  // and is kept. At a ratio of 1.5 the place is 48 device pixels, so a 32 by 32 picture is
  // replaced by a larger one scaled to fit.
  if (pixmap.width() < pixels && pixmap.height() < pixels) {
    pixmap = icon.pixmap(QSize(kLargestIcon, kLargestIcon), ratio, mode)
                 .scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
  }
  return pixmap;
}

}  // namespace

CIconButton::CIconButton(const QString& text, const QIcon& icon, QWidget* parent)
    : QPushButton(text, parent) {
  setIcon(icon);
  setIconSize(QSize(32, 32));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

QFont CIconButton::CaptionFont() const {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 1.25);
  f.setBold(true);
  return f;
}

QSize CIconButton::minimumSizeHint() const {
  const QFontMetrics metrics(CaptionFont());
  return {kIconX + kIconSize + kGap + metrics.horizontalAdvance(text()) + kEndMargin,
          std::max(kMinimumHeight, metrics.height() + 16)};
}

QSize CIconButton::sizeHint() const { return minimumSizeHint(); }

QColor CIconButton::CurrentColour() const {
  // Pressed comes first, since the pointer usually rests on the button while it is held down.
  if (isDown()) return PressedColour();
  if (m_bHot || hasFocus()) return HotColour();
  return RestColour();
}

void CIconButton::enterEvent(QEnterEvent* event) {
  m_bHot = true;
  update();
  QPushButton::enterEvent(event);
}

void CIconButton::leaveEvent(QEvent* event) {
  m_bHot = false;
  update();
  QPushButton::leaveEvent(event);
}

void CIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so that the one-pixel pen covers whole pixels and is not cut at the
  // edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(0x4C, 0x9A, 0x5E), 1));
  p.setBrush(isEnabled() ? CurrentColour() : QColor(0xE0, 0xE0, 0xE0));
  p.drawRoundedRect(r, 6, 6);
  const int iconY = (height() - kIconSize) / 2;
  p.drawPixmap(QRect(kIconX, iconY, kIconSize, kIconSize),
               FullSizePixmap(icon(), isEnabled() ? QIcon::Normal : QIcon::Disabled, devicePixelRatioF()));
  p.setFont(CaptionFont());
  p.setPen(isEnabled() ? QColor(0x10, 0x30, 0x18) : QColor(0x80, 0x80, 0x80));
  const int textX = kIconX + kIconSize + kGap;
  p.drawText(QRect(textX, 0, width() - textX - kEndMargin, height()), Qt::AlignVCenter | Qt::AlignLeft,
             text());
  if (hasFocus()) {
    p.setPen(QPen(QColor(0x2E, 0x7D, 0x32), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 4, 4);
  }
}
