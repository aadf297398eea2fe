/*
 * A radio button whose caption wraps over several lines. CaptionRect measures the wrapped caption
 * for a given width, and both heightForWidth and paintEvent rely on it, so the height a layout
 * reserves matches what is drawn. Painting is done wholly here, while the checked state and its
 * switching stay with QRadioButton.
 */
#include "ui/wrapping_radio_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {
// Wider captions than this many average characters wrap.
constexpr int kPreferredChars = 48;
constexpr int kLeastChars = 24;
constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

CWrappingRadioButton::CWrappingRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent) {
  // Narrower than the whole caption, taller as it wraps.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a layout would not ask heightForWidth, and a caption squeezed below its
  // preferred width would lose its last lines.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int CWrappingRadioButton::CaptionX() const {
  return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
         style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
}

QRect CWrappingRadioButton::CaptionRect(int width) const {
  const int x = CaptionX();
  // The great height leaves the width as the only limit, and max keeps that at 1 or more when the
  // button is narrower than its indicator. Drawing uses the same kFlags, so the lines break alike.
  const QRect bounds =
      fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - x - 2), 100000), kFlags, text());
  return {x, 1, std::max(1, width - x - 2), bounds.height()};
}

int CWrappingRadioButton::heightForWidth(int width) const {
  const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
  return std::max(indicator, CaptionRect(width).height()) + 2;
}

QSize CWrappingRadioButton::sizeHint() const {
  const int whole = fontMetrics().horizontalAdvance(text());
  // With an average character of 7 pixels the limit is 336: a caption of 500 asks for CaptionX() +
  // 340, one of 200 for CaptionX() + 204.
  const int width = CaptionX() + std::min(whole, fontMetrics().averageCharWidth() * kPreferredChars) + 4;
  return {width, heightForWidth(width)};
}

QSize CWrappingRadioButton::minimumSizeHint() const {
  // As narrow as a short line or the longest word; the height of one line, the layout asks
  // heightForWidth for more.
  int longest = fontMetrics().averageCharWidth() * kLeastChars;
  for (const QString& word : text().split(' ', Qt::SkipEmptyParts))
    longest = std::max(longest, fontMetrics().horizontalAdvance(word));
  const int width = CaptionX() + longest + 4;
  // The width passed on is that of the unwrapped caption, not the narrow one returned. CaptionRect
  // takes off CaptionX() and 2 of the 4 extra pixels, so the caption still fits on one line.
  return {width, heightForWidth(CaptionX() + fontMetrics().horizontalAdvance(text()) + 4)};
}

void CWrappingRadioButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  const int indicatorWidth = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this);
  const int indicatorHeight = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
  const int firstLine = fontMetrics().height();
  // The indicator is centred on the first line, not on the whole caption: with a line of 20 and an
  // indicator of 14 it starts at 1 + 3 = 4. One taller than the line starts at 1.
  option.rect = QRect(0, 1 + std::max(0, (firstLine - indicatorHeight) / 2), indicatorWidth, indicatorHeight);
  style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &option, &p, this);
  const QRect caption = CaptionRect(width());
  style()->drawItemText(&p, caption, kFlags, palette(), isEnabled(), text(), QPalette::WindowText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = caption.adjusted(-1, 0, 1, 0);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}
