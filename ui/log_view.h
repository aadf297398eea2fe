// The log view: the main window's read-only log text, scrolled to its end, with the busy wheel
// turning behind the text while work runs.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>

#include "ui/busy_wheel.h"

class CMainLog;

class CLogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CLogView(CMainLog& log, QWidget* parent = nullptr);

  // Busy: the wheel is drawn and its timer (200 ms unless set otherwise) runs.
  void SetBusy(bool busy);
  void SetWheelPeriod(int milliseconds) { m_timer.setInterval(milliseconds); }
  int WheelPeriod() const { return m_timer.interval(); }
  bool IsBusy() const { return m_bBusy; }
  const CBusyWheel& Wheel() const { return m_wheel; }
  void TickWheel();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Refresh();

  CMainLog& m_log;
  CBusyWheel m_wheel;
  QTimer m_timer;
  bool m_bBusy = false;
};
