#include "ui/signature_strip_view.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "app/picture.h"
#include "records/report_text.h"
#include "records/verdict_summary.h"
#include "ui/status_icons.h"
#include "ui/white_background.h"

namespace {

// The template's picture control: 33 dialog units high.
constexpr int kPictureHeight = 33 * 13 / 8;
// The view's margins: a few pixels in from its edges.
constexpr int kInset = 3;

QLabel* PlainLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long name or title is cut at the view's edge; it never widens the view.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

}  // namespace

CSmallSignatureView::CSmallSignatureView(QWidget* parent) : QWidget(parent) {
  setObjectName("smallSignatureView");
  UseWhiteBackground(this);
  m_pName = PlainLabel(this, "signerName");
  QFont bold = m_pName->font();
  bold.setBold(true);
  m_pName->setFont(bold);
  m_pTitle = PlainLabel(this, "signerTitle");
  QLabel* dateCaption = PlainLabel(this, "dateCaption");
  dateCaption->setText("Date: ");
  m_pDate = PlainLabel(this, "signatureDate");
  m_pPicture = new QLabel(this);
  m_pPicture->setObjectName("signerPicture");
  m_pPicture->setTextFormat(Qt::PlainText);
  m_pPicture->setAlignment(Qt::AlignCenter);
  m_pPicture->setAccessibleName("Signer's picture");
  m_pPicture->setFixedHeight(kPictureHeight);
  m_pPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QSizePolicy keepPlace = m_pPicture->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  m_pPicture->setSizePolicy(keepPlace);
  m_pPicture->hide();
  // A demonstration signature is marked in words, bold, above its verdict; every view keeps the
  // line, so that the views stay one height.
  m_pMark = PlainLabel(this, "demonstrationMark");
  m_pMark->setFont(bold);
  m_pMark->setText(validation::kDemonstrationMark);
  QSizePolicy markPlace = m_pMark->sizePolicy();
  markPlace.setRetainSizeWhenHidden(true);
  m_pMark->setSizePolicy(markPlace);
  m_pMark->hide();
  m_pStatus = new QPushButton(this);
  m_pStatus->setObjectName("statusButton");
  m_pStatus->setIconSize(QSize(16, 16));
  m_pStatus->setIcon(status_icons::Icon(EStripIcon::NotApproved));
  m_pStatus->setToolTip(strip::kDetailsTooltip);
  m_pStatus->setAutoDefault(false);
  // Each button is as wide as its icon and caption need.
  m_pStatus->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(m_pStatus, &QPushButton::clicked, this, [this] {
    if (m_nIndex >= 0) emit DetailsRequested(m_nIndex);
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kInset, kInset, kInset, kInset);
  layout->setSpacing(2);
  layout->addWidget(m_pName);
  layout->addWidget(m_pTitle);
  layout->addSpacing(2);
  layout->addWidget(dateCaption);
  layout->addWidget(m_pDate);
  layout->addWidget(m_pPicture);
  layout->addWidget(m_pMark);
  layout->addWidget(m_pStatus, 0, Qt::AlignLeft);

  // Every view is as wide as the widest status button needs, and never below the template's width.
  int widest = 0;
  for (const char* caption :
       {strip::kInitialCaption, records::kWaitingForSignature, records::kSignatureNotValid,
        records::kSignedAsApproved, records::kSignedAsNotApproved}) {
    m_pStatus->setText(caption);
    widest = std::max(widest, m_pStatus->sizeHint().width());
  }
  m_pStatus->setText(strip::kInitialCaption);
  setFixedSize(std::max(kMinimumWidth, widest + 2 * kInset), layout->sizeHint().height());
  layout->activate();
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
  m_pMark->setVisible(!entry.sMark.isEmpty());
  m_pStatus->setIcon(status_icons::Icon(entry.icon));
  m_pStatus->setText(entry.sStatusText);
  // The caption is the verdict alone; a screen reader hears whose it is.
  m_pStatus->setAccessibleName(entry.sButtonName);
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
  // The focus goes to the views' buttons, never to the strip's empty area.
  setFocusPolicy(Qt::NoFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The views keep their size: the strip takes their height, and the form above gives way.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, &CSignatureStrip::OnAction);
  CSmallSignatureView* first = NewView();
  m_viewSize = first->size();
  first->hide();
  m_pool.push_back(first);
}

CSmallSignatureView* CSignatureStrip::NewView() {
  auto* view = new CSmallSignatureView(viewport());
  connect(view, &CSmallSignatureView::DetailsRequested, this, &CSignatureStrip::DetailsRequested);
  view->StatusButton()->installEventFilter(this);
  return view;
}

QSize CSignatureStrip::minimumSizeHint() const {
  const int bar = m_bScrollBarShown ? horizontalScrollBar()->sizeHint().height() : 0;
  return {m_viewSize.width() + 2 * frameWidth(), m_viewSize.height() + bar + 2 * frameWidth()};
}

QSize CSignatureStrip::sizeHint() const {
  // The template's placeholder is 476 dialog units wide.
  return {std::max(714, minimumSizeHint().width()), minimumSizeHint().height()};
}

int CSignatureStrip::PageWidth() const { return viewport()->width(); }

int CSignatureStrip::Extent() const { return strip::Extent(m_viewSize.width(), Count()); }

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
  // Whether the views fit is checked again whenever the entries or the width change, so the bar
  // comes back as soon as they no longer fit.
  const bool shown = Count() > 0 && strip::ScrollBarNeeded(Count(), m_viewSize.width(), PageWidth());
  if (shown != m_bScrollBarShown) {
    m_bScrollBarShown = shown;
    setHorizontalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    updateGeometry();  // the bar's height comes and goes with it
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
  const int w = m_viewSize.width();
  const int page = std::max(0, PageWidth());
  int first = 0;
  int last = -1;
  if (Count() > 0) {
    first = std::min(Count() - 1, m_nPosition / w);
    last = std::min(Count() - 1, (m_nPosition + std::max(page, 1) - 1) / w);
  }
  const size_t needed = static_cast<size_t>(std::max(0, last - first + 1));
  while (m_pool.size() < needed) m_pool.push_back(NewView());
  // An entry keeps its widget while it stays in sight (slot: its position modulo the pool), so a
  // button with the focus keeps it while the strip scrolls.
  std::vector<bool> used(m_pool.size(), false);
  QWidget* previous = nullptr;
  for (int index = first; index <= last; ++index) {
    const size_t slot = static_cast<size_t>(index) % m_pool.size();
    used[slot] = true;
    CSmallSignatureView* view = m_pool[slot];
    if (refill || view->Index() != m_entries[index].nIndex || view->isHidden()) view->Show(m_entries[index]);
    view->move(index * w - m_nPosition, 0);
    view->show();
    // Tab goes through the buttons left to right.
    if (previous) QWidget::setTabOrder(previous, view->StatusButton());
    previous = view->StatusButton();
  }
  for (size_t k = 0; k < m_pool.size(); ++k)
    if (!used[k]) m_pool[k]->hide();
  viewport()->update();
}

int CSignatureStrip::PositionOf(const CSmallSignatureView* view) const {
  return (view->x() + m_nPosition) / m_viewSize.width();
}

CSmallSignatureView* CSignatureStrip::Reveal(int position) {
  if (position < 0 || position >= Count()) return nullptr;
  const int left = position * m_viewSize.width();
  const int right = left + m_viewSize.width();
  int target = m_nPosition;
  if (left < target) {
    target = left;
  } else if (right > target + PageWidth()) {
    target = std::min(left, right - PageWidth());  // a view wider than the page shows its left edge
  }
  target = std::clamp(target, 0, Range());
  if (target != m_nPosition) horizontalScrollBar()->setValue(target);
  for (CSmallSignatureView* view : m_pool)
    if (!view->isHidden() && PositionOf(view) == position) return view;
  return nullptr;
}

bool CSignatureStrip::focusNextPrevChild(bool next) {
  // Only the views in sight exist: Tab from a status button goes on to the next entry's, which
  // the strip scrolls into sight, so every entry is reachable from the keyboard.
  for (CSmallSignatureView* view : m_pool) {
    if (view->isHidden() || !view->StatusButton()->hasFocus()) continue;
    if (CSmallSignatureView* target = Reveal(PositionOf(view) + (next ? 1 : -1))) {
      target->StatusButton()->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    break;
  }
  return QAbstractScrollArea::focusNextPrevChild(next);
}

bool CSignatureStrip::eventFilter(QObject* watched, QEvent* event) {
  // A status button that takes the focus is scrolled wholly into sight.
  if (event->type() == QEvent::FocusIn) {
    for (CSmallSignatureView* view : m_pool)
      if (view->StatusButton() == watched && !view->isHidden()) Reveal(PositionOf(view));
  }
  return QAbstractScrollArea::eventFilter(watched, event);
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
