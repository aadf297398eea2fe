// The picture box of the request screens: one picture, drawn centred and scaled down (aspect ratio
// kept) when it is larger than the box; "no image/signature" when empty. Ctrl+V while the box has
// the focus asks for the clipboard's picture.
#pragma once

#include <QImage>
#include <QWidget>

class CPictureBox : public QWidget {
  Q_OBJECT
 public:
  CPictureBox(QSize boxSize, QWidget* parent = nullptr);

  void SetPicture(const QImage& image);
  void Clear() { SetPicture(QImage()); }
  const QImage& Picture() const { return m_image; }
  bool IsEmpty() const { return m_image.isNull(); }
  // Where the picture is drawn inside the box (empty when there is none).
  QRect PictureRect() const;

  QSize sizeHint() const override { return m_boxSize; }
  QSize minimumSizeHint() const override { return m_boxSize; }

  static constexpr const char* kEmptyText = "no image/signature";

 signals:
  void PasteRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QSize m_boxSize;
  QImage m_image;
};
