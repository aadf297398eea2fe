// The large command button: a 32x32 icon, the text, a tooltip and the state colours (light green at
// rest, pale green under the pointer or with focus, white while pressed).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>

class CIconButton : public QPushButton {
  Q_OBJECT
 public:
  static QColor RestColour() { return QColor(0x87, 0xF4, 0xA1); }
  static QColor HotColour() { return QColor(0xAD, 0xD8, 0xAC); }
  static QColor PressedColour() { return QColor(Qt::white); }

  CIconButton(const QString& text, const QIcon& icon, QWidget* parent = nullptr);
  QColor CurrentColour() const;

  // Room for the icon, the bold caption and their margins as paintEvent lays them out.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QFont CaptionFont() const;

  bool m_bHot = false;
};
