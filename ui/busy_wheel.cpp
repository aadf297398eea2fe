/*
 * Works out the wheel's lines, colours and pen width from the area's size and the current start
 * angle; it draws nothing itself and changes no state.
 */
#include "ui/busy_wheel.h"

#include <algorithm>
#include <cmath>

std::vector<SBusySpoke> CBusyWheel::Spokes(int width, int height, int& penWidth) const {
  int s = std::min(width, height);
  int cx = width / 2;
  int cy = height / 2;
  penWidth = s / 15;
  // s / 15 falls below 2 when the shorter side is under 30 pixels; s = 55 then gives the radii 9
  // and 17.
  if (penWidth < 2) {
    penWidth = 2;
    s = 55;
    cx = width - 27;
    cy = 15;
  }
  const int r1 = std::max(4, static_cast<int>(0.175 * s));
  const int r2 = std::max(8, static_cast<int>(0.3125 * s));
  const int base[3] = {0xAD, 0xD8, 0xAC};
  std::vector<SBusySpoke> spokes;
  for (int i = 0; i < kSpokes; ++i) {
    // Runs from (173, 216, 172) at spoke 0 to (248, 251, 248) at spoke 11, where t is 11/12.
    const double t = static_cast<double>(i) / kSpokes;
    int c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(t * 255 + (1 - t) * base[k]);
    const double angle = (m_nStartAngle - i * kStep) * 0.0174532925;
    const double co = std::cos(angle);
    const double si = std::sin(angle);
    SBusySpoke spoke;
    spoke.line = QLine(static_cast<int>(cx + co * r1), static_cast<int>(cy + si * r1),
                       static_cast<int>(cx + co * r2), static_cast<int>(cy + si * r2));
    spoke.colour = QColor(c[0], c[1], c[2]);
    spokes.push_back(spoke);
  }
  return spokes;
}
