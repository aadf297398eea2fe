/*
 * Works out window and button sizes from layouts, fonts and the screen. SetMinimumFromLayout comes
 * first, because the two Fit functions never go below the minimum it sets; FitToContent only works
 * out a size and leaves the resizing to FitOnScreen. BreakablePaths stands apart and changes text
 * only.
 */
#include "ui/screen_size.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace screen_size {

namespace {
// Words at least this long may wrap inside themselves, after a separator.
constexpr int kLongWord = 24;
// Invisible, but it lets a line break; text copied from the display carries it, so the result must
// not be used as a path.
constexpr QChar kZeroWidthSpace(0x200B);
}  // namespace

void SetMinimumFromLayout(QWidget* window) {
  QLayout* layout = window->layout();
  if (!layout) return;
  // Drops cached sizes, so that captions or fields changed since the last pass count.
  layout->invalidate();
  layout->activate();
  QSize least = layout->totalMinimumSize();
  if (layout->hasHeightForWidth())
    least.setHeight(std::max(least.height(), layout->totalHeightForWidth(least.width())));
  window->setMinimumSize(least);
}

void FitOnScreen(QWidget* window, int width, int height) {
  const QWidget* parent = window->parentWidget();
  QScreen* screen = parent ? parent->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  QSize size(std::max(width, window->minimumWidth()), std::max(height, window->minimumHeight()));
  if (screen) {
    // The frame the window manager adds is not known before the window shows: leave room for it.
    const QSize room = screen->availableGeometry().size() - QSize(16, 48);
    // The minimum wins over the screen: with room for 680 pixels, a wanted height of 800 becomes
    // 680, but 700 if that is the minimum.
    size = size.boundedTo(room).expandedTo(window->minimumSize());
  }
  const QSize frame = window->frameGeometry().size() - window->size();
  window->resize(size);
  if (!screen || !window->isVisible()) return;
  // A shown window that grows (a dialog whose choice shows more fields) stays on the screen.
  const QRect area = screen->availableGeometry();
  QRect outer(window->frameGeometry().topLeft(), size + frame);
  // Right and bottom come first, left and top last, so a window larger than the screen keeps its
  // top left corner visible.
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  if (outer.topLeft() != window->frameGeometry().topLeft()) window->move(outer.topLeft());
}

void FitToContent(QWidget* window, int width) {
  QLayout* layout = window->layout();
  if (!layout) return;
  layout->invalidate();
  layout->activate();
  width = std::max({width, window->minimumWidth(), layout->totalSizeHint().width()});
  const int height =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  FitOnScreen(window, width, height);
}

void GiveCaptionRoom(QPushButton* button) {
  const QFontMetrics metrics(button->font());
  const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
  const int margin = std::max(12, metrics.averageCharWidth() * 2);
  const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  QString caption = button->text();
  caption.remove('&');
  // With a 60 pixel caption, no icon, margin 14 and frame 2, this gives 60 + 28 + 2 = 90. An
  // existing larger minimum is kept, so repeated calls do no harm.
  button->setMinimumWidth(std::max({button->minimumWidth(), button->minimumSizeHint().width(),
                                    metrics.horizontalAdvance(caption) + icon + 2 * margin + frame}));
}

QString BreakablePaths(const QString& text) {
  QString out;
  out.reserve(text.size() + 16);
  qsizetype wordStart = 0;
  // Runs one step past the end, so that the last word is flushed without a space after it.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !text.at(i).isSpace()) continue;
    const QString word = text.mid(wordStart, i - wordStart);
    // "and/or" stays as it is; "/home/user/documents/report.pdf" (31 characters) gets a break
    // after each of its four slashes.
    if (word.size() >= kLongWord) {
      for (qsizetype k = 0; k < word.size(); ++k) {
        out += word.at(k);
        // Not after the word's last character: there it would break nothing.
        if ((word.at(k) == '/' || word.at(k) == '\\') && k + 1 < word.size()) out += kZeroWidthSpace;
      }
    } else {
      out += word;
    }
    if (i < text.size()) out += text.at(i);
    wordStart = i + 1;
  }
  return out;
}

}  // namespace screen_size
