// The signature strip under the document window's form: one small view per signature entry, in the
// order entries are shown (waiting signers first, then the newest), in a row that scrolls
// horizontally whenever the views do not fit. Only the views in sight exist as widgets, so a
// container with thousands of entries refreshes at once, and Tab walks on from entry to entry
// however many there are; the scroll arithmetic is the model's (document/signature_strip.h).
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>

#include <vector>

#include "document/signature_strip.h"

class QLabel;
class QPushButton;

// One entry: name, title, "Date: " and the date, the signer's picture, and the status button that
// opens the full report. Its rows follow the template's order, sized to the font; every view has
// the same size, wide enough for the widest status button.
class CSmallSignatureView : public QWidget {
  Q_OBJECT
 public:
  // The template's 110 dialog units in pixels: the narrowest a view is.
  static constexpr int kMinimumWidth = 165;

  explicit CSmallSignatureView(QWidget* parent = nullptr);
  void Show(const SStripEntry& entry);
  int Index() const { return m_nIndex; }

  QLabel* NameLabel() const { return m_pName; }
  QLabel* TitleLabel() const { return m_pTitle; }
  QLabel* DateLabel() const { return m_pDate; }
  QLabel* Picture() const { return m_pPicture; }
  QPushButton* StatusButton() const { return m_pStatus; }

 signals:
  void DetailsRequested(int index);

 private:
  int m_nIndex = -1;
  QLabel* m_pName;
  QLabel* m_pTitle;
  QLabel* m_pDate;
  QLabel* m_pPicture;
  QLabel* m_pMark;  // the demonstration mark; keeps its place when hidden
  QPushButton* m_pStatus;
};

class CSignatureStrip : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CSignatureStrip(QWidget* parent = nullptr);

  // Takes the entries (in the order they are shown) and shows the ones in sight. The scroll
  // position is kept.
  void Refresh(const std::vector<SStripEntry>& entries);

  int Count() const { return static_cast<int>(m_entries.size()); }
  int Position() const { return m_nPosition; }
  int PageWidth() const;
  int Extent() const;
  // The size of every view, measured on the first one made.
  QSize ViewSize() const { return m_viewSize; }
  // The scrollable range; 0 while every view fits and no scroll bar is shown.
  int Range() const;
  bool ScrollBarShown() const { return m_bScrollBarShown; }
  // The views that exist now (those in sight), left to right.
  std::vector<CSmallSignatureView*> Views() const;
  // Scrolls as little as needed to bring the entry at this position (in the order shown) wholly
  // into sight, and returns its view.
  CSmallSignatureView* Reveal(int position);

  // As wide as the template's placeholder, as high as a view and the scroll bar while it shows.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void DetailsRequested(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateScrollBar();
  void PlaceViews(bool refill);
  void OnAction(int action);
  CSmallSignatureView* NewView();
  // The position (in the order shown) of the entry a view shows now.
  int PositionOf(const CSmallSignatureView* view) const;

  std::vector<SStripEntry> m_entries;
  std::vector<CSmallSignatureView*> m_pool;  // widgets reused for the views in sight
  QSize m_viewSize;
  int m_nPosition = 0;
  bool m_bScrollBarShown = false;
  bool m_bAdjusting = false;
};
