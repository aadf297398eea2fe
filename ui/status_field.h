// The status field: the read-only status text over the active signature's picture. It is a text
// control, so screen readers reach it with the keyboard and read it line by line.
#pragma once

#include <QImage>
#include <QPlainTextEdit>

class CStatusField : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CStatusField(QWidget* parent = nullptr);
  void SetStatus(const QString& text, const QByteArray& jpeg);
  QString Text() const { return m_sText; }
  bool HasPicture() const { return !m_picture.isNull(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_sText;
  QImage m_picture;
};
