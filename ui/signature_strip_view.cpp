#include "ui/signature_strip_view.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "app/picture.h"
#include "ui/status_icons.h"
#include "ui/white_background.h"

namespace {

// Dialog units of the template to pixels, a few pixels in from the view's left edge.
QRect Units(int x, int y, int w, int h) {
  constexpr int kInset = 3;
  auto px = [](int u) { return u * 3 / 2; };
  auto py = [](int u) { return u * 13 / 8; };
  return QRect(px(x) + kInset, py(y), std::min(px(w), CSmallSignatureView::kWidth - px(x) - 2 * kInset),
               py(h));
}

QLabel* PlainLabel(QWidget* parent, const QRect& rect, const char* name) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(name);
  label->setGeometry(rect);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

}  // namespace

CSmallSignatureView::CSmallSignatureView(QWidget* parent) : QWidget(parent) {
  setObjectName("smallSignatureView");
  UseWhiteBackground(this);
  setFixedSize(kWidth, kHeight);
  m_pName = PlainLabel(this, Units(0, 2, 108, 12), "signerName");
  QFont bold = m_pName->font();
  bold.setBold(true);
  m_pName->setFont(bold);
  m_pTitle = PlainLabel(this, Units(0, 15, 108, 12), "signerTitle");
  QLabel* dateCaption = PlainLabel(this, Units(1, 27, 40, 10), "dateCaption");
  dateCaption->setText("Date: ");
  m_pDate = PlainLabel(this, Units(0, 37, 108, 15), "signatureDate");
  m_pPicture = new QLabel(this);
  m_pPicture->setObjectName("signerPicture");
  m_pPicture->setTextFormat(Qt::PlainText);
  m_pPicture->setGeometry(Units(0, 56, 108, 33));
  m_pPicture->setAlignment(Qt::AlignCenter);
  m_pPicture->setAccessibleName("Signer's picture");
  m_pPicture->hide();
  m_pStatus = new QPushButton(strip::kInitialCaption, this);
  m_pStatus->setObjectName("statusButton");
  m_pStatus->setGeometry(Units(2, 90, 106, 17));
  m_pStatus->setIconSize(QSize(14, 14));
  m_pStatus->setToolTip(strip::kDetailsTooltip);
  m_pStatus->setAutoDefault(false);
  connect(m_pStatus, &QPushButton::clicked, this, [this] {
    if (m_nIndex >= 0) emit DetailsRequested(m_nIndex);
  });
}

void CSmallSignatureView::Show(const SStripEntry& entry) {
  m_nIndex = entry.nIndex;
  m_pName->setText(entry.sName);
  m_pTitle->setText(entry.sTitle);
  m_pDate->setText(entry.sDate);
  m_pDate->setAccessibleName("Date: " + entry.sDate);
  setAccessibleName(entry.sName);
  QImage image;
  if (!entry.picture.isEmpty())
    image = picture::DecodeJpeg(reinterpret_cast<const uint8_t*>(entry.picture.constData()),
                                static_cast<size_t>(entry.picture.size()));
  if (image.isNull()) {
    m_pPicture->clear();
    m_pPicture->hide();
  } else {
    const QSize size = picture::FitIntoBox(image.size(), m_pPicture->size());
    m_pPicture->setPixmap(
        QPixmap::fromImage(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    m_pPicture->show();
  }
  m_pStatus->setIcon(status_icons::Icon(entry.icon));
  m_pStatus->setText(entry.sStatusText);
}

// ---------------------------------------------------------------------------------------------

CSignatureStrip::CSignatureStrip(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("signatureStrip");
  setAccessibleName("Signatures");
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  UseWhiteBackground(this);
  UseWhiteBackground(viewport());
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, &CSignatureStrip::OnAction);
}

QSize CSignatureStrip::sizeHint() const {
  // The template's placeholder: 476x121 dialog units.
  return QSize(714, 197);
}

int CSignatureStrip::PageWidth() const { return viewport()->width(); }

int CSignatureStrip::Extent() const {
  return strip::Extent(kTemplateWidth, CSmallSignatureView::kWidth, Count());
}

int CSignatureStrip::Range() const {
  if (!m_bScrollBarShown) return 0;
  return std::max(0, strip::Range(Extent(), PageWidth()));
}

std::vector<CSmallSignatureView*> CSignatureStrip::Views() const {
  std::vector<CSmallSignatureView*> views;
  for (CSmallSignatureView* view : m_pool)
    if (!view->isHidden()) views.push_back(view);
  std::sort(views.begin(), views.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  return views;
}

void CSignatureStrip::Refresh(const std::vector<SStripEntry>& entries) {
  m_entries = entries;
  UpdateScrollBar();
  PlaceViews(true);
}

void CSignatureStrip::UpdateScrollBar() {
  // Whether the views fit is checked again whenever the entries or the width change.
  const bool shown = Count() > 0 && strip::ScrollBarNeeded(Count(), CSmallSignatureView::kWidth, width());
  if (shown != m_bScrollBarShown) {
    m_bScrollBarShown = shown;
    setHorizontalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  }
  QScrollBar* bar = horizontalScrollBar();
  const int range = Range();
  m_bAdjusting = true;
  bar->setRange(0, range);
  bar->setPageStep(std::max(1, PageWidth()));
  bar->setSingleStep(strip::LineStep(range));
  m_bAdjusting = false;
  m_nPosition = std::clamp(m_nPosition, 0, range);
  if (bar->value() != m_nPosition) {
    m_bAdjusting = true;
    bar->setValue(m_nPosition);
    m_bAdjusting = false;
  }
}

void CSignatureStrip::PlaceViews(bool refill) {
  const int w = CSmallSignatureView::kWidth;
  const int page = std::max(0, PageWidth());
  int first = 0;
  int last = -1;
  if (Count() > 0) {
    first = std::min(Count() - 1, m_nPosition / w);
    last = std::min(Count() - 1, (m_nPosition + std::max(page, 1) - 1) / w);
  }
  const size_t needed = static_cast<size_t>(std::max(0, last - first + 1));
  while (m_pool.size() < needed) {
    auto* view = new CSmallSignatureView(viewport());
    connect(view, &CSmallSignatureView::DetailsRequested, this, &CSignatureStrip::DetailsRequested);
    m_pool.push_back(view);
  }
  for (size_t k = 0; k < m_pool.size(); ++k) {
    CSmallSignatureView* view = m_pool[k];
    if (k >= needed) {
      view->hide();
      continue;
    }
    const int index = first + static_cast<int>(k);
    if (refill || view->Index() != m_entries[index].nIndex || view->isHidden()) view->Show(m_entries[index]);
    view->move(index * w - m_nPosition, 0);
    view->show();
  }
  viewport()->update();
}

void CSignatureStrip::OnAction(int action) {
  using strip::EScrollRequest;
  QScrollBar* bar = horizontalScrollBar();
  EScrollRequest request = EScrollRequest::Other;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: request = EScrollRequest::LineLeft; break;
    case QAbstractSlider::SliderSingleStepAdd: request = EScrollRequest::LineRight; break;
    case QAbstractSlider::SliderPageStepSub: request = EScrollRequest::PageLeft; break;
    case QAbstractSlider::SliderPageStepAdd: request = EScrollRequest::PageRight; break;
    case QAbstractSlider::SliderMove: request = EScrollRequest::ThumbTrack; break;
    case QAbstractSlider::SliderToMinimum: request = EScrollRequest::LeftEnd; break;
    case QAbstractSlider::SliderToMaximum: request = EScrollRequest::RightEnd; break;
    default: break;
  }
  // The slider has already moved by Qt's own steps; the position follows the strip's arithmetic.
  const int change = strip::ScrollChange(request, m_nPosition, Range(), bar->sliderPosition());
  bar->setSliderPosition(m_nPosition + change);
}

void CSignatureStrip::scrollContentsBy(int, int) {
  if (m_bAdjusting) return;
  m_nPosition = horizontalScrollBar()->value();
  PlaceViews(false);
}

void CSignatureStrip::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const int turn = delta.y() != 0 ? delta.y() : delta.x();
  const int change = strip::WheelChange(turn, m_nPosition, Range());
  if (change != 0) horizontalScrollBar()->setValue(m_nPosition + change);
  event->accept();
}

void CSignatureStrip::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
  PlaceViews(false);
}
