#include "ui/vertical_scroll_area.h"

#include <QApplication>
#include <QLayout>
#include <QScrollBar>

#include <algorithm>

#include "ui/white_background.h"

namespace {
// The least of the form that stays in sight, in lines of text.
constexpr int kMinimumLines = 7;
}  // namespace

CVerticalScrollArea::CVerticalScrollArea(QWidget* form, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  setWidget(form);
  UseWhiteBackground(viewport());
  // A field reached with the keyboard from outside the form shows too (Tab within the form is
  // QScrollArea's own business).
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && widget() && widget()->isAncestorOf(now)) ensureWidgetVisible(now);
  });
}

QSize CVerticalScrollArea::minimumSizeHint() const {
  const QWidget* form = widget();
  const QSize least = form && form->layout() ? form->layout()->totalMinimumSize()
                      : form                 ? form->minimumSizeHint()
                                             : QSize(0, 0);
  const int frame = 2 * frameWidth();
  const int lines = kMinimumLines * fontMetrics().lineSpacing();
  return {least.width() + verticalScrollBar()->sizeHint().width() + frame,
          std::min(least.height(), lines) + frame};
}

QSize CVerticalScrollArea::sizeHint() const {
  const QWidget* form = widget();
  const QSize wanted = form ? form->sizeHint() : QSize(0, 0);
  const int frame = 2 * frameWidth();
  return {
      std::max(wanted.width() + verticalScrollBar()->sizeHint().width() + frame, minimumSizeHint().width()),
      wanted.height() + frame};
}
