// The status field: the status text drawn over the active signature's picture.
#pragma once

#include <QImage>
#include <QWidget>

class CStatusField : public QWidget {
  Q_OBJECT
 public:
  explicit CStatusField(QWidget* parent = nullptr);
  void SetStatus(const QString& text, const QByteArray& jpeg);
  QString Text() const { return m_sText; }
  bool HasPicture() const { return !m_picture.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override { return QSize(560, 96); }

 private:
  QString m_sText;
  QImage m_picture;
};
