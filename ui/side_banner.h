// The green strip down the left side of a dialog, with its heading and text in white.
#pragma once

#include <QWidget>

class QLabel;

class CSideBanner : public QWidget {
  Q_OBJECT
 public:
  explicit CSideBanner(QWidget* parent = nullptr);
  QLabel* Heading() const { return m_pHeading; }
  QLabel* Text() const { return m_pText; }
  // Sets both texts; the strip widens when a word would not fit its usual width.
  void SetTexts(const QString& heading, const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_pHeading;
  QLabel* m_pText;
};
