/*
 * Builds the main window and carries out what the controller asks of it: switching to the log
 * while work runs, showing the status and opening the document, settings and support windows.
 * Commands go the other way, from a button's click through the table in ConnectCommands to a
 * method of the controller. The buttons are made once and stay in their places; a change of tab is
 * turned into a page number, and ShowPage then shows the buttons listed for that page. Closing may
 * be put off by the controller, which allows it later with a signal.
 */
#include "ui/main_window.h"
#include "ui/white_background.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "app/main_controller.h"
#include "document/document_controller.h"
#include "settings/prompter.h"
#include "ui/document_window.h"
#include "ui/icon_button.h"
#include "ui/log_view.h"
#include "ui/mail_settings_dialog.h"
#include "ui/qt_prompter.h"
#include "ui/screen_size.h"
#include "ui/status_field.h"
#include "ui/support_dialog.h"

namespace {

// Fixed height of the painted strip at the bottom; the layout's lower margin is derived from it.
constexpr int kBannerHeight = 56;

// Which button sits on which position of each page (0: none), and whether the status field shows.
struct SPageRow {
  int ids[4];
  bool status;
};
// Indexed by page number, so a row is needed for each page up to kLog. The order in a row follows
// the positions given to AddButton, but that call alone places a button: moving an id within its
// row changes nothing on the screen.
const SPageRow kPages[5] = {
    {{CMainWindow::kSignNewFile, CMainWindow::kOpenFileSignature, 0, 0}, true},
    {{CMainWindow::kCreateUncertifiedSignature, CMainWindow::kOpenPrivateSignature,
      CMainWindow::kSavePublicSignature, 0},
     true},
    {{CMainWindow::kApplyForCertificate, CMainWindow::kOpenPrivateCertificate, CMainWindow::kCertifySignature,
      CMainWindow::kReCertify},
     true},
    {{CMainWindow::kDonate, CMainWindow::kAutoEmailSettings, 0, 0}, false},
    {{0, 0, 0, 0}, false},
};

QIcon AppIcon() {
  // A QPixmap needs the application object, so this may be called just after that exists.
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x2E, 0x7D, 0x32));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 2, 60, 60, 12, 12);
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(30, 29), 16, 16);
  p.drawLine(QPointF(38, 38), QPointF(50, 52));
  return QIcon(pixmap);
}

}  // namespace

CMainWindow::CMainWindow(CMainController& controller, IPrompter& prompter, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_prompter(prompter) {
  setWindowTitle("Quillora 1.46");
  setWindowIcon(AppIcon());
  setObjectName("mainWindow");
  setAcceptDrops(true);
  UseWhiteBackground(this);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    m_pTray = new QSystemTrayIcon(AppIcon(), this);
    m_pTray->setToolTip("Quillora - sign and encrypt any file.");
    m_pTray->show();
  }

  auto* outer = new QVBoxLayout(this);
  // The lower margin of 66 keeps the controls clear of the 56 pixels that paintEvent fills with
  // the banner.
  outer->setContentsMargins(18, 12, 18, kBannerHeight + 10);
  outer->setSpacing(10);

  // The order is fixed: AddPages makes the slots that AddCommandButtons fills, and ConnectCommands
  // looks up the buttons made there.
  AddTopRow(outer);
  AddPages(outer);
  AddCommandButtons();
  ConnectCommands();

  // The layout gives the minimum size; the window opens a little larger than that, within the screen.
  const QSize least = layout()->totalMinimumSize();
  screen_size::FitOnScreen(this, std::max(900, least.width()), std::max(620, least.height()));
  // Done last, so that a call from the controller to its view finds the tabs, pages and buttons in
  // place.
  m_controller.SetView(this);
}

// The tabs, with the support button at their right.
void CMainWindow::AddTopRow(QVBoxLayout* outer) {
  auto* top = new QHBoxLayout;
  m_pTabs = new QTabBar(this);
  m_pTabs->setObjectName("tabStrip");
  m_pTabs->setExpanding(false);
  m_pTabs->setDrawBase(true);
  m_pTabs->setAccessibleName("Pages");
  // Every tab keeps its whole caption: the window's minimum width makes room for all of them.
  m_pTabs->setUsesScrollButtons(false);
  m_pTabs->setElideMode(Qt::ElideNone);
  top->addWidget(m_pTabs, 1);
  m_pSupport = new QPushButton("Support Quillora", this);
  m_pSupport->setObjectName("button1129");
  m_pSupport->setCursor(Qt::PointingHandCursor);
  m_pSupport->setStyleSheet(
      "QPushButton { background: #87F4A1; border: 1px solid #4C9A5E; border-radius: 4px; padding: 4px 10px; }"
      "QPushButton:hover { background: #ADD8AC; } QPushButton:pressed { background: white; }");
  connect(m_pSupport, &QPushButton::clicked, this, [this] { m_controller.Support(); });
  top->addWidget(m_pSupport, 0, Qt::AlignTop);
  outer->addLayout(top);
}

// The command page (the status field over four rows of buttons) and the log that covers it.
void CMainWindow::AddPages(QVBoxLayout* outer) {
  m_pStack = new QStackedWidget(this);
  m_pCommands = new QWidget(m_pStack);
  auto* commands = new QVBoxLayout(m_pCommands);
  commands->setContentsMargins(0, 0, 0, 0);
  commands->setSpacing(10);
  m_pStatus = new CStatusField(m_pCommands);
  // The field keeps its room while hidden, so the buttons below do not jump when a page without
  // status is chosen.
  QSizePolicy keep = m_pStatus->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  m_pStatus->setSizePolicy(keep);
  commands->addWidget(m_pStatus);
  for (int i = 0; i < 4; ++i) {
    m_pSlots[i] = new QWidget(m_pCommands);
    auto* row = new QHBoxLayout(m_pSlots[i]);
    row->setContentsMargins(0, 0, 0, 0);
    commands->addWidget(m_pSlots[i]);
  }
  // Takes up the spare height, so that the rows stay together at the top when the window grows.
  commands->addStretch(1);
  m_pStack->addWidget(m_pCommands);
  m_pLogView = new CLogView(m_controller.Log(), m_pStack);
  m_pLogView->setAccessibleName("Log");
  m_pStack->addWidget(m_pLogView);
  outer->addWidget(m_pStack, 1);
}

void CMainWindow::AddCommandButtons() {
  AddButton(
      kSignNewFile, 0, "Sign a new file",
      "Click here to create a new file signature.\r\nYou can also drag a file to this dialog to create a new "
      "signature.",
      QStyle::SP_FileIcon);
  AddButton(kOpenFileSignature, 1, "Open file signature",
            "Click here to open a file signature.\r\nYou can also drag a file to this dialog to open it.",
            QStyle::SP_DialogOpenButton);
  AddButton(
      kCreateUncertifiedSignature, 0, "Create uncertified signature",
      "Click here to make an uncertified signature (*.USI). \r\nThis file needs to be sent to your Quality "
      "responsible to be certified. Then you can obtain a valid private signature.",
      QStyle::SP_FileDialogDetailedView);
  AddButton(
      kOpenPrivateSignature, 1, "Open private signature",
      "If you want to open *.SIG (Private Signature File).\r\nNotice that if you put this file in the same "
      "folder as Quillora, it will be automatically loaded.\r\n ",
      QStyle::SP_DirOpenIcon);
  AddButton(kSavePublicSignature, 2, "Save public signature",
            "Click here if you want to save your Public Signature Info (*.PSI).\r\nThis can be used by other "
            "colleagues to notify you, by email, if the content of the file signature is changed.\r\n ",
            QStyle::SP_DialogSaveButton);
  AddButton(
      kApplyForCertificate, 0, "Apply for certificate",
      "Click here to apply for a Certificate.\r\nYou need to enter information about your company etc, to "
      "obtain a valid certificate from Quillora.",
      QStyle::SP_FileDialogInfoView);
  AddButton(
      kOpenPrivateCertificate, 1, "Open private certificate",
      "Click here to open your private certificate.\r\nNotice that if you put this file in the same folder "
      "as Quillora, it will be automatically loaded.\r\n",
      QStyle::SP_DriveHDIcon);
  AddButton(kCertifySignature, 2, "Certify signature", "Click here to create a signature.",
            QStyle::SP_DialogApplyButton);
  AddButton(kReCertify, 3, "Re-certify", "Click here to re-certify a private signature. ",
            QStyle::SP_BrowserReload);
  AddButton(kDonate, 0, "Donate using PayPal", QString(), QStyle::SP_DialogYesButton);
  AddButton(kAutoEmailSettings, 1, "Auto email settings", "Click here to configure the auto email settings.",
            QStyle::SP_MessageBoxInformation);
  // The four positions keep their places on every page, also where a page leaves one empty.
  int slotHeight = 0;
  // A button is at least 48 high, so a row is at least 54. Taking the highest of all buttons lets
  // a larger font raise the four rows alike.
  for (CIconButton* button : m_buttons) slotHeight = std::max(slotHeight, button->minimumSizeHint().height());
  for (QWidget* slot : m_pSlots) slot->setFixedHeight(slotHeight + 6);
}

void CMainWindow::ConnectCommands() {
  // The ids have to match those given to AddButton: a button missing here would do nothing when
  // clicked, and an id without a button would find null below. Donate and the support button at
  // the top lead to the same command.
  const QMap<int, void (CMainController::*)()> commandsById = {
      {kSignNewFile, &CMainController::SignNewFile},
      {kOpenFileSignature, &CMainController::OpenFileSignature},
      {kCreateUncertifiedSignature, &CMainController::CreateUncertifiedSignature},
      {kOpenPrivateSignature, &CMainController::OpenPrivateSignature},
      {kSavePublicSignature, &CMainController::SavePublicSignature},
      {kApplyForCertificate, &CMainController::ApplyForCertificate},
      {kOpenPrivateCertificate, &CMainController::OpenPrivateCertificate},
      {kCertifySignature, &CMainController::CertifySignature},
      {kReCertify, &CMainController::ReCertify},
      {kAutoEmailSettings, &CMainController::AutoEmailSettings},
      {kDonate, &CMainController::Support},
  };
  // std::invoke rather than (m_controller.*command)(): GCC 12 at -O0 with -fsanitize=vptr reads the
  // object of a non-virtual member pointer call from an unset register when that object is reached
  // through a polymorphic `this`.
  for (auto it = commandsById.begin(); it != commandsById.end(); ++it) {
    // Copied out of the map, which is gone by the time a button is clicked.
    auto command = it.value();
    connect(m_buttons.value(it.key()), &QPushButton::clicked, this,
            [this, command] { std::invoke(command, m_controller); });
  }
  connect(m_pTabs, &QTabBar::currentChanged, this, [this](int index) {
    // The tab bar reports -1 when it has no current tab, and no page belongs to that.
    if (index >= 0) ShowPage(PageForTab(index));
  });
  connect(&m_controller, &CMainController::CloseAllowed, this, [this] {
    // This flag lets closeEvent pass without asking the controller again, so the second attempt
    // goes through.
    m_bCloseAllowed = true;
    close();
  });
}

// The controller is held by reference and has to outlive the window; from here on it must not call
// a view that is being destroyed.
CMainWindow::~CMainWindow() { m_controller.SetView(nullptr); }

// Puts a button into one of the four slots and enters it under its id. Several buttons share a
// slot, one for each page that uses the position; they start hidden, and a layout leaves out
// hidden widgets, so the shown one gets the whole row.
void CMainWindow::AddButton(int id, int position, const QString& text, const QString& tooltip, int icon) {
  auto* button = new CIconButton(text, style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)),
                                 m_pSlots[position]);
  button->setObjectName(QString("button%1").arg(id));
  QString tip = tooltip;
  tip.replace("\r\n", "\n");
  // A tooltip of nothing but white space is dropped; the others keep their line breaks, now as
  // single \n.
  button->setToolTip(tip.trimmed().isEmpty() ? QString() : tip);
  button->hide();
  m_pSlots[position]->layout()->addWidget(button);
  m_buttons.insert(id, button);
}

// Replaces the tabs and returns to the first page. It may be called again, as the old tabs are
// removed first. A self-contained run has four tabs and leaves out the certificate page, which
// PageForTab has to make up for.
void CMainWindow::CreatePages(bool selfContained) {
  m_bSelfContained = selfContained;
  // Removing and adding tabs changes the current index several times, and each change would switch
  // the page. The signals are held back, so ShowPage is called by hand at the end.
  const QSignalBlocker block(m_pTabs);
  while (m_pTabs->count() > 0) m_pTabs->removeTab(0);
  m_pTabs->addTab("File signing");
  m_pTabs->addTab("Signature maintenance");
  if (!selfContained) m_pTabs->addTab("Signature/certificate maintenance");
  m_pTabs->addTab("Settings");
  m_pTabs->addTab("Log");
  m_pTabs->updateGeometry();  // the window's layout learns the strip's new size, also before it shows
  m_pTabs->setCurrentIndex(0);
  ShowPage(kFileSigning);
}

void CMainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Just the first showing places the focus; when the window is hidden and shown again, the focus
  // stays where the user left it.
  if (m_bFocusPlaced) return;
  m_bFocusPlaced = true;
  // The focus starts on the first thing a person presses, once the window has settled (showing it
  // gives the focus to the first control in the chain, the tab strip).
  QTimer::singleShot(0, this, [this] {
    // By the time this runs, another page or the busy log may have hidden the button, and the
    // focus is then left alone.
    if (CIconButton* first = m_buttons.value(kSignNewFile); first && first->isVisibleTo(this))
      first->setFocus();
  });
}

// Without the certificate tab the later tabs stand one place too far left: tab 2 is then Settings,
// page 3, and tab 3 is the log, page 4. With five tabs the index is the page number.
int CMainWindow::PageForTab(int index) const {
  if (m_bSelfContained && index >= 2) return index + 1;
  return index;
}

// Hides everything first and then shows what the page's row lists, so the result does not depend
// on the page before. A number outside the table is ignored, and m_nPage keeps its value.
void CMainWindow::ShowPage(int page) {
  if (page < 0 || page > kLog) return;
  m_nPage = page;
  for (CIconButton* button : m_buttons) button->hide();
  m_pStatus->hide();
  const SPageRow& row = kPages[page];
  for (int id : row.ids) {
    if (id != 0) m_buttons.value(id)->show();
  }
  if (row.status) m_pStatus->show();
  m_pStack->setCurrentWidget(page == kLog ? static_cast<QWidget*>(m_pLogView) : m_pCommands);
  if (page == kFileSigning) m_controller.RefreshStatusText();
}

void CMainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, as Space does (buttons outside a dialog leave Enter to
  // their window).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
      // animateClick shows the button pressed and clicks it a moment later, so the command starts
      // after this handler has returned. The event is used up here and does not go on to the
      // parent.
      button->animateClick();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// While busy the log covers the page and the tabs are hidden, so the user cannot switch away from
// it. The current tab does not change meanwhile, and at the end its page is shown again.
void CMainWindow::ShowBusy(bool busy) {
  m_pLogView->SetBusy(busy);
  if (busy) {
    for (CIconButton* button : m_buttons) button->hide();
    m_pStatus->hide();
    m_pStack->setCurrentWidget(m_pLogView);
    m_pTabs->hide();
  } else {
    m_pTabs->show();
    ShowPage(PageForTab(m_pTabs->currentIndex()));
  }
}

void CMainWindow::ShowStatus(const QString& text, const QByteArray& picture) {
  m_pStatus->SetStatus(text, picture);
}

void CMainWindow::RunDocumentWindow(const QString& path, bool open) {
  // The document window borrows the active private signature for its whole life; a key unlocked
  // while signing stays unlocked in it for the next window.
  CDocumentController controller(m_controller.Settings(), m_prompter, m_controller.ActiveSignature());
  // Declared after the controller, so it is destroyed first and can use the controller up to its
  // end.
  CDocumentWindow window(controller, this);
  // Messages and choosers of the document window belong to it while it is open.
  auto* qtPrompter = dynamic_cast<CQtPrompter*>(&m_prompter);
  // A QPointer turns null if the former parent is deleted while the document window runs, so no
  // dead widget is handed back.
  QPointer<QWidget> previousParent = qtPrompter ? qtPrompter->Parent() : nullptr;
  if (qtPrompter) qtPrompter->SetParent(&window);
  window.Run(path, open);
  // Has to happen before the window goes out of scope, or the prompter would keep the address of a
  // destroyed parent. A prompter of another kind has no parent to change and is left as it is.
  if (qtPrompter) qtPrompter->SetParent(previousParent);
}

void CMainWindow::RunEmailSettings() {
  CMailSettingsDialog dialog(m_controller.Settings(), &m_prompter, this);
  dialog.exec();
}

void CMainWindow::RunSupportScreen() {
  CSupportDialog dialog(m_controller, this);
  dialog.exec();
}

int CMainWindow::BannerHeight() { return kBannerHeight; }

QImage CMainWindow::MakeBanner(int width) {
  // A QImage of width 0 would be null and could not be painted on, so the width is at least 1.
  QImage banner(std::max(width, 1), kBannerHeight, QImage::Format_RGB32);
  QPainter p(&banner);
  QLinearGradient g(0, 0, banner.width(), 0);
  g.setColorAt(0, QColor(0x2E, 0x7D, 0x32));
  g.setColorAt(0.6, QColor(0x87, 0xF4, 0xA1));
  g.setColorAt(1, Qt::white);
  p.fillRect(banner.rect(), g);
  QFont f = p.font();
  f.setPointSize(17);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  // The two texts share the 56 pixels: the title stands on the bottom of the first 36, the line
  // under it starts at 38 and has the remaining 18. Both are white and stand at the left, where
  // the gradient is dark.
  p.drawText(QRect(18, 0, banner.width(), kBannerHeight / 2 + 8), Qt::AlignLeft | Qt::AlignBottom,
             "Quillora");
  f.setPointSize(9);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(18, kBannerHeight / 2 + 10, banner.width(), kBannerHeight / 2 - 10),
             Qt::AlignLeft | Qt::AlignTop, "sign and encrypt any file");
  return banner;
}

void CMainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  // The height is fixed, so the picture is made anew just when the width has changed; other
  // repaints use the kept one.
  if (m_banner.width() != width()) m_banner = MakeBanner(width());
  p.drawImage(0, height() - m_banner.height(), m_banner);
}

void CMainWindow::closeEvent(QCloseEvent* event) {
  // Once closing is allowed the controller is not asked again. Otherwise its refusal keeps the
  // window open, and CloseAllowed calls close() a second time later.
  if (!m_bCloseAllowed && !m_controller.RequestClose()) {
    // The running work uses the records and the log: the window goes when it has finished.
    event->ignore();
    return;
  }
  // The support screen runs modally inside the close event, so the window goes after the user has
  // left it.
  if (!m_controller.HasSupported()) RunSupportScreen();
  event->accept();
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // This looks just for addresses of some kind; whether it is a single local file is decided at
  // the drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainWindow::dropEvent(QDropEvent* event) {
  if (DropFiles(event->mimeData()->urls())) event->acceptProposedAction();
}

bool CMainWindow::DropFiles(const QList<QUrl>& urls) {
  // Exactly one file on this computer is taken. Two files, an empty list or a web address give
  // false, and the drop is then not accepted.
  if (urls.size() != 1 || !urls.first().isLocalFile()) return false;
  const QString path = urls.first().toLocalFile();
  // Not inside the drop: the document window runs modally.
  QMetaObject::invokeMethod(
      this, [this, path] { m_controller.OpenGivenFile(path); }, Qt::QueuedConnection);
  // True means that the file was taken on, not that it was opened: the queued call runs later,
  // with its own copy of the path, and is dropped if the window is destroyed before.
  return true;
}
