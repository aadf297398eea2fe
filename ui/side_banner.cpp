/*
 * Paints a green gradient, dark at the top and light at the bottom, behind two white labels
 * stacked in a strip of fixed width. The constructor builds the labels and the layout once.
 * SetTexts then replaces both texts and works out the width anew from the labels' fonts and the
 * layout's margins, so a later call with shorter words also narrows the strip again.
 */
#include "ui/side_banner.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kWidth = 190;
}  // namespace

CSideBanner::CSideBanner(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  m_pHeading = new QLabel(this);
  m_pHeading->setTextFormat(Qt::PlainText);  // the texts may carry a signer's name
  m_pHeading->setWordWrap(true);
  QFont font = m_pHeading->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  m_pHeading->setFont(font);
  m_pText = new QLabel(this);
  m_pText->setTextFormat(Qt::PlainText);
  m_pText->setWordWrap(true);
  QPalette white = palette();
  white.setColor(QPalette::WindowText, Qt::white);
  m_pHeading->setPalette(white);
  m_pText->setPalette(white);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 18, 14, 18);
  layout->addWidget(m_pHeading);
  layout->addSpacing(10);
  layout->addWidget(m_pText);
  layout->addStretch(1);
}

namespace {

// Measures with the label's own font, since the heading is bold and larger than the text; a label
// without words gives 0.
int LongestWord(const QLabel* label) {
  int longest = 0;
  const QFontMetrics metrics(label->font());
  for (const QString& word : label->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
    longest = std::max(longest, metrics.horizontalAdvance(word));
  return longest;
}

}  // namespace

void CSideBanner::SetTexts(const QString& heading, const QString& text) {
  m_pHeading->setText(heading);
  m_pText->setText(text);
  const QMargins margins = layout()->contentsMargins();
  // Word wrap breaks between words, so the longest one sets the least width. With side margins of
  // 14 each and 2 spare pixels, a word of 160 still fits 190, while one of 200 gives 230.
  setFixedWidth(std::max({kWidth, LongestWord(m_pHeading) + margins.left() + margins.right() + 2,
                          LongestWord(m_pText) + margins.left() + margins.right() + 2}));
}

void CSideBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x2E, 0x7D, 0x32));
  g.setColorAt(1, QColor(0x87, 0xF4, 0xA1));
  p.fillRect(rect(), g);
}
