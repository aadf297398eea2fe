// A radio button whose long caption wraps onto further lines instead of widening its screen.
#pragma once

#include <QRadioButton>

class CWrappingRadioButton : public QRadioButton {
  Q_OBJECT
 public:
  CWrappingRadioButton(const QString& text, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  // Where the caption goes in a button of the given width (its height as the caption needs).
  QRect CaptionRect(int width) const;
  int CaptionX() const;
};
