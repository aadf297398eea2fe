/*
 * Lets the user choose how to notify by e-mail, checks the entries and stores them, or tries them
 * out with a test message. The constructor builds the controls, loads the stored settings and
 * shows them; from then on the checked mode decides through ApplyMode which controls are usable
 * and how large the window is. Both OK and the test read the screen through ValuesFromScreen into
 * a fresh settings object, so a refused entry leaves the stored settings and m_Settings as they
 * were. The test shows its exchange in a log field that takes the place of the controls while it
 * runs.
 */
#include "ui/mail_settings_dialog.h"
#include "ui/screen_size.h"
#include "ui/side_banner.h"
#include "ui/vertical_scroll_area.h"
#include "ui/white_background.h"
#include "ui/wrapping_radio_button.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/prompter.h"
#include "settings/settings_store.h"
#include "settings/text_1252.h"

namespace {

// The position of a text is the mode's number: it becomes the button's id, the result of Mode()
// and the value kept in m_iRadioSettings. Changing the order would give stored settings another
// meaning.
const char* const kModeTexts[4] = {
    "Do not notify by Email. ",
    ("Notify by Email, Using Installed Email Client. (requires that the user click send and have a working  "
     "email "
     "software installed."),
    "Notify by Email, Try SMTP first , second Email client. ",
    "Notify by Email, use only SMTP.",
};

// Writes the test exchange into the log field as it happens.
class CLogFieldSink : public ILogSink {
 public:
  explicit CLogFieldSink(QPlainTextEdit* field) : m_pField(field) {}
  void AppendLine(const std::string& text) override {
    QString line = text1252::ToQString(text);
    // appendPlainText starts a paragraph of its own, so line ends at the end of the text would
    // show as empty lines. "250 OK\r\n" is first turned into "250 OK\n" and then into "250 OK".
    line.replace("\r\n", "\n");
    while (line.endsWith('\n')) line.chop(1);
    m_pField->appendPlainText(line);
    // The test holds up the event loop, so pending events are handled here to let the new line
    // appear. User input stays queued, which keeps a click from reaching the dialog in the middle
    // of the exchange.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // The earlier line stays: a replacement is shown as one more line below it.
  void ReplaceLastLine(const std::string& text) override { AppendLine(text); }
  bool KeepRunning() const override { return true; }

 private:
  QPlainTextEdit* m_pField;
};

QLineEdit* Field(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // Room for an e-mail address or a server name of about 30 characters.
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 30 + 2 * edit->fontMetrics().height() / 3);
  return edit;
}

}  // namespace

CMailSettingsDialog::CMailSettingsDialog(CSettingsStore& store, IPrompter* prompter, QWidget* parent)
    : QDialog(parent), m_Store(store), m_pPrompter(prompter) {
  setWindowTitle(tr("Email settings"));
  UseWhiteBackground(this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Side banner with heading and text, as on the other screens.
  auto* banner = new CSideBanner(this);
  banner->setObjectName("banner");
  banner->Heading()->setObjectName("bannerHeading");
  banner->Text()->setObjectName("bannerText");
  banner->SetTexts(
      QStringLiteral("Configure Email"),
      QStringLiteral("Please configure your email settings. This email settings are used to auto notify "
                     "other \r\npepole about the signature status by email."));
  outer->addWidget(banner);

  auto* right = new QVBoxLayout();
  right->setContentsMargins(18, 18, 18, 14);
  m_pRight = right;
  outer->addLayout(right);
  m_pContent = new QWidget(this);
  auto* contentLayout = new QVBoxLayout(m_pContent);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  right->addWidget(m_pContent);
  // The choices and the SMTP fields scroll on a low screen; OK and Cancel stay in sight below them.
  m_pChoices = new QWidget;
  m_pChoices->setObjectName("choices");
  auto* content = new QVBoxLayout(m_pChoices);
  content->setContentsMargins(0, 0, 0, 0);
  m_pChoicesArea = new CVerticalScrollArea(m_pChoices, m_pContent);
  m_pChoicesArea->setObjectName("choicesArea");
  contentLayout->addWidget(m_pChoicesArea, 1);

  AddModeButtons(content);
  AddSmtpGroup(content);

  m_pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_pContent);
  connect(m_pButtons, &QDialogButtonBox::accepted, this, &CMailSettingsDialog::accept);
  connect(m_pButtons, &QDialogButtonBox::rejected, this, &CMailSettingsDialog::reject);
  contentLayout->addWidget(m_pButtons);

  m_pLog = new QPlainTextEdit(this);
  m_pLog->setObjectName("log");
  m_pLog->setAccessibleName(QStringLiteral("Log"));
  m_pLog->setReadOnly(true);
  m_pLog->hide();
  right->addWidget(m_pLog);

  // Loading and showing wait until the controls exist, because ShowValues writes into them and the
  // signals it sets off run ApplyMode.
  m_Settings.LoadEmailSettings(m_Store);
  ShowValues();
  for (QPushButton* button : findChildren<QPushButton*>()) screen_size::GiveCaptionRoom(button);
  // Checking the stored mode in ShowValues has run ApplyMode once already. This run measures the
  // window again, now with the plain-text note shown or hidden as stored and after GiveCaptionRoom
  // has handled the buttons.
  ApplyMode();
  // The first thing to choose is how to notify; with SMTP chosen, ApplyMode went to the server field.
  if (focusWidget() != m_pServerAddress && Mode() >= 0 && Mode() < 4) m_pMode[Mode()]->setFocus();
}

// The four ways to notify, one radio button each.
void CMailSettingsDialog::AddModeButtons(QVBoxLayout* content) {
  auto* modes = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    m_pMode[i] = new CWrappingRadioButton(QString::fromLatin1(kModeTexts[i]), m_pChoices);
    m_pMode[i]->setObjectName(QStringLiteral("mode%1").arg(i));
    // The group makes the four buttons exclusive: checking one unchecks the one before it, so
    // Mode() finds a single checked button.
    modes->addButton(m_pMode[i], i);
    content->addWidget(m_pMode[i]);
    // Also when a screen reader's toggle or an arrow key checks it, not only a click.
    connect(m_pMode[i], &QRadioButton::toggled, this, [this](bool checked) {
      // A change of mode toggles two buttons, the one turned off and the one turned on. Just the
      // second applies the mode, so the window is laid out once per change.
      if (checked) ApplyMode();
    });
  }
}

// The SMTP server's fields, the plain-text choice with its warning, and the connection test.
void CMailSettingsDialog::AddSmtpGroup(QVBoxLayout* content) {
  m_pSmtpGroup = new QGroupBox(QStringLiteral("SMTP"), m_pChoices);
  m_pSmtpGroup->setObjectName("smtpGroup");
  auto* form = new QFormLayout(m_pSmtpGroup);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  m_pServerAddress = Field(m_pSmtpGroup, "serverAddress");
  m_pUserName = Field(m_pSmtpGroup, "userName");
  m_pPassword = Field(m_pSmtpGroup, "password");
  m_pPassword->setEchoMode(QLineEdit::Password);
  m_pPasswordRepeat = Field(m_pSmtpGroup, "passwordRepeat");
  m_pPasswordRepeat->setEchoMode(QLineEdit::Password);
  m_pFromEmail = Field(m_pSmtpGroup, "fromEmail");
  m_pFromName = Field(m_pSmtpGroup, "fromName");
  m_pEmailTo = Field(m_pSmtpGroup, "emailTo");
  m_pCustomHello = Field(m_pSmtpGroup, "customHello");
  // The limit also cuts text set by the program, so a longer name from the store would appear
  // shortened in the field.
  m_pCustomHello->setMaxLength(CEmailSettings::kMaxHelloName);
  form->addRow(QStringLiteral("SMTP &Server Address:"), m_pServerAddress);
  form->addRow(QStringLiteral("SMTP &User name (optional):"), m_pUserName);
  form->addRow(QStringLiteral("SMTP &Password (optional):"), m_pPassword);
  form->addRow(QStringLiteral("SMTP Password R&epeat:"), m_pPasswordRepeat);
  form->addRow(QStringLiteral("SMTP &From (Email):"), m_pFromEmail);
  form->addRow(QStringLiteral("SMTP From (Na&me):"), m_pFromName);
  form->addRow(QStringLiteral("Email &to (for testing):"), m_pEmailTo);
  form->addRow(QStringLiteral("Custom &Hello Name (optional):"), m_pCustomHello);
  m_pCaFile = Field(m_pSmtpGroup, "caFile");
  m_pCaFile->setToolTip(
      tr("A PEM file with the certificate of your company's own certificate authority, when "
         "the server's certificate is not issued by one the system trusts."));
  form->addRow(tr("Trusted certificate f&ile (optional):"), m_pCaFile);
  m_pAllowPlainAuth = new QCheckBox(tr("Allow sending the password without encryption"), m_pSmtpGroup);
  m_pAllowPlainAuth->setObjectName("allowPlainAuth");
  form->addRow(m_pAllowPlainAuth);
  // The connection is encrypted whenever the server offers STARTTLS; the warning is for the case
  // the user allows the password to go out without it.
  m_pPlainNote = new QLabel(tr("Plain SMTP without TLS: the password and the messages are sent unencrypted."),
                            m_pSmtpGroup);
  m_pPlainNote->setObjectName("plainNote");
  m_pPlainNote->setWordWrap(true);
  form->addRow(m_pPlainNote);
  connect(m_pAllowPlainAuth, &QCheckBox::toggled, m_pPlainNote, &QLabel::setVisible);
  m_pTestConnection = new QPushButton(QStringLiteral("Test Connection"), m_pSmtpGroup);
  m_pTestConnection->setObjectName("testConnection");
  m_pTestConnection->setToolTip(QStringLiteral("Click Here to test if you can send and login to the SMTP."));
  // Push buttons in a dialog are auto-default, and then Enter can press this one when it has the
  // focus. Turning that off leaves Enter to the dialog's default button.
  m_pTestConnection->setAutoDefault(false);
  form->addRow(m_pTestConnection);
  connect(m_pTestConnection, &QPushButton::clicked, this, &CMailSettingsDialog::TestConnection);
  content->addWidget(m_pSmtpGroup);
}

void CMailSettingsDialog::ShowValues() {
  // The stored mode is used directly as an index, so it has to lie between 0 and 3 here. Checking
  // a button that was unchecked emits toggled, which calls ApplyMode before the fields below are
  // filled.
  m_pMode[m_Settings.m_iRadioSettings]->setChecked(true);
  m_pServerAddress->setText(text1252::ToQString(m_Settings.m_sSMTPAddress));
  m_pUserName->setText(text1252::ToQString(m_Settings.m_sSMTPUserName));
  m_pPassword->setText(text1252::ToQString(m_Settings.m_sSMTPPassword));
  m_pPasswordRepeat->setText(text1252::ToQString(m_Settings.m_sSMTPPasswordRepeat));
  m_pFromEmail->setText(text1252::ToQString(m_Settings.m_sFromEmail));
  m_pFromName->setText(text1252::ToQString(m_Settings.m_sFromName));
  m_pEmailTo->setText(text1252::ToQString(m_Settings.m_sEmailTo));
  m_pCustomHello->setText(text1252::ToQString(m_Settings.m_sCustomHello));
  m_pCaFile->setText(text1252::ToQString(m_Settings.m_sSMTPCaFile));
  m_pAllowPlainAuth->setChecked(m_Settings.m_bAllowPlainAuth);
  // Set directly as well, because toggled is emitted just when the state changes: the box starts
  // unchecked, so a stored false would send no signal and leave the warning visible.
  m_pPlainNote->setVisible(m_Settings.m_bAllowPlainAuth);
}

int CMailSettingsDialog::Mode() const {
  for (int i = 0; i < 4; ++i)
    if (m_pMode[i]->isChecked()) return i;
  // With no button checked the answer is the mode that sends nothing.
  return kEmailModeNone;
}

QString CMailSettingsDialog::TestLog() const { return m_pLog->toPlainText(); }

// Brings the controls and the window size in line with the checked mode. The order matters: first
// the group is shown or hidden, then the layouts are renewed from the inside outwards, and the
// window is measured last.
void CMailSettingsDialog::ApplyMode() {
  const bool smtp = Mode() == kEmailModeSmtpFirst || Mode() == kEmailModeSmtpOnly;
  for (QLineEdit* edit : {m_pServerAddress, m_pUserName, m_pPassword, m_pPasswordRepeat, m_pFromEmail,
                          m_pFromName, m_pEmailTo, m_pCustomHello, m_pCaFile}) {
    edit->setReadOnly(!smtp);
    edit->setEnabled(smtp);
  }
  m_pAllowPlainAuth->setEnabled(smtp);
  m_pTestConnection->setEnabled(smtp);
  // Without SMTP the window shrinks to hide the group; OK and Cancel move up with the layout.
  m_pSmtpGroup->setVisible(smtp);
  // Showing or hiding the group posts its layout request for later. The size is needed at once, so
  // the layouts are recomputed by hand; otherwise the window would be measured with the old
  // contents.
  m_pChoices->layout()->invalidate();
  m_pChoices->layout()->activate();
  m_pChoicesArea->updateGeometry();
  m_pContent->layout()->invalidate();
  m_pContent->layout()->activate();
  screen_size::SetMinimumFromLayout(this);
  // A window on the screen keeps the width the user gave it; before that its width means nothing
  // yet and the hint is used. Wrapped texts need more height in a narrower window, which
  // heightForWidth reports; it is -1 when the layout does not depend on the width, and the maximum
  // then leaves the hint.
  const int wide = isVisible() ? width() : sizeHint().width();
  screen_size::FitOnScreen(this, wide, std::max(sizeHint().height(), heightForWidth(wide)));
  // This comes after the fields were enabled, since a disabled field does not take the focus.
  if (smtp) m_pServerAddress->setFocus();
}

void CMailSettingsDialog::ShowMessage(const QString& text) {
  if (m_pPrompter) {
    m_pPrompter->Message(text);
  } else {
    QMessageBox::information(this, windowTitle(), text);
  }
}

// Stops at the first field whose text is refused and puts the focus there. By then the mode and
// the earlier fields are already written, so a caller has to drop the object after a false. Fields
// are read in each mode, also while disabled, so their texts are carried along when SMTP is not
// chosen.
bool CMailSettingsDialog::ValuesFromScreen(CEmailSettings& values) {
  values.m_iRadioSettings = Mode();
  struct {
    QLineEdit* edit;
    std::string* value;
  } fields[] = {
      {m_pServerAddress, &values.m_sSMTPAddress}, {m_pUserName, &values.m_sSMTPUserName},
      {m_pPassword, &values.m_sSMTPPassword},     {m_pPasswordRepeat, &values.m_sSMTPPasswordRepeat},
      {m_pFromEmail, &values.m_sFromEmail},       {m_pFromName, &values.m_sFromName},
      {m_pEmailTo, &values.m_sEmailTo},           {m_pCustomHello, &values.m_sCustomHello},
      {m_pCaFile, &values.m_sSMTPCaFile}};
  for (auto& f : fields) {
    QChar bad;
    if (!text1252::FromQString(f.edit->text(), *f.value, &bad)) {
      ShowMessage(text1252::RefusalText(bad));
      f.edit->setFocus();
      return false;
    }
  }
  values.m_bAllowPlainAuth = m_pAllowPlainAuth->isChecked();
  return true;
}

// Checks first and saves last: each refusal returns without calling the base class, so the dialog
// stays open and nothing is stored. The address and the password are checked just for the modes
// that use SMTP. "abc" repeated as "abd" is refused.
void CMailSettingsDialog::accept() {
  CEmailSettings values;
  if (!ValuesFromScreen(values)) return;
  if (values.UsesSmtp()) {
    if (values.m_sSMTPAddress.empty()) {
      ShowMessage(QStringLiteral("You have not provided an SMTP address."));
      m_pServerAddress->setFocus();
      return;
    }
    // An empty password is accepted whatever the repetition holds.
    if (!values.m_sSMTPPassword.empty() && values.m_sSMTPPassword != values.m_sSMTPPasswordRepeat) {
      ShowMessage(QStringLiteral("Passwords are not equal."));
      m_pPassword->setFocus();
      return;
    }
  }
  values.SaveEmailSettings(m_Store);
  m_Settings = values;
  QDialog::accept();
}

// Runs the whole exchange before it returns, with what is on the screen at that moment. Nothing is
// saved, so the values can be tried before OK, and the repeated password is not compared here.
void CMailSettingsDialog::TestConnection() {
  CEmailSettings values;
  if (!ValuesFromScreen(values)) return;
  // The log takes the place of the controls, a tenth of the width from each side.
  const bool contentVisible = !m_pContent->isHidden();
  // The state kept above comes from isHidden, which tells whether the widget itself was hidden.
  // isVisible would also be false when just the dialog is not on the screen.
  m_pContent->hide();
  const int margin = width() / 10;
  m_pRight->setContentsMargins(margin, 0, margin, 0);
  // Cleared at the start and not at the end, so TestLog can still return the exchange after the
  // field is hidden.
  m_pLog->clear();
  m_pLog->show();
  // Override cursors are stacked, so this needs its restoreOverrideCursor on each way out of the
  // block.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CLogFieldSink sink(m_pLog);
  bool sent = SendTestMessage(values, &sink, m_nReplyTimeoutMs);
  QApplication::restoreOverrideCursor();
  // The result is announced while the log still shows, so the exchange can be read beside it. The
  // controls come back afterwards.
  ShowMessage(sent ? QStringLiteral("Email was Sent.")
                   : QStringLiteral("Error could not sent please check your email settings and see log."));
  m_pLog->hide();
  m_pRight->setContentsMargins(0, 0, 0, 0);
  m_pContent->setVisible(contentVisible);
}
