/*
 * Builds the two request screens as widgets around a controller that holds the record. ShowRecord
 * copies the controller's values into the fields, and Fields reads them back as one value when OK
 * or Save is pressed. Pictures take a shorter path: a chosen or pasted one goes to the box and the
 * controller at once, before any OK. Both constructors need the same order: controller, banner,
 * fields, picture row, buttons, layout, and only then ShowRecord. The two Run functions at the end
 * show a dialog modally and turn its result into a bool.
 */
#include "ui/request_dialogs.h"
#include "ui/white_background.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "records/signature_data.h"
#include "settings/settings_store.h"
#include "ui/picture_box.h"
#include "ui/screen_size.h"

namespace {

// Texts of the system carry CR LF; Qt wants line feeds.
QString Lines(const char* text) { return QString::fromLatin1(text).replace("\r\n", "\n"); }

// The tooltip is taken as Latin-1 with its CR LF turned into a line feed, so a two-line tip shows
// as two lines.
QPushButton* Button(const QString& text, const char* tooltip, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setToolTip(Lines(tooltip));
  button->setObjectName(name);
  // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a line edit
  // could press Load or an add button. With this off, Enter is left to the button box's own OK and
  // Cancel.
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* MultiLine(const char* name, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(name);
  // Tab moves on to the next field instead of putting a tab character into the text, so the form
  // can be walked through by keyboard.
  edit->setTabChangesFocus(true);
  // The height stays between 48 and 72 pixels, so that several such fields fit on one screen;
  // longer text scrolls inside the field.
  edit->setMinimumHeight(48);
  edit->setMaximumHeight(72);
  return edit;
}

QLineEdit* SingleLine(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

// A field's label, tied to it: Alt with the marked letter goes to the field, and screen readers
// name the field after the label.
QLabel* FieldLabel(const char* text, QWidget* field, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setWordWrap(true);
  // A buddy works only with a marked letter in the label's text, so the '&' has to stay in the
  // text given to the label.
  label->setBuddy(field);
  // The spoken name drops the mark and the outer blanks: "Company &Name: " becomes "Company
  // Name:".
  field->setAccessibleName(QString::fromLatin1(text).remove('&').trimmed());
  return label;
}

// The picture box says what it holds; Ctrl+V in it pastes a picture.
void DescribePictureBox(CPictureBox* box, const char* name) {
  box->setAccessibleName(QString::fromLatin1(name));
  box->setAccessibleDescription("Ctrl+V pastes a picture from the clipboard.");
}

// The clipboard's picture, if it holds one.
QImage ClipboardPicture() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A clipboard without a picture gives a null image, the same answer as no clipboard at all, so
  // callers need only test isNull().
  return clipboard ? clipboard->image() : QImage();
}

// Both request screens: the banner across the top, then the fields, the picture row and the buttons.
void LayOutScreen(QDialog* dialog, QWidget* banner, QLayout* form, QLayout* pictureRow, QWidget* buttons,
                  int width) {
  // The margins belong to this inner layout, while the outer one has none: that lets the banner's
  // colour reach the window's edges.
  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 8, 12, 12);
  body->addLayout(form);
  body->addLayout(pictureRow);
  body->addWidget(buttons);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(banner);
  layout->addLayout(body);
  // The order matters: caption room raises the buttons' minimum widths, the window's minimum is
  // then computed from them, and FitOnScreen respects that minimum. The search is recursive, so OK
  // and Cancel inside the button box are widened too.
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) screen_size::GiveCaptionRoom(button);
  screen_size::SetMinimumFromLayout(dialog);
  screen_size::FitOnScreen(dialog, width, dialog->sizeHint().height());
}

}  // namespace

CBannerStrip::CBannerStrip(const QString& heading, const QString& text, QWidget* parent) : QWidget(parent) {
  setObjectName("banner");
  // A plain child widget does not paint its palette's Window colour unless this is on. The text
  // colour is fixed together with the background, so that a dark desktop theme cannot put light
  // text on the light strip.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x87, 0xF4, 0xA1));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  m_pHeading = new QLabel(heading, this);
  // QLabel guesses the format by default and would render text that looks like HTML; as plain
  // text, characters such as '<' appear as written.
  m_pHeading->setTextFormat(Qt::PlainText);
  QFont bold = m_pHeading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  m_pHeading->setFont(bold);
  // Text() reads the label back, so it returns the text with line feeds, not the CR LF form that
  // was passed in.
  m_pText = new QLabel(QString(text).replace("\r\n", "\n"), this);
  m_pText->setTextFormat(Qt::PlainText);
  m_pText->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(m_pHeading);
  layout->addWidget(m_pText);
}

QString CBannerStrip::Heading() const { return m_pHeading->text(); }
QString CBannerStrip::Text() const { return m_pText->text(); }

// ---------------------------------------------------------------------------------------------

CCertificateRequestDialog::CCertificateRequestDialog(IPrompter& prompter, CSettingsStore& settings,
                                                     ILogSink* log, CSignatureData* record, QWidget* parent,
                                                     CRequestScreenBase::Clock clock)
    : QDialog(parent),
      m_pController(
          std::make_unique<CCertificateRequestScreen>(prompter, settings, log, record, std::move(clock))) {
  setWindowTitle("Apply for Certificate");
  setObjectName("certificateRequest");
  UseWhiteBackground(this);
  // The controller is created in the initializer list, so it can already supply the caption and
  // text here.
  m_pBanner = new CBannerStrip(m_pController->Caption(), m_pController->BannerText(), this);

  m_pCompanyName = SingleLine("companyName", this);
  // The field holds one character more than kNameLimit, so a name just over the limit can still
  // reach the controller's Ok. Anything longer is cut by the field, whether typed or set by
  // ShowRecord.
  m_pCompanyName->setMaxLength(CCertificateRequestScreen::kNameLimit + 1);
  m_pCompanyAddress = MultiLine("companyAddress", this);
  m_pCompanyInformation = MultiLine("companyInformation", this);
  m_pResponsible = SingleLine("responsible", this);
  m_pResponsible->setMaxLength(CCertificateRequestScreen::kNameLimit + 1);
  m_pIssuerContact = MultiLine("issuerContact", this);

  auto* form = new QFormLayout;
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);
  // The marked letters must differ within the form (here N, A, I, R and T): with two alike, the
  // Alt shortcut is ambiguous and no longer leads straight to one field.
  form->addRow(FieldLabel("Company &Name: ", m_pCompanyName, this), m_pCompanyName);
  form->addRow(FieldLabel("Company &Address", m_pCompanyAddress, this), m_pCompanyAddress);
  form->addRow(FieldLabel("Company &Information:", m_pCompanyInformation, this), m_pCompanyInformation);
  form->addRow(
      FieldLabel("Signature issuer &responsible or Company signature maintainer:", m_pResponsible, this),
      m_pResponsible);
  form->addRow(FieldLabel("Signature issuer Con&tact information:", m_pIssuerContact, this),
               m_pIssuerContact);

  m_pPicture = new CPictureBox(CCertificateRequestScreen::kPictureBox, this);
  m_pPicture->setObjectName("logo");
  DescribePictureBox(m_pPicture, "Company logo");
  auto* load = Button("Load", "Click here to load an old unsigned certificate.", "load", this);
  auto* add =
      Button("Add logo", "Add your company icon.\r\n (Preferred size 312x80 pixels)", "addPicture", this);
  auto* paste = Button("Paste logo", "Paste your company icon.\r\n (Preferred size 312x80 pixels)",
                       "pastePicture", this);
  // This row has no parent yet; it and the form come under the dialog when LayOutScreen adds them
  // to the body.
  auto* pictureRow = new QHBoxLayout;
  pictureRow->addWidget(m_pPicture);
  auto* pictureButtons = new QVBoxLayout;
  pictureButtons->addWidget(add);
  pictureButtons->addWidget(paste);
  pictureButtons->addStretch();
  pictureRow->addLayout(pictureButtons);
  pictureRow->addStretch();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The action role makes the button neither accept nor reject, so a click on it leaves the dialog
  // open and runs only the command connected below.
  buttons->addButton(load, QDialogButtonBox::ActionRole);
  // QDialog::accept is virtual, so this connection reaches the override below, and OK closes the
  // dialog only when the controller agrees.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(load, &QPushButton::clicked, this, [this] { LoadCommand(); });
  connect(add, &QPushButton::clicked, this, [this] { AddPictureCommand(); });
  connect(paste, &QPushButton::clicked, this, [this] { PastePictureCommand(); });
  // Ctrl+V in the picture box takes the same path as the paste button.
  connect(m_pPicture, &CPictureBox::PasteRequested, this, [this] { PastePictureCommand(); });

  // All buttons must exist by now, since the layout step looks them up among the dialog's
  // children.
  LayOutScreen(this, m_pBanner, form, pictureRow, buttons, 620);
  ShowRecord();
  m_pCompanyName->setFocus();
}

// The controller is destroyed with the members, before the QWidget destructor deletes the child
// widgets, so nothing run during their deletion may use m_pController.
CCertificateRequestDialog::~CCertificateRequestDialog() = default;

// The values are matched to the members of SFields by position. They are all texts, so a swapped
// pair would still compile and land in the wrong field.
CCertificateRequestScreen::SFields CCertificateRequestDialog::Fields() const {
  return {m_pCompanyName->text(), m_pCompanyAddress->toPlainText(), m_pCompanyInformation->toPlainText(),
          m_pResponsible->text(), m_pIssuerContact->toPlainText()};
}

// Overwrites every field and the picture, so whatever was typed since the last call is lost. It
// runs once when the screen is built and again after a successful load.
void CCertificateRequestDialog::ShowRecord() {
  const auto f = m_pController->FieldsFromRecord();
  m_pCompanyName->setText(f.sCompanyName);
  m_pCompanyAddress->setPlainText(f.sCompanyAddress);
  m_pCompanyInformation->setPlainText(f.sCompanyInformation);
  m_pResponsible->setText(f.sResponsible);
  m_pIssuerContact->setPlainText(f.sIssuerContact);
  m_pPicture->SetPicture(m_pController->RecordPicture());
}

void CCertificateRequestDialog::LoadCommand() {
  // When Load returns false, the typed texts stay as they are.
  if (!m_pController->Load()) return;
  ShowRecord();
}

void CCertificateRequestDialog::AddPictureCommand() {
  QImage image;
  if (!m_pController->ChoosePictureFile(image)) return;
  m_pPicture->SetPicture(image);
  // The return value and the image are tested separately: a null image is shown in the box but not
  // handed to the controller.
  if (!image.isNull()) m_pController->AcceptPicture(image);
}

void CCertificateRequestDialog::PastePictureCommand() {
  const QImage image = ClipboardPicture();
  // Without a picture on the clipboard nothing happens, and the box keeps the one it shows.
  if (image.isNull()) return;
  m_pPicture->SetPicture(image);
  m_pController->AcceptPicture(image);
}

// When the controller's Ok returns false, the dialog stays open with the fields as typed. Cancel
// does not come through here, so the texts in the fields are then never handed over.
void CCertificateRequestDialog::accept() {
  if (m_pController->Ok(Fields())) QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

CSignatureRequestDialog::CSignatureRequestDialog(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                                                 SSignatureRequestSettings& requestSettings,
                                                 CSignatureData* record, QWidget* parent,
                                                 CRequestScreenBase::Clock clock)
    : QDialog(parent),
      m_pController(std::make_unique<CSignatureRequestScreen>(prompter, settings, log, requestSettings,
                                                              record, std::move(clock))) {
  setWindowTitle(requestSettings.sCaption);
  setObjectName("signatureRequest");
  UseWhiteBackground(this);
  // Title and banner come from the caller's settings here, not from the controller as on the
  // certificate screen.
  m_pBanner = new CBannerStrip(requestSettings.sCaption, requestSettings.sBannerText, this);

  m_pName = SingleLine("name", this);
  m_pTitle = SingleLine("title", this);
  m_pEmail = SingleLine("email", this);
  m_pContact = MultiLine("contact", this);
  auto* form = new QFormLayout;
  form->addRow(FieldLabel("&Name: ", m_pName, this), m_pName);
  form->addRow(FieldLabel("&Title: ", m_pTitle, this), m_pTitle);
  form->addRow(FieldLabel("&Email Address", m_pEmail, this), m_pEmail);
  form->addRow(FieldLabel("Contact &information:", m_pContact, this), m_pContact);

  m_pPicture = new CPictureBox(CSignatureRequestScreen::kPictureBox, this);
  m_pPicture->setObjectName("signaturePicture");
  DescribePictureBox(m_pPicture, "Signature picture");
  auto* load = Button("Load signature", "Click here to load an old uncertified signature.", "load", this);
  auto* save = Button("Save", "Click here to save an old uncertified signature.", "save", this);
  auto* add =
      Button("Add Signature picture",
             "Add a signature picture (recommended).\r\n (Preferred size 162x54 pixels)", "addPicture", this);
  auto* paste = Button("Paste Signature picture",
                       "Paste signature picture (recommended).\r\n (Preferred size 162x54 pixels)",
                       "pastePicture", this);
  auto* pictureRow = new QHBoxLayout;
  pictureRow->addWidget(m_pPicture);
  auto* pictureButtons = new QVBoxLayout;
  pictureButtons->addWidget(add);
  pictureButtons->addWidget(paste);
  pictureButtons->addStretch();
  pictureRow->addLayout(pictureButtons);
  pictureRow->addStretch();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->addButton(load, QDialogButtonBox::ActionRole);
  buttons->addButton(save, QDialogButtonBox::ActionRole);
  save->setVisible(!requestSettings.bSaveOnOk);  // after the box has taken it, which shows it
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(load, &QPushButton::clicked, this, [this] { LoadCommand(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveCommand(); });
  connect(add, &QPushButton::clicked, this, [this] { AddPictureCommand(); });
  connect(paste, &QPushButton::clicked, this, [this] { PastePictureCommand(); });
  connect(m_pPicture, &CPictureBox::PasteRequested, this, [this] { PastePictureCommand(); });

  LayOutScreen(this, m_pBanner, form, pictureRow, buttons, 560);
  ShowRecord();
  m_pName->setFocus();
  // A zero timer fires only once the event loop runs, so the load starts after exec() has shown
  // the screen rather than inside the constructor. With the dialog as context, it does not fire if
  // the dialog is gone by then.
  if (requestSettings.bLoadAtStart) QTimer::singleShot(0, this, [this] { LoadCommand(); });
}

CSignatureRequestDialog::~CSignatureRequestDialog() = default;

CSignatureRequestScreen::SFields CSignatureRequestDialog::Fields() const {
  return {m_pName->text(), m_pTitle->text(), m_pEmail->text(), m_pContact->toPlainText()};
}

void CSignatureRequestDialog::ShowRecord() {
  const auto f = m_pController->FieldsFromRecord();
  m_pName->setText(f.sName);
  m_pTitle->setText(f.sTitle);
  m_pEmail->setText(f.sEmail);
  m_pContact->setPlainText(f.sContact);
  m_pPicture->SetPicture(m_pController->RecordPicture());
}

void CSignatureRequestDialog::LoadCommand() {
  // The controller gets a callback that fills the text fields with "---" and leaves the picture
  // alone. ShowRecord replaces those marks when Load returns true; otherwise the fields keep what
  // they hold at that point.
  const bool chosen = m_pController->Load([this] {
    for (QLineEdit* edit : {m_pName, m_pTitle, m_pEmail}) edit->setText("---");
    m_pContact->setPlainText("---");
  });
  if (chosen) ShowRecord();
}

// Hands over the fields as they stand and leaves the dialog open.
void CSignatureRequestDialog::SaveCommand() { m_pController->Save(Fields()); }

void CSignatureRequestDialog::AddPictureCommand() {
  QImage image;
  if (!m_pController->ChoosePictureFile(image)) return;
  m_pPicture->SetPicture(image);
  if (!image.isNull()) m_pController->AcceptPicture(image);
}

void CSignatureRequestDialog::PastePictureCommand() {
  const QImage image = ClipboardPicture();
  if (image.isNull()) return;
  m_pPicture->SetPicture(image);
  m_pController->AcceptPicture(image);
}

// The same gate as on the certificate screen: only a true Ok lets the dialog close as accepted.
void CSignatureRequestDialog::accept() {
  if (m_pController->Ok(Fields())) QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

bool RunSignatureRequestScreen(QWidget* parent, IPrompter& prompter, SSignatureRequestSettings& settings,
                               CSignatureData& record, ILogSink* log) {
  // Declared before the dialog so that it is destroyed after it: the dialog's controller is given
  // a reference to this store.
  CSettingsStore store;
  // The dialog works on the caller's record by address. No copy is kept here to restore after
  // Cancel.
  CSignatureRequestDialog dialog(prompter, store, log, settings, &record, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool RunCertificateRequestScreen(QWidget* parent, IPrompter& prompter, CSignatureData& record,
                                 ILogSink* log) {
  // As above, the store has to outlive the dialog.
  CSettingsStore store;
  CCertificateRequestDialog dialog(prompter, store, log, &record, parent);
  return dialog.exec() == QDialog::Accepted;
}
