/*
 * Builds the signature window and acts as the controller's view: clicks, drops and close requests
 * go to the controller, which answers through the Show and Set methods. The constructor makes the
 * widgets, files the commands and description fields in a map by control id, lays them out and
 * registers the view last, when the methods have something to work on. The form and the log share
 * one stack, and the focus is remembered while the form is away. Closing passes through
 * closeEvent, where the controller may delay it. The controller is held by reference and must
 * outlive the window.
 */
#include "ui/document_window.h"
#include "ui/report_printing.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include "app/picture.h"
#include "document/document_controller.h"
#include "ui/log_view.h"
#include "ui/screen_size.h"
#include "ui/signature_strip_view.h"
#include "ui/status_icons.h"
#include "ui/text_field_focus.h"
#include "ui/vertical_scroll_area.h"
#include "ui/white_background.h"

namespace {

using C = EDocumentControl;

// Busy mode's wheel turns every 150 ms.
constexpr int kWheelPeriod = 150;

// Qt breaks a tooltip's lines at "\n", so the CR of the table's line ends is taken out.
QString Lines(const char* text) { return QString::fromLatin1(text).replace("\r\n", "\n"); }

// Icons of the commands that have no picture in the style: comments, signers, merge, print.
QIcon Drawn(C control) {
  QPixmap pixmap(32, 32);
  // A new pixmap's pixels are undefined until filled; transparent lets the button's own background
  // show around the strokes.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x2E, 0x7D, 0x32);
  p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Draws a plus sign centred on c, 9 units wide and high. It leaves its own pen on the painter,
  // so it is called after the strokes that need the ink pen.
  auto plus = [&](QPointF c, QColor colour) {
    p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-4.5, 0), c + QPointF(4.5, 0));
    p.drawLine(c + QPointF(0, -4.5), c + QPointF(0, 4.5));
  };
  switch (control) {
    case C::AddComments:
    case C::ShowComments: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3, 5, 24, 16), 4, 4);
      bubble.moveTo(9, 21);
      bubble.lineTo(8, 27);
      bubble.lineTo(15, 21);
      p.setBrush(QColor(0xE8, 0xF5, 0xE9));
      // The tail is a second figure that touches the box along its lower edge. simplified() joins
      // both into one outline; without it a line would cross the bubble where the tail starts.
      p.drawPath(bubble.simplified());
      p.drawLine(QPointF(8, 11), QPointF(22, 11));
      p.drawLine(QPointF(8, 15.5), QPointF(18, 15.5));
      if (control == C::AddComments) plus(QPointF(26, 25), QColor(0x15, 0x65, 0xC0));
      break;
    }
    case C::AddSigner:
    case C::RemoveUnsigned: {
      p.setBrush(QColor(0xE8, 0xF5, 0xE9));
      p.drawEllipse(QRectF(8, 4, 10, 10));
      // Angles count in sixteenths of a degree, so this is the upper half of a circle around (13,
      // 25): the shoulders under the head.
      p.drawChord(QRectF(3, 15, 20, 20), 0, 180 * 16);
      if (control == C::AddSigner) {
        plus(QPointF(26, 13), QColor(0x15, 0x65, 0xC0));
      } else {
        p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(21.5, 8.5), QPointF(30.5, 17.5));
        p.drawLine(QPointF(30.5, 8.5), QPointF(21.5, 17.5));
      }
      break;
    }
    case C::MergeSig: {
      p.drawLine(QPointF(5, 6), QPointF(14, 16));
      p.drawLine(QPointF(5, 26), QPointF(14, 16));
      p.drawLine(QPointF(14, 16), QPointF(27, 16));
      p.drawLine(QPointF(22, 11), QPointF(27, 16));
      p.drawLine(QPointF(22, 21), QPointF(27, 16));
      break;
    }
    case C::Print: {
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9, 3, 14, 9));
      // The order of drawing makes the picture: the printer's body covers the lower edge of the
      // first sheet (3 to 12 against 11), and the second sheet is then drawn over the body.
      p.setBrush(QColor(0xE8, 0xF5, 0xE9));
      p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9, 19, 14, 10));
      p.drawLine(QPointF(12, 23), QPointF(20, 23));
      p.drawLine(QPointF(12, 26), QPointF(18, 26));
      break;
    }
    default: break;
  }
  return QIcon(pixmap);
}

// The ids without a case here fall through to Drawn. An id that has no picture there either gets a
// fully transparent icon, so a new icon-only command would show as an empty button until one of
// the two functions knows it.
QIcon CommandIcon(C control, QStyle* style) {
  switch (control) {
    case C::SelectFile: return style->standardIcon(QStyle::SP_FileIcon);
    case C::Load: return style->standardIcon(QStyle::SP_DialogOpenButton);
    case C::SaveAs: return style->standardIcon(QStyle::SP_DialogSaveButton);
    case C::MoreInfo: return style->standardIcon(QStyle::SP_FileDialogInfoView);
    case C::Close: return style->standardIcon(QStyle::SP_DialogCloseButton);
    case C::SignApproved: return status_icons::Icon(EStripIcon::Approved);
    case C::SignNotApproved: return status_icons::Icon(EStripIcon::NotApproved);
    case C::Review: return style->standardIcon(QStyle::SP_FileDialogContentsView);
    case C::ExternalCompare: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    default: return Drawn(control);
  }
}

// Ties the label to its field in both directions, as buddy and as accessible name, and returns it
// for the caller to place. Trimming takes off outer spaces but leaves the colon: "Title: " is read
// as "Title:".
QLabel* FieldLabel(const char* text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setBuddy(buddy);
  // Screen readers name the field after its label.
  buddy->setAccessibleName(QString::fromLatin1(text).trimmed());
  // An editable list is read through its own text field, which needs the name too.
  if (auto* combo = qobject_cast<QComboBox*>(buddy); combo && combo->lineEdit())
    combo->lineEdit()->setAccessibleName(QString::fromLatin1(text).trimmed());
  return label;
}

QLineEdit* LineField(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

// Without NoInsert, pressing Enter in an editable list would add the typed text to its choices. An
// editable list can still hold text that is not among its items.
QComboBox* Combo(const char* name, bool editable, const QStringList& items, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(editable);
  combo->addItems(items);
  if (editable) combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

QPlainTextEdit* HashField(const char* name, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setTabChangesFocus(true);
  FocusOnTheFieldAlone(edit);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // One point smaller than the field's normal font, but not under 7. A font sized in pixels
  // reports -1 as its point size, and the lower bound covers that case too.
  mono.setPointSizeF(std::max(7.0, edit->font().pointSizeF() - 1));
  edit->setFont(mono);
  const int lineHeight = QFontMetrics(mono).lineSpacing();
  // Room for two lines of the fixed font plus 12 pixels for frame and margins. There is no
  // wrapping and no scroll bar, so a longer line or a third one is out of sight, though still in
  // the text.
  edit->setFixedHeight(2 * lineHeight + 12);
  return edit;
}

// An editable list takes the text as it is. A fixed list must find it, with upper and lower case
// counting, or get it as a new item. An empty text that is not an item gives index -1, so nothing
// is selected and ReadForm reads back an empty string.
void SetComboText(QComboBox* combo, const QString& text) {
  if (combo->isEditable()) {
    combo->setCurrentText(text);
    return;
  }
  int index = combo->findText(text);
  if (index < 0 && !text.isEmpty()) {
    // A status written by another program still shows.
    combo->addItem(text);
    // The new item is at the end: added to the three built-in statuses it has index 3. It stays in
    // the list, so the same text is found the next time and not added twice.
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

}  // namespace

// The one table the buttons are made from, built at the first call. A row holds the id, caption,
// tooltip and whether the button shows just its icon. An empty tooltip means none, and it must not
// be null because MakeButton reads its first character. A new command also needs an icon, a place
// in a layout, a position in SetTabOrder and a connection in ConnectCommands.
const std::vector<CDocumentWindow::SCommand>& CDocumentWindow::Commands() {
  static const std::vector<SCommand> commands = {
      {C::SelectFile, "Select file", "Select a file to be signed.", true},
      {C::Load, "Load",
       "Click Here to open a file signature.\r\nYou can also drag a file to this dialog to open it.", false},
      {C::SaveAs, "Save as", "Save signature as.\r\nNotice: This function can be used to make templates.",
       false},
      {C::MoreInfo, "More info", "Click here to get more info and see the log.", false},
      {C::Close, "Close", "", false},
      {C::SignApproved, "Sign file as approved",
       "Sign the file as Approved.\r\n After first signature no changes can be done, (only comments can be "
       "added).",
       false},
      {C::SignNotApproved, "Sign file as not approved",
       "Sign the file as not Approved.\r\n After first signature no changes can be done (only comments can "
       "be "
       "added).",
       false},
      {C::Review, "Open file for review",
       "Open a copy of the file for review (if the file is embedded into signature).", false},
      {C::ExternalCompare, "External compare",
       "Compare this signature file hash with an external file to check if they are the same.\r\nThis can be "
       "used "
       "to check if a certain external document is signed or not. ",
       false},
      {C::MergeSig, "Merge Sig",
       "Merge signature files.\r\n Sometimes people are signing different copies of the same file signature "
       "(traveling, local copy, etc). It is possible to merge all to one file here.",
       true},
      {C::AddSigner, "Add other Signature",
       "Add another signature contact to notifiy that this document needs to be signed by signature "
       "holder.\r\nYou "
       "need the public signature information info (*.PSI) to add others.",
       true},
      {C::RemoveUnsigned, "Remove all Unsigned", "Remove all Unsigned signatures.", true},
      {C::AddComments, "Add Comments", "Add comments to the signature.", true},
      {C::ShowComments, "Show Comments",
       "Show the comments.\r\nEveryone can add comments about the file and the signature.\r\nNotice that the "
       "comments are not part of the signature and are not digitally signed.",
       true},
      {C::Print, "Print",
       "Make a paper copy of the signature.\r\n This is not recommended, but the possibilty exist for "
       "printing to "
       "PDF, image or paper.",
       true},
  };
  return commands;
}

// Needs m_pForm, the button's first parent. The object name is the caption without spaces, so
// "Sign file as approved" becomes "Signfileasapproved"; a changed caption changes the name by
// which the button can be looked up.
QPushButton* CDocumentWindow::MakeButton(const SCommand& command) {
  auto* button = new QPushButton(m_pForm);
  button->setObjectName(QString::fromLatin1(command.caption).remove(' '));
  button->setIcon(CommandIcon(command.control, style()));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
  // could then press one of them, perhaps a signing command.
  button->setAutoDefault(false);
  button->setAccessibleName(QString::fromLatin1(command.caption));
  if (*command.tooltip) button->setToolTip(Lines(command.tooltip));
  if (command.iconOnly) {
    // 27x23 dialog units: only the icon shows; the caption stays the accessible name.
    button->setIconSize(QSize(26, 26));
    button->setFixedSize(40, 37);
  } else {
    button->setText(QString::fromLatin1(command.caption));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(32);
  }
  // Button() finds the button through this entry, so the layouts, the connections and the tab
  // order can be set up once the buttons have been made.
  m_controls.insert(command.control, button);
  return button;
}

CDocumentWindow::CDocumentWindow(CDocumentController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
  setObjectName("documentWindow");
  // Unsaved changes show as a mark after the title.
  setWindowTitle("Signature Info [*]");
  setAcceptDrops(true);
  // Creates the size grip as a child of the window. MakePages looks for it to set the bottom
  // margin, so this has to come before.
  setSizeGripEnabled(true);
  UseWhiteBackground(this);

  m_pStack = new QStackedWidget(this);
  m_pForm = new QWidget(m_pStack);
  m_pForm->setObjectName("form");

  MakeDescriptionFields();
  MakeStatusFields();

  // Buttons come after the fields and before LayOutForm, which takes them from the map by id.
  for (const SCommand& command : Commands()) MakeButton(command);
  // "More info" stays when the log covers the form.
  Button(C::MoreInfo)->setParent(this);

  LayOutForm();
  MakePages();
  ConnectCommands();

  // The wanted size, within the screen: on a low screen the form scrolls inside the window.
  SetTabOrder();
  screen_size::FitOnScreen(this, 860, 700);
  m_controller.SetView(this);
}

// The description: the file, its fields, the boxes and the hashes.
void CDocumentWindow::MakeDescriptionFields() {
  m_pFilePath = LineField("filePath", m_pForm);
  m_pFilePath->setReadOnly(true);
  m_pTitle = Combo(
      "title", true,
      {"Customer Requirement Specification", "Requirement Verification Specification", "Design Specification",
       "Design Verification Specification ", "System Test ", "Test log", "Risk Analysis"},
      m_pForm);
  // Adding items to an empty list selects the first one, so the title would start as "Customer
  // Requirement Specification". Index and text are cleared to begin with an empty field.
  m_pTitle->setCurrentIndex(-1);
  m_pTitle->setCurrentText(QString());
  m_pProjectID = LineField("projectID", m_pForm);
  m_pOther = LineField("other", m_pForm);
  m_pCreated = LineField("created", m_pForm);
  m_pVersion = Combo(
      "version", true,
      {"00.01", "00.02", "00.03", "00.04", "00.05", "01", "01.01", "01.02", "01.03", "01.04", "01.05", "02"},
      m_pForm);
  m_pVersion->setCurrentText("01");
  // Not editable, so the first item, "Released", is selected from the start until ShowForm sets
  // another status.
  m_pStatus = Combo("status", false, {"Released", "Rejected", "Ready for review"}, m_pForm);
  m_pEmbed = new QCheckBox("File embedded inside signature.", m_pForm);
  m_pEmbed->setObjectName("embed");
  m_pEmbed->setChecked(true);
  m_pEncrypt = new QCheckBox("Encrypt file", m_pForm);
  m_pEncrypt->setObjectName("encrypt");
  m_pCompress = new QCheckBox("Compress file", m_pForm);
  m_pCompress->setObjectName("compress");
  // The box is out of the person's reach but still belongs to the form: ShowForm sets it and
  // ReadForm reads it, so a value put in by the controller comes back unchanged.
  m_pCompress->setEnabled(false);
  m_pCompress->hide();
  m_pFileHash = HashField("fileHash", m_pForm);
  m_pFullHash = HashField("fullHash", m_pForm);

  // These entries let the controller address a field by its id. The hash fields, certificate lines
  // and status lines are not in the map; they are filled by methods of their own or by the log
  // views.
  m_controls.insert(C::FilePath, m_pFilePath);
  m_controls.insert(C::Title, m_pTitle);
  m_controls.insert(C::ProjectID, m_pProjectID);
  m_controls.insert(C::Other, m_pOther);
  m_controls.insert(C::Created, m_pCreated);
  m_controls.insert(C::Version, m_pVersion);
  m_controls.insert(C::Status, m_pStatus);
  m_controls.insert(C::Embed, m_pEmbed);
  m_controls.insert(C::Encrypt, m_pEncrypt);
  m_controls.insert(C::Compress, m_pCompress);
}

// The certificate lines, the logo and the status lines under the form.
void CDocumentWindow::MakeStatusFields() {
  m_pCertificate1 = LineField("certificate1", m_pForm);
  m_pCertificate1->setReadOnly(true);
  m_pCertificate1->setText("Dummy Company");
  // The summary (id, key length, expiry) wraps in the narrow column rather than being cut off.
  m_pCertificate2 = new QPlainTextEdit(m_pForm);
  m_pCertificate2->setObjectName("certificate2");
  m_pCertificate2->setReadOnly(true);
  m_pCertificate2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_pCertificate2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_pCertificate2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_pCertificate2->setTabChangesFocus(true);
  FocusOnTheFieldAlone(m_pCertificate2);
  // The fixed height has to follow the font, as both scroll bars are off: two lines and 12 pixels
  // for the frame and margins.
  m_pCertificate2->setFixedHeight(2 * m_pCertificate2->fontMetrics().lineSpacing() + 12);
  m_pCertificate2->setPlainText("Demo only");
  m_pCertificate2->setAccessibleName("Certificate summary");
  m_pLogo = new QLabel(m_pForm);
  m_pLogo->setObjectName("logo");
  m_pLogo->setAccessibleName("Certificate logo");
  m_pLogo->setAlignment(Qt::AlignCenter);
  // This is also the box ShowCertificate scales a logo into, so changing it changes the size of
  // the pictures.
  m_pLogo->setFixedSize(156, 40);
  UseWhiteBackground(m_pLogo);
  // The view is bound to an object the controller owns, here as for the counts and the log, so new
  // text reaches the window without a method of this class.
  m_pStatusLine = new CLogView(m_controller.StatusLine(), m_pForm);
  m_pStatusLine->setObjectName("statusLine");
  m_pStatusLine->setTabChangesFocus(true);
  m_pStatusLine->setFixedHeight(2 * m_pStatusLine->fontMetrics().lineSpacing() + 12);
  // The entries' verdicts counted, on a line of their own below the verdict.
  m_pCountsLine = new CLogView(m_controller.CountsLine(), m_pForm);
  m_pCountsLine->setObjectName("countsLine");
  m_pCountsLine->setAccessibleName("Signatures counted");
  m_pCountsLine->setTabChangesFocus(true);
  m_pCountsLine->setFixedHeight(m_pCountsLine->fontMetrics().lineSpacing() + 12);
}

// The form's left column, row by row.
QGridLayout* CDocumentWindow::LayOutDescription() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  // Columns 0 and 2 hold labels, 1 and 3 hold fields, and wide fields span 1 to 3. The row number
  // goes up in the last call of a row: "Project ID" and "Other" use the same number, and the field
  // of "Other" moves on to the next row.
  int row = 0;
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_pFilePath, 1);
  fileRow->addWidget(Button(C::SelectFile));
  grid->addWidget(FieldLabel("File:", m_pFilePath, m_pForm), row, 0);
  grid->addLayout(fileRow, row++, 1, 1, 3);
  grid->addWidget(FieldLabel("Title: ", m_pTitle, m_pForm), row, 0);
  grid->addWidget(m_pTitle, row++, 1, 1, 3);
  grid->addWidget(FieldLabel("Project ID:", m_pProjectID, m_pForm), row, 0);
  grid->addWidget(m_pProjectID, row, 1);
  grid->addWidget(FieldLabel("Other:", m_pOther, m_pForm), row, 2);
  grid->addWidget(m_pOther, row++, 3);
  grid->addWidget(FieldLabel("Created:", m_pCreated, m_pForm), row, 0);
  grid->addWidget(m_pCreated, row, 1);
  grid->addWidget(FieldLabel("Version:", m_pVersion, m_pForm), row, 2);
  grid->addWidget(m_pVersion, row++, 3);
  grid->addWidget(FieldLabel("Status:", m_pStatus, m_pForm), row, 0);
  grid->addWidget(m_pStatus, row++, 1);
  auto* checks = new QHBoxLayout;
  checks->addWidget(m_pEmbed);
  checks->addWidget(m_pEncrypt);
  checks->addWidget(m_pCompress);
  checks->addStretch(1);
  grid->addLayout(checks, row++, 1, 1, 3);
  grid->addWidget(FieldLabel("File Hash:", m_pFileHash, m_pForm), row, 0, Qt::AlignTop);
  grid->addWidget(m_pFileHash, row++, 1, 1, 3);
  grid->addWidget(FieldLabel("Full Hash:", m_pFullHash, m_pForm), row, 0, Qt::AlignTop);
  grid->addWidget(m_pFullHash, row++, 1, 1, 3);
  grid->addWidget(FieldLabel("Status :", m_pStatusLine, m_pForm), row, 0, Qt::AlignTop);
  grid->addWidget(m_pStatusLine, row++, 1, 1, 3);
  grid->addWidget(m_pCountsLine, row++, 1, 1, 3);
  // Both field columns get the same stretch and share the extra width, while the label columns
  // keep the width of their text.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return grid;
}

QVBoxLayout* CDocumentWindow::LayOutSideColumn() {
  // Right column: the certificate, then the commands.
  auto* side = new QVBoxLayout;
  side->setSpacing(6);
  side->addWidget(FieldLabel("Certificate info:", m_pCertificate1, m_pForm));
  side->addWidget(m_pCertificate1);
  side->addWidget(m_pCertificate2);
  side->addWidget(m_pLogo, 0, Qt::AlignHCenter);
  side->addSpacing(6);
  // Made here rather than with the other status fields because its place is between the signing
  // buttons and the rest. ShowSigner fills it and hides it when there is no text.
  m_pSigner = new QLabel(m_pForm);
  m_pSigner->setObjectName("signer");
  m_pSigner->setTextFormat(Qt::PlainText);  // a name from a file is shown as written
  m_pSigner->setWordWrap(true);
  // The order of the ids in these lists is the order on the screen. An id must come from
  // Commands(), since Button() returns null for one that has no button.
  for (C control : {C::SignApproved, C::SignNotApproved}) side->addWidget(Button(control));
  side->addWidget(m_pSigner);
  for (C control : {C::Review, C::ExternalCompare, C::Load, C::SaveAs}) side->addWidget(Button(control));
  side->addStretch(1);
  // "External compare" comes and goes with the file hash; the buttons under it keep their place.
  QSizePolicy keepPlace = Button(C::ExternalCompare)->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  Button(C::ExternalCompare)->setSizePolicy(keepPlace);
  return side;
}

// Puts the description and the side column next to each other and the row of small buttons below
// them. It takes widgets that already exist, so it runs after the fields and buttons are made.
void CDocumentWindow::LayOutForm() {
  QGridLayout* grid = LayOutDescription();
  QVBoxLayout* side = LayOutSideColumn();

  auto* small = new QHBoxLayout;
  small->setSpacing(6);
  for (C control : {C::AddSigner, C::RemoveUnsigned, C::AddComments, C::ShowComments, C::MergeSig, C::Print})
    small->addWidget(Button(control));
  small->addStretch(1);
  small->addWidget(Button(C::Close));

  auto* columns = new QHBoxLayout;
  columns->setSpacing(14);
  columns->addLayout(grid, 1);
  auto* sideBox = new QWidget(m_pForm);
  sideBox->setLayout(side);
  // A fixed width leaves the extra width of a larger window to the description, whose column has
  // the stretch. Long button captions have to fit into these 236 pixels.
  sideBox->setFixedWidth(236);
  side->setContentsMargins(0, 0, 0, 0);
  columns->addWidget(sideBox);
  auto* formLayout = new QVBoxLayout(m_pForm);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->addLayout(columns, 1);
  formLayout->addLayout(small);
}

// The form and the log page in one stack, "More info" below them, then the strip.
void CDocumentWindow::MakePages() {
  // ---- the log page ----
  m_pLogPage = new QWidget(m_pStack);
  // PlaceLog sets this layout's margins and is called from resizeEvent, so the page and its layout
  // must exist before the window can get a resize event.
  auto* logLayout = new QVBoxLayout(m_pLogPage);
  m_pLogView = new CLogView(m_controller.Log(), m_pLogPage);
  m_pLogView->setObjectName("documentLog");
  m_pLogView->setAccessibleName("Log");
  m_pLogView->SetWheelPeriod(kWheelPeriod);
  logLayout->addWidget(m_pLogView);
  // A low window scrolls the form rather than squeezing it or the strip.
  m_pFormArea = new CVerticalScrollArea(m_pForm, m_pStack);
  m_pFormArea->setObjectName("formArea");
  // The page is the scroll area around the form, not the form itself; ShowLog has to switch to
  // m_pFormArea for that reason.
  m_pStack->addWidget(m_pFormArea);
  m_pStack->addWidget(m_pLogPage);

  // A child of the window and not of the stack, so the strip stays in view while the log covers
  // the form.
  m_pStrip = new CSignatureStrip(this);
  connect(m_pStrip, &CSignatureStrip::DetailsRequested, this,
          [this](int index) { m_controller.ShowDetails(index); });

  auto* moreRow = new QHBoxLayout;
  moreRow->addStretch(1);
  moreRow->addWidget(Button(C::MoreInfo));
  auto* outer = new QVBoxLayout(this);
  // The size grip in the corner stays clear of the strip's scroll bar.
  const QSizeGrip* grip = findChild<QSizeGrip*>();
  // The bottom margin is at least 12 pixels, or the grip's height plus 2: a grip 16 high gives 18,
  // and no grip gives 12.
  outer->setContentsMargins(14, 12, 14, std::max(12, grip ? grip->sizeHint().height() + 2 : 0));
  outer->setSpacing(8);
  outer->addWidget(m_pStack, 1);
  outer->addLayout(moreRow);
  outer->addWidget(m_pStrip);
}

// Commands without arguments go through a table of member functions. The two signing buttons are
// connected by hand because they share Sign and differ in its argument, and Close goes to the
// window itself so that it passes through closeEvent.
void CDocumentWindow::ConnectCommands() {
  // ---- commands ----
  const QMap<C, void (CDocumentController::*)()> commands = {
      {C::SelectFile, &CDocumentController::SelectFile},
      {C::Load, &CDocumentController::Load},
      {C::SaveAs, &CDocumentController::SaveAs},
      {C::MoreInfo, &CDocumentController::ToggleLog},
      {C::Review, &CDocumentController::Review},
      {C::ExternalCompare, &CDocumentController::ExternalCompare},
      {C::MergeSig, &CDocumentController::MergeSig},
      {C::AddSigner, &CDocumentController::AddSigner},
      {C::RemoveUnsigned, &CDocumentController::RemoveUnsigned},
      {C::AddComments, &CDocumentController::AddComments},
      {C::ShowComments, &CDocumentController::ShowComments},
      {C::Print, &CDocumentController::Print},
  };
  // std::invoke: see the main window's commands (a GCC 12 fault with -fsanitize=vptr).
  for (auto it = commands.begin(); it != commands.end(); ++it) {
    // Copied out of the table, which is gone when this method returns; the lambda must not hold
    // the iterator.
    auto command = it.value();
    connect(Button(it.key()), &QPushButton::clicked, this,
            [this, command] { std::invoke(command, m_controller); });
  }
  connect(Button(C::SignApproved), &QPushButton::clicked, this, [this] { m_controller.Sign(true); });
  connect(Button(C::SignNotApproved), &QPushButton::clicked, this, [this] { m_controller.Sign(false); });
  connect(Button(C::Close), &QPushButton::clicked, this, &QWidget::close);
  // Every change the person makes, by a click, a key or the accessibility toggle action (which
  // toggles without a click); the controller sets the boxes through ShowForm, whose changes are
  // not reported. Queued, so that the toggle has returned to its caller before a question shows.
  connect(
      m_pEmbed, &QCheckBox::toggled, this, [this] { m_controller.EmbedToggled(); }, Qt::QueuedConnection);
  connect(
      m_pEncrypt, &QCheckBox::toggled, this, [this] { m_controller.EncryptToggled(); }, Qt::QueuedConnection);
  // The late answer to a close request that closeEvent had to ignore. The flag goes up before
  // close(), so closeEvent accepts this time without asking the controller a second time.
  connect(&m_controller, &CDocumentController::CloseAllowed, this, [this] {
    m_bCloseAllowed = true;
    close();
  });
}

// Override cursors form one stack for the whole application, so those this window still has on it
// are taken off first; otherwise the wait cursor would stay after the window is gone.
CDocumentWindow::~CDocumentWindow() {
  while (m_nWaitCursors > 0) SetWaitCursor(false);
  // The controller outlives the window and would otherwise keep a pointer to a destroyed view.
  m_controller.SetView(nullptr);
}

// The zero timer fires once exec() runs its event loop, so Open works inside the modal dialog and
// can use the window for what it shows. The path is copied into the lambda, and the call returns
// when the dialog has been closed.
void CDocumentWindow::Run(const QString& pathOrEmpty, bool openMode) {
  QTimer::singleShot(0, this, [this, pathOrEmpty, openMode] { m_controller.Open(pathOrEmpty, openMode); });
  exec();
}

// Gives null for an id that is not in the map and for one whose widget is not a push button, such
// as a text field.
QPushButton* CDocumentWindow::Button(EDocumentControl control) const {
  return qobject_cast<QPushButton*>(m_controls.value(control));
}

bool CDocumentWindow::LogShown() const { return m_pStack->currentWidget() == m_pLogPage; }

// ---- IDocumentView ----

SDocumentForm CDocumentWindow::ReadForm() const {
  // Takes what the widgets hold at this moment, disabled and hidden ones included. For title and
  // version that is the typed text, whether or not it is in the list. Nothing is checked or
  // trimmed here.
  SDocumentForm form;
  form.sFilePath = m_pFilePath->text();
  form.sTitle = m_pTitle->currentText();
  form.sProjectID = m_pProjectID->text();
  form.sOther = m_pOther->text();
  form.sCreated = m_pCreated->text();
  form.sVersion = m_pVersion->currentText();
  form.sStatus = m_pStatus->currentText();
  form.bEmbed = m_pEmbed->isChecked();
  form.bEncrypt = m_pEncrypt->isChecked();
  form.bCompress = m_pCompress->isChecked();
  return form;
}

void CDocumentWindow::ShowForm(const SDocumentForm& form) {
  m_pFilePath->setText(form.sFilePath);
  // Setting a text puts the cursor at its end, and a long path would then show its tail; position
  // 0 shows the beginning.
  m_pFilePath->setCursorPosition(0);
  SetComboText(m_pTitle, form.sTitle);
  m_pProjectID->setText(form.sProjectID);
  m_pOther->setText(form.sOther);
  m_pCreated->setText(form.sCreated);
  SetComboText(m_pVersion, form.sVersion);
  SetComboText(m_pStatus, form.sStatus);
  // The blockers must be in place before setChecked: a toggle that gets out is queued and would
  // reach the controller after this method has ended, as if the person had made it. They let go at
  // the end of the method. The third box has no connection and needs none.
  const QSignalBlocker quietEmbed(m_pEmbed), quietEncrypt(m_pEncrypt);
  m_pEmbed->setChecked(form.bEmbed);
  m_pEncrypt->setChecked(form.bEncrypt);
  m_pCompress->setChecked(form.bCompress);
}

void CDocumentWindow::SetTabOrder() {
  // This list is the Tab order, from the description through the status and certificate lines to
  // the commands. "More info" has to stay last, because the strip is attached to the final
  // element.
  std::vector<QWidget*> order = {m_pFilePath,    Button(C::SelectFile),
                                 m_pTitle,       m_pProjectID,
                                 m_pOther,       m_pCreated,
                                 m_pVersion,     m_pStatus,
                                 m_pEmbed,       m_pEncrypt,
                                 m_pCompress,    m_pFileHash,
                                 m_pFullHash,    m_pStatusLine,
                                 m_pCountsLine,  m_pCertificate1,
                                 m_pCertificate2};
  for (C control :
       {C::SignApproved, C::SignNotApproved, C::Review, C::ExternalCompare, C::Load, C::SaveAs, C::AddSigner,
        C::RemoveUnsigned, C::AddComments, C::ShowComments, C::MergeSig, C::Print, C::Close, C::MoreInfo})
    order.push_back(Button(control));
  // Linking neighbours from front to back builds one chain, as each call puts the second widget
  // right after the first, which the call before has already placed.
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  // The strip's buttons follow "More info"; the strip chains them among themselves.
  QWidget::setTabOrder(order.back(), m_pStrip);
}

void CDocumentWindow::SetEnabled(EDocumentControl control, bool enabled) {
  QWidget* widget = m_controls.value(control);
  if (!widget) return;
  // A control disabled while it has the focus gets it back when it is enabled with the form.
  // (The window's focus widget: a chooser or a message box may have taken the keyboard meanwhile.)
  if (!enabled && focusWidget() == widget) m_pFocusBack = widget;
  // The focus was looked at above, before this line, because Qt takes the focus away from a widget
  // as it is disabled.
  widget->setEnabled(enabled);
}

// The reason comes first and the tooltip after it on a new line, so a screen reader gives the
// cause without losing what the command does. An id with no widget is ignored.
void CDocumentWindow::SetDisabledReason(EDocumentControl control, const QString& reason) {
  QWidget* widget = m_controls.value(control);
  if (!widget) return;
  // Without a reason the description is the tooltip again.
  widget->setAccessibleDescription(reason.isEmpty() ? QString() : reason + "\n" + widget->toolTip());
}

// An empty label would still take up a line and its spacing in the side column, so it is hidden as
// well.
void CDocumentWindow::ShowSigner(const QString& text) {
  m_pSigner->setText(text);
  m_pSigner->setVisible(!text.isEmpty());
}

void CDocumentWindow::SetShown(EDocumentControl control, bool shown) {
  if (QWidget* widget = m_controls.value(control)) widget->setVisible(shown);
}

// Works on line edits alone: lists, check boxes and unknown ids fail the cast and are left as they
// are.
void CDocumentWindow::SetReadOnly(EDocumentControl control, bool readOnly) {
  auto* edit = qobject_cast<QLineEdit*>(m_controls.value(control));
  if (!edit) return;
  // The path changes only through "Select file" and drops: it is never typed in, but it is locked
  // with the rest of the description.
  if (control != C::FilePath) edit->setReadOnly(readOnly);
  ShowLocked(edit, readOnly);
}

void CDocumentWindow::ShowLocked(QLineEdit* edit, bool locked) {
  // A locked field looks like the locked lists beside it: their grey, and out of the Tab order
  // (a click still selects its text for copying).
  if (locked) {
    // The field stays enabled, since a disabled one could not be clicked or selected. Instead its
    // disabled colours are copied over those of the active and inactive window. Locking twice
    // gives the same result.
    QPalette pal = edit->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      pal.setColor(group, QPalette::Base, pal.color(QPalette::Disabled, QPalette::Base));
      pal.setColor(group, QPalette::Text, pal.color(QPalette::Disabled, QPalette::Text));
    }
    edit->setPalette(pal);
    edit->setFocusPolicy(Qt::ClickFocus);
  } else {
    // An empty palette drops the field's own colours, so it takes those of its surroundings again.
    // Colours set on the field elsewhere would be lost here.
    edit->setPalette(QPalette());
    edit->setFocusPolicy(Qt::StrongFocus);
  }
}

void CDocumentWindow::ShowModified(bool modified) { setWindowModified(modified); }

void CDocumentWindow::SetMoreInfoCaption(const QString& caption) {
  // MakeButton gave the button a fixed accessible name, so both texts must change together;
  // otherwise a screen reader would go on announcing the first caption.
  Button(C::MoreInfo)->setText(caption);
  Button(C::MoreInfo)->setAccessibleName(caption);
}

void CDocumentWindow::ShowBusy(bool busy) { m_pLogView->SetBusy(busy); }

void CDocumentWindow::ShowLog(bool shown, bool externalCompareShown) {
  // A widget already noted by SetEnabled has priority, as disabling it may have moved the focus
  // elsewhere. Otherwise the focused widget is noted if it is inside the form. "More info" and the
  // strip are outside it, stay in view and need no return.
  if (shown && !m_pFocusBack && focusWidget() && m_pForm->isAncestorOf(focusWidget()))
    m_pFocusBack = focusWidget();
  if (!shown) Button(C::ExternalCompare)->setVisible(externalCompareShown);
  // The page has to change before the focus is given back below: a widget on the hidden page does
  // not count as visible to the window, and its turn would be skipped.
  m_pStack->setCurrentWidget(shown ? m_pLogPage : m_pFormArea);
  PlaceLog();
  if (shown) return;
  // The person goes on where they were before the work took the form away.
  if (m_pFocusBack && m_pFocusBack->isVisibleTo(this) && m_pFocusBack->isEnabled())
    m_pFocusBack->setFocus(Qt::OtherFocusReason);
  // Cleared even when the widget could not take the focus, for instance because it is now
  // disabled, so that a later return to the form does not jump to a stale place.
  m_pFocusBack = nullptr;
}

// Called on resizing and on switching pages. A window 860 pixels wide gives margins of 86 on both
// sides; they come in addition to the window's own outer margins.
void CDocumentWindow::PlaceLog() {
  // The log view sits a tenth of the window's width in from the sides of the form's area.
  const int margin = width() / 10;
  m_pLogPage->layout()->setContentsMargins(margin, 0, margin, 0);
}

void CDocumentWindow::ShowHashes(const QString& fileHash, const QString& fullHash) {
  // The parameter is a copy, so replacing in place leaves the caller's string as it was.
  auto shown = [](QString s) { return s.replace("\r\n", "\n"); };
  m_pFileHash->setPlainText(shown(fileHash));
  m_pFullHash->setPlainText(shown(fullHash));
}

void CDocumentWindow::ShowCertificate(const QString& line1, const QString& line2, const QByteArray& logo) {
  m_pCertificate1->setText(line1);
  m_pCertificate1->setCursorPosition(0);
  m_pCertificate2->setPlainText(line2);
  // Stays null when there is no logo, and the test below handles that together with data the
  // decoder could make no picture from.
  QImage image;
  if (!logo.isEmpty())
    image = picture::DecodeJpeg(reinterpret_cast<const uint8_t*>(logo.constData()),
                                static_cast<size_t>(logo.size()));
  if (image.isNull()) {
    // Takes away the picture of the certificate shown before, which would otherwise stand beside
    // the new one's lines.
    m_pLogo->clear();
  } else {
    // FitIntoBox has settled the final size, so scaled() is told to use exactly that one and not
    // to work out a ratio again.
    const QSize size = picture::FitIntoBox(image.size(), m_pLogo->size());
    m_pLogo->setPixmap(
        QPixmap::fromImage(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }
}

void CDocumentWindow::RefreshStrip(const std::vector<SStripEntry>& entries) { m_pStrip->Refresh(entries); }

// Calls may be nested: after true, true, false one wait cursor is still set. A false without a
// matching true does nothing, so a cursor set by other code is not taken off the application's
// stack.
void CDocumentWindow::SetWaitCursor(bool wait) {
  if (wait) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_nWaitCursors;
  } else if (m_nWaitCursors > 0) {
    QApplication::restoreOverrideCursor();
    --m_nWaitCursors;
  }
}

void CDocumentWindow::PrintReport(const CSignatureFile& file, const QString& statusText) {
  // The signed file's name, or the name Save as suggests for one not saved yet.
  const QString path = QFile::decodeName(QByteArray::fromStdString(m_controller.Session().ContainerPath()));
  // The path is cut down to the file name before it goes to the print dialog. The order of the
  // test matters, as an empty path has no name to offer.
  const QString name = path.isEmpty() ? m_controller.SuggestedSaveName() : QFileInfo(path).fileName();
  ui::PrintReportWithDialog(this, file, statusText, name);
}

void CDocumentWindow::CloseWindow() {
  // Set before done(), so that a close event arriving from here on is accepted without a question
  // to the controller.
  m_bCloseAllowed = true;
  done(QDialog::Accepted);
}

// ---- events ----

void CDocumentWindow::closeEvent(QCloseEvent* event) {
  // The flag is tested first, so RequestClose is not called once closing has been agreed. When it
  // returns false the event is ignored and the window stays open and usable until the controller
  // reports back.
  if (!m_bCloseAllowed && !m_controller.RequestClose()) {
    // A worker still uses the container: the window goes when it has finished (CloseAllowed).
    event->ignore();
    return;
  }
  m_bCloseAllowed = true;
  event->accept();
  // Gives exec() in Run its result. The base class's closeEvent is not called: it would go through
  // reject(), which here calls close() and so leads back to this handler.
  QDialog::done(QDialog::Accepted);
}

void CDocumentWindow::reject() {
  // Escape closes like the "Close" button, with the question about unsaved changes.
  close();
}

void CDocumentWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The width is already the new one when this event arrives, so the margins can be worked out
  // from it at once, even while the log page is hidden.
  PlaceLog();
}

void CDocumentWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts a drag as soon as it carries URLs. Their number and kind are tested at the drop, so
  // two files can be dragged over the window but are not taken.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDocumentWindow::dropEvent(QDropEvent* event) {
  if (DropFiles(event->mimeData()->urls())) event->acceptProposedAction();
}

bool CDocumentWindow::DropFiles(const QList<QUrl>& urls) {
  // Exactly one local file is taken. An empty list, several files or a web address returns false
  // and nothing is queued; the size test comes first because first() needs an element.
  if (urls.size() != 1 || !urls.first().isLocalFile()) return false;
  const QString path = urls.first().toLocalFile();
  // Not inside the drop: opening may show choosers and messages.
  QMetaObject::invokeMethod(
      this, [this, path] { m_controller.DropFile(path); }, Qt::QueuedConnection);
  // True means that the file was accepted for opening, not that it has been opened; that happens
  // when the event loop runs the queued call, which Qt drops if the window has been destroyed by
  // then.
  return true;
}
