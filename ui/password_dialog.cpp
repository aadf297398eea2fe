/*
 * Runs one dialog in one of four numbered modes, where mode 0 can lead on to mode 1. The
 * constructor builds the controls for all modes, and SetMode shows those the current one needs.
 * While random data is collected, an application-wide event filter passes pointer and key events
 * to EntropyEvent, which feeds the collector and enables Continue. OnContinue then closes the
 * dialog or moves on to the new password. The caller runs the dialog and, once it is accepted,
 * fetches the answers with TakeResult.
 */
#include "ui/password_dialog.h"
#include "ui/screen_size.h"
#include "ui/side_banner.h"
#include "ui/white_background.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/password_strength.h"
#include "settings/text_1252.h"

namespace {

struct SModeTexts {
  const char* heading;
  const char* text;
};
// Indexed by the mode number, so the rows must stay in the order of the modes: 0 collects, 1 sets
// a password, 2 asks for one, 3 confirms the time.
const SModeTexts kModeTexts[4] = {
    {"Collect Random Data", "Move the mouse  randomly and click multiple times randomly on this dialog.."},
    {"Protect your signature/certificate file with an password.", "Repeat your password to continue."},
    {"Enter Certificate/Signature password", "Enter Password."},
    {"", ""},
};

// Width of the dialogs that show a few lines of text and a field or two.
constexpr int kTextWidth = 480;

// Turns CR LF pairs into the single line feed that a label breaks lines at; a lone CR stays as it
// is.
QString Lines(QString s) {
  s.replace("\r\n", "\n");
  return s;
}

}  // namespace

// The order matters: the three Add calls create the controls that the connections use, and SetMode
// comes last because it reads the collector and the time zone check. A now of 0 means the current
// time.
CPasswordDialog::CPasswordDialog(const SPasswordDialogRequest& request, QWidget* parent, time_t now)
    : QDialog(parent), m_request(request) {
  setWindowTitle("Quillora");
  setObjectName("passwordDialog");
  UseWhiteBackground(this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  m_pBanner = new CSideBanner(this);
  m_pHeading = m_pBanner->Heading();
  m_pHeading->setObjectName("heading");
  m_pBannerText = m_pBanner->Text();
  m_pBannerText->setObjectName("bannerText");
  outer->addWidget(m_pBanner);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(18, 18, 18, 14);
  body->setSpacing(8);
  outer->addLayout(body, 1);

  AddRandomDataArea(body);
  AddPasswordFields(body);
  AddButtons(body);

  connect(m_pContinue, &QPushButton::clicked, this, &CPasswordDialog::OnContinue);
  connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_pPassword, &QLineEdit::textChanged, this, &CPasswordDialog::UpdatePassword);
  connect(m_pRepeat, &QLineEdit::textChanged, this, &CPasswordDialog::UpdatePassword);

  if (request.mode == EPasswordDialogMode::CollectRandomData) {
    m_pCollector = std::make_unique<CEntropyCollector>(request.pPool, request.nPoolSize);
    m_pProgress->setRange(0, m_pCollector->ProgressRange());
    m_pProgress->setValue(0);
    // Every movement over the dialog and its controls counts.
    setMouseTracking(true);
    // Mouse tracking is a setting of each widget, and without it a widget gets moves only while a
    // button is held. This has to follow the Add calls, as findChildren finds just the controls
    // that exist by then.
    for (QWidget* child : findChildren<QWidget*>()) child->setMouseTracking(true);
    // The filter sits on the application because moves over a child control are delivered to that
    // child, not to the dialog.
    qApp->installEventFilter(this);
  }
  m_timeZone = CheckTimeZone(now != 0 ? now : time(nullptr));
  SetMode(static_cast<int>(request.mode));
}

// The instruction, the progress of the collection and the random data collected so far.
void CPasswordDialog::AddRandomDataArea(QVBoxLayout* body) {
  m_pInstruction = new QLabel(
      "Please move the mouse randomly around and inside this dialog and click randomly to collect some "
      "random "
      "numbers until the progress bar is full. Typing random letter keys counts as well.",
      this);
  m_pInstruction->setWordWrap(true);
  body->addWidget(m_pInstruction);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setObjectName("progress");
  m_pProgress->setTextVisible(false);
  m_pProgress->setAccessibleName("Random data collected");
  body->addWidget(m_pProgress);
  m_pPoolText = new QPlainTextEdit(this);
  m_pPoolText->setReadOnly(true);
  m_pPoolText->setObjectName("poolText");
  m_pPoolText->setAccessibleName("Random data");
  m_pPoolText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_pPoolText->setMinimumHeight(110);
  m_pPoolText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSizeF(mono.pointSizeF() * 0.8);
  m_pPoolText->setFont(mono);
  body->addWidget(m_pPoolText, 1);
}

// The information line, the two password fields and the strength shown under them.
void CPasswordDialog::AddPasswordFields(QVBoxLayout* body) {
  m_pInfo = new QLabel(this);
  m_pInfo->setObjectName("infoText");
  m_pInfo->setWordWrap(true);
  body->addWidget(m_pInfo);

  m_pPasswordLabel = new QLabel("&Password:", this);
  m_pPassword = new QLineEdit(this);
  m_pPassword->setObjectName("password");
  m_pPassword->setEchoMode(QLineEdit::Password);
  m_pPassword->setMaxLength(255);
  m_pRepeatLabel = new QLabel("&Repeat password:", this);
  m_pRepeat = new QLineEdit(this);
  m_pRepeat->setObjectName("repeat");
  m_pRepeat->setEchoMode(QLineEdit::Password);
  m_pRepeat->setMaxLength(255);
  // The buddy makes the label's underlined letter work: Alt+P goes to the first field and Alt+R to
  // the second.
  m_pPasswordLabel->setBuddy(m_pPassword);
  m_pRepeatLabel->setBuddy(m_pRepeat);
  m_pPassword->setAccessibleName("Password:");
  m_pRepeat->setAccessibleName("Repeat password:");
  m_pStrengthLabel = new QLabel("Password Strength:", this);
  m_pStrengthBits = new QLabel("0bits", this);
  m_pStrengthBits->setObjectName("strengthBits");
  m_pStrengthWord = new QLabel(this);
  m_pStrengthWord->setObjectName("strengthWord");
  // Without this the label would not paint the background colour that UpdatePassword puts into its
  // palette.
  m_pStrengthWord->setAutoFillBackground(true);
  m_pStrengthWord->setMinimumWidth(90);
  m_pStrengthWord->setAlignment(Qt::AlignCenter);
  body->addWidget(m_pPasswordLabel);
  body->addWidget(m_pPassword);
  body->addWidget(m_pRepeatLabel);
  body->addWidget(m_pRepeat);
  auto* strength = new QHBoxLayout;
  strength->addWidget(m_pStrengthLabel);
  strength->addWidget(m_pStrengthBits);
  strength->addWidget(m_pStrengthWord);
  strength->addStretch(1);
  body->addLayout(strength);
  body->addStretch(1);
}

void CPasswordDialog::AddButtons(QVBoxLayout* body) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_pContinue = new QPushButton("Continue", this);
  m_pContinue->setObjectName("continueButton");
  // Enter in a password field presses the default button.
  m_pContinue->setDefault(true);
  m_pCancel = new QPushButton("Cancel", this);
  m_pCancel->setObjectName("cancelButton");
  buttons->addWidget(m_pContinue);
  buttons->addWidget(m_pCancel);
  for (QPushButton* button : {m_pContinue, m_pCancel}) screen_size::GiveCaptionRoom(button);
  body->addLayout(buttons);
}

// The fields can still be cleared here, since the child widgets are deleted later, by the base
// class. In mode 1 clearing them emits textChanged and so runs UpdatePassword once more. Removing
// a filter that was not installed does nothing, so the mode needs no test.
CPasswordDialog::~CPasswordDialog() {
  qApp->removeEventFilter(this);
  std::fill(m_sPassword.begin(), m_sPassword.end(), '\0');
  m_pPassword->clear();
  m_pRepeat->clear();
}

// Called by the constructor and again by OnContinue for the step from 0 to 1, so it sets the
// visibility of the controls of all modes instead of relying on what was shown before.
void CPasswordDialog::SetMode(int mode) {
  m_nMode = mode;
  const bool collect = mode == 0;
  m_pInstruction->setVisible(collect);
  m_pProgress->setVisible(collect);
  m_pPoolText->setVisible(collect);
  m_pInfo->setVisible(mode == 3);
  m_pPasswordLabel->setVisible(mode == 1 || mode == 2);
  m_pPassword->setVisible(mode == 1 || mode == 2);
  for (QWidget* w : {static_cast<QWidget*>(m_pRepeatLabel), static_cast<QWidget*>(m_pRepeat),
                     static_cast<QWidget*>(m_pStrengthLabel), static_cast<QWidget*>(m_pStrengthBits),
                     static_cast<QWidget*>(m_pStrengthWord)}) {
    w->setVisible(mode == 1);
  }
  // The range test keeps a mode outside 0 to 3 from reading past the table; it gets blank texts.
  QString heading = mode >= 0 && mode < 4 ? kModeTexts[mode].heading : "";
  QString text = mode >= 0 && mode < 4 ? kModeTexts[mode].text : "";
  // Texts from the request replace those of the table in whichever mode is shown, also after the
  // step from 0 to 1.
  if (!m_request.sHeading.isEmpty()) heading = m_request.sHeading;
  if (!m_request.sText.isEmpty()) text = m_request.sText;
  m_pBanner->SetTexts(Lines(heading), Lines(text));
  m_pContinue->setText(mode == 3 ? "Confirm" : "Continue");
  if (collect) {
    // A pool that is already full lets the person continue at once, without moving the mouse.
    m_pContinue->setEnabled(m_pCollector && m_pCollector->IsUsable() && m_pCollector->IsFull());
    // The mouse does the work here; Continue takes the focus once it is enabled.
    (m_pContinue->isEnabled() ? m_pContinue : m_pCancel)->setFocus();
  } else if (mode == 1) {
    // Called for the strength display. It also enables Continue when the two fields are equal,
    // which two empty fields are, so the next line has to come after it.
    UpdatePassword();
    m_pContinue->setEnabled(false);  // until the entries change and match
    m_pPassword->setFocus();
  } else if (mode == 2) {
    m_pContinue->setEnabled(true);
    m_pPassword->setFocus();
  } else {
    m_pInfo->setText(Lines(TimeZoneText(m_timeZone)));
    m_pContinue->setEnabled(true);
    m_pContinue->setFocus();
  }
  // Measured after the visibility is set, because hidden controls take no room in the layout.
  screen_size::SetMinimumFromLayout(this);
  // As large as what this mode shows: collecting needs room to move the mouse in.
  screen_size::FitToContent(this, collect ? 600 : kTextWidth);
}

// Rates the first field and enables Continue when both fields can be converted and are equal:
// "abc" against "ab" keeps it disabled until the third letter is typed. Both fields are connected
// in all modes, so the test at the top keeps typing in mode 2 from changing the button.
void CPasswordDialog::UpdatePassword() {
  if (m_nMode != 1) return;
  std::string password, repeat;
  const bool representable = text1252::FromQString(m_pPassword->text(), password) &&
                             text1252::FromQString(m_pRepeat->text(), repeat);
  const CPasswordStrength rating = RatePassword(password);
  m_pStrengthBits->setText(QString::fromStdString(rating.m_sBitsText));
  m_pStrengthWord->setText(QString::fromStdString(rating.m_sWord));
  QPalette p = m_pStrengthWord->palette();
  p.setColor(QPalette::Window, QColor(rating.m_nRed, rating.m_nGreen, rating.m_nBlue));
  // The text colour is fixed because the background comes from the rating, not from the desktop's
  // theme.
  p.setColor(QPalette::WindowText, Qt::black);
  m_pStrengthWord->setPalette(p);
  m_pContinue->setEnabled(representable && password == repeat);
  std::fill(password.begin(), password.end(), '\0');
  std::fill(repeat.begin(), repeat.end(), '\0');
}

void CPasswordDialog::ShowPoolText() {
  if (m_pCollector) m_pPoolText->setPlainText(QString::fromStdString(m_pCollector->PoolText()));
}

// Hands one event to the collector and acts on its answer. The bar grows by a fixed step up to its
// maximum, and it jumps to the maximum as soon as the collector is full. Outside mode 0 the event
// is dropped.
void CPasswordDialog::EntropyEvent(int x, int y, bool click) {
  if (m_nMode != 0 || !m_pCollector) return;
  const CEntropyCollector::SEventResult r = m_pCollector->OnEvent(x, y, click);
  if (r.bAdvanceProgress) {
    m_pProgress->setValue(
        std::min(m_pProgress->value() + CEntropyCollector::kProgressStep, m_pProgress->maximum()));
  }
  if (r.bShowPool) ShowPoolText();
  if (r.bEnableContinue || m_pCollector->IsFull()) {
    m_pProgress->setValue(m_pProgress->maximum());
    if (!m_pContinue->isEnabled()) {
      m_pContinue->setEnabled(true);
      // The focus moves only if it is still on Cancel, where SetMode put it; a person who has gone
      // to another control stays there.
      if (m_pCancel->hasFocus()) m_pContinue->setFocus();
    }
  }
}

// Sees the events of the whole application while the filter is installed. It only watches: the
// event goes on to its receiver, so buttons and fields keep working. Windows that are not widgets
// also receive these events; the cast gives null for them, and they are skipped. isAncestorOf
// leaves out widgets of other windows.
bool CPasswordDialog::eventFilter(QObject* watched, QEvent* event) {
  if (m_nMode == 0 && event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    // A key held down repeats without the person's doing: only a press counts. A press a control
    // ignores travels on to its parents: count it once.
    const bool seen = event == m_pLastKeyEvent && key->timestamp() == m_nLastEventTime;
    if (widget && !key->isAutoRepeat() && !seen && (widget == this || isAncestorOf(widget))) {
      m_pLastKeyEvent = event;
      m_nLastEventTime = key->timestamp();
      // The key code and a high-resolution time stamp take the place of the pointer's position.
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
      // Only the low 32 bits of the time are kept, so the value wraps about every 4.3 seconds:
      // 5,000,000,000 ns becomes 705,032,704. From 2,147,483,648 on it turns negative.
      EntropyEvent(key->key(), static_cast<int32_t>(static_cast<uint32_t>(nanoseconds)), false);
    }
  }
  if (m_nMode == 0 && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)) {
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // An event a control ignores travels on to its parents: count it once.
    const bool seen = mouse->timestamp() == m_nLastEventTime &&
                      mouse->globalPosition() == m_lastEventPosition && event->type() == m_nLastEventType;
    if (widget && !seen && (widget == this || isAncestorOf(widget))) {
      m_nLastEventTime = mouse->timestamp();
      m_lastEventPosition = mouse->globalPosition();
      m_nLastEventType = event->type();
      // The position is relative to the control under the pointer; mapping it gives coordinates of
      // the dialog, whichever control got the event.
      const QPoint pos = widget->mapTo(this, mouse->position().toPoint());
      const bool click = event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton;
      // Presses of other buttons are remembered above as seen, but they do not reach the
      // collector.
      if (event->type() == QEvent::MouseMove || click) EntropyEvent(pos.x(), pos.y(), click);
    }
  }
  return QDialog::eventFilter(watched, event);
}

// In mode 0 the request decides whether a full pool is all that is wanted or a new password
// follows in the same dialog. Mode 3 has nothing to store here and is just accepted.
void CPasswordDialog::OnContinue() {
  switch (m_nMode) {
    case 0:
      if (m_request.bAutoClose) {
        accept();
      } else {
        SetMode(1);
      }
      return;
    case 1:
    case 2: {
      std::string password;
      QChar bad;
      // Matters mainly in mode 2, where Continue is enabled for any text; in mode 1 UpdatePassword
      // has already required a text that converts. After the message the dialog stays open with
      // the entry unchanged.
      if (!text1252::FromQString(m_pPassword->text(), password, &bad)) {
        QMessageBox::warning(this, "Quillora", text1252::RefusalText(bad));
        return;
      }
      std::fill(m_sPassword.begin(), m_sPassword.end(), '\0');
      m_sPassword.swap(password);
      accept();
      return;
    }
    default: accept(); return;
  }
}

// Meant to be called once, after the dialog is accepted: the password is moved out, so a second
// call would deliver an empty one. The time fields are written only in mode 3 and otherwise keep
// the caller's values.
void CPasswordDialog::TakeResult(SPasswordDialogResult& result) {
  std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
  result.sPassword.swap(m_sPassword);
  std::fill(m_sPassword.begin(), m_sPassword.end(), '\0');
  m_sPassword.clear();
  if (m_nMode == 3) {
    result.sTimeZone = m_timeZone.sTimeZone;
    result.tTime = m_timeZone.tTime;
    result.nGMTDifference = m_timeZone.nGMTDifference;
  }
}
