// The busy wheel drawn behind the log view's text while work runs: twelve spokes fading from light
// green to nearly white, turned 30 degrees clockwise at every timer tick.
#pragma once

#include <QColor>
#include <QLine>
#include <vector>

struct SBusySpoke {
  QLine line;
  QColor colour;
};

class CBusyWheel {
 public:
  static constexpr int kSpokes = 12;
  static constexpr int kStep = 360 / kSpokes;  // 30
  static constexpr int kStartAngle = 270;

  void Tick() {
    m_nStartAngle += kStep;
    if (m_nStartAngle >= 360) m_nStartAngle = 0;
  }
  int StartAngle() const { return m_nStartAngle; }
  // Spokes and pen width for a client area of width x height; a very small area gets the small
  // wheel in its top-right corner.
  std::vector<SBusySpoke> Spokes(int width, int height, int& penWidth) const;

 private:
  int m_nStartAngle = kStartAngle;
};
