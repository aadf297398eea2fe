// A frame around a form that scrolls up and down: when the window is low, the form scrolls instead
// of squeezing its fields or what lies below it. It is never narrower than the form needs, takes
// no focus of its own, and brings a field that takes the focus into sight.
#pragma once

#include <QScrollArea>

class CVerticalScrollArea : public QScrollArea {
  Q_OBJECT
 public:
  // Takes the form (which it owns from then on).
  explicit CVerticalScrollArea(QWidget* form, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};
