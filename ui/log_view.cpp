/*
 * Shows the log text and paints the busy wheel under it. Changes of the log arrive in Refresh
 * through TextChanged, while the timer drives TickWheel; paintEvent brings the two together and
 * draws the wheel just while the busy flag is set.
 */
#include "ui/log_view.h"

#include <QPainter>
#include <QScrollBar>

#include "settings/main_log.h"
#include "ui/text_field_focus.h"

CLogView::CLogView(CMainLog& log, QWidget* parent) : QPlainTextEdit(parent), m_log(log) {
  setReadOnly(true);
  // Read-only, yet reachable with Tab and readable with the arrow keys.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setObjectName("logView");
  FocusOnTheFieldAlone(this);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_timer.setInterval(200);
  connect(&m_timer, &QTimer::timeout, this, &CLogView::TickWheel);
  connect(&m_log, &CMainLog::TextChanged, this, &CLogView::Refresh);
  Refresh();
}

void CLogView::Refresh() {
  // The whole text is replaced at each change, so a selection or scroll position of the reader is
  // lost.
  setPlainText(m_log.DisplayText());
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CLogView::SetBusy(bool busy) {
  m_bBusy = busy;
  if (busy) {
    m_timer.start();  // (re)starts the wheel's timer
  } else {
    m_timer.stop();
  }
  viewport()->update();
}

void CLogView::TickWheel() {
  m_wheel.Tick();
  viewport()->update();
}

void CLogView::paintEvent(QPaintEvent* event) {
  if (m_bBusy) {
    // This painter has to end with the block, before the base class opens its own on the viewport
    // to draw the text over the wheel.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    int pen = 2;
    const auto spokes = m_wheel.Spokes(viewport()->width(), viewport()->height(), pen);
    for (const SBusySpoke& spoke : spokes) {
      painter.setPen(QPen(spoke.colour, pen, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(spoke.line);
    }
  }
  QPlainTextEdit::paintEvent(event);
}
