// The document window's widgets: named, labelled and tipped controls, the strip's views and scroll
// arithmetic, plain text from files, the log covering the form, and the comments screen.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <set>

#include "app/picture.h"
#include "document/document_controller.h"
#include "flow_fixture.h"
#include "settings/main_log.h"
#include "ui/comments_dialog.h"
#include "ui/document_window.h"
#include "ui/log_view.h"
#include "ui/qt_prompter.h"
#include "ui/request_dialogs.h"
#include "ui/signature_strip_view.h"

namespace {

using C = EDocumentControl;

// The button name is put together as "status: name", the form the accessible-name checks below
// expect. The default date is the day of the fixture's clock.
SStripEntry Entry(int index, const QString& name, const QString& status, EStripIcon icon,
                  const QString& date = "2024-01-31") {
  SStripEntry e;
  e.nIndex = index;
  e.sName = name;
  e.sTitle = "Engineer";
  e.sDate = date;
  e.sStatusText = status;
  e.sButtonName = status + ": " + name;
  e.icon = icon;
  return e;
}

// The names run from "Signer 0" to "Signer count-1", so a test can tell from a view's name label
// which entry it shows. All share one status.
std::vector<SStripEntry> Entries(int count) {
  std::vector<SStripEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(Entry(i, QString("Signer %1").arg(i), "Signed as Approved", EStripIcon::Approved));
  return entries;
}

// A real controller and a real window over the private settings, the scripted prompter and the
// fixed clock. The null argument and the clock go to the controller; tests reach its questions and
// messages through m_prompter.
class DocumentWindowTest : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    m_pController = std::make_unique<CDocumentController>(*m_pSettings, m_prompter, nullptr, Clock);
    m_pWindow = std::make_unique<CDocumentWindow>(*m_pController);
  }
  void TearDown() override {
    // The window was built on a reference to the controller, so it goes first. Both go before the
    // settings and the prompter, which the base class owns and the controller was given.
    m_pWindow.reset();
    m_pController.reset();
  }
  std::unique_ptr<CDocumentController> m_pController;
  std::unique_ptr<CDocumentWindow> m_pWindow;
};

// Walks the window's own command table, so a command added there is checked without a change here.
// A command without a button ends the test at once, because the lines after it use the pointer.
TEST_F(DocumentWindowTest, CommandsCarryTheirCaptionsAsNamesAndTheirTooltips) {
  for (const auto& command : CDocumentWindow::Commands()) {
    SCOPED_TRACE(command.caption);
    QPushButton* button = m_pWindow->Button(command.control);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), command.caption);
    // The table's tooltips break lines with CR LF, while the button holds plain line feeds, so the
    // expected text is converted before it is compared.
    EXPECT_EQ(button->toolTip(), QString(command.tooltip).replace("\r\n", "\n"));
    EXPECT_FALSE(button->icon().isNull());
    // The small buttons show only their icon; the others their caption.
    EXPECT_EQ(button->text(), command.iconOnly ? QString() : QString(command.caption));
  }
  // The trailing space belongs to the title: it is where the asterisk stands once the document is
  // modified.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(m_pWindow.get())->text(QAccessible::Name),
            "Signature Info ");
  EXPECT_EQ(m_pWindow->Button(C::SignApproved)->toolTip(),
            "Sign the file as Approved.\n After first signature no changes can be done, (only comments can "
            "be added).");
  std::vector<C> iconOnly;
  for (const auto& command : CDocumentWindow::Commands())
    if (command.iconOnly) iconOnly.push_back(command.control);
  // Compared as a list, so the order of the command table counts as well as which commands show
  // their icon alone.
  EXPECT_EQ(iconOnly, (std::vector<C>{C::SelectFile, C::MergeSig, C::AddSigner, C::RemoveUnsigned,
                                      C::AddComments, C::ShowComments, C::Print}));
}

TEST_F(DocumentWindowTest, EveryFieldIsTiedToItsLabelAndTheCombosHoldThePresets) {
  const std::vector<std::pair<QString, C>> fields = {
      {"File:", C::FilePath},   {"Title: ", C::Title},    {"Project ID:", C::ProjectID}, {"Other:", C::Other},
      {"Created:", C::Created}, {"Version:", C::Version}, {"Status:", C::Status}};
  // Keyed by the label's exact text, trailing spaces included ("Title: "). Looking up a label that
  // is missing gives a null pointer, which then fails the comparison with the control.
  std::map<QString, QWidget*> buddies;
  for (QLabel* label : m_pWindow->findChildren<QLabel*>())
    if (label->buddy()) buddies[label->text()] = label->buddy();
  for (const auto& [label, control] : fields) {
    SCOPED_TRACE(label.toStdString());
    EXPECT_EQ(buddies[label], m_pWindow->Control(control));
    // The accessible name is the label without its outer spaces: "Title: " on screen is read out
    // as "Title:".
    EXPECT_EQ(m_pWindow->Control(control)->accessibleName(), label.trimmed());
  }
  EXPECT_EQ(buddies["File Hash:"], m_pWindow->FileHash());
  EXPECT_EQ(buddies["Full Hash:"], m_pWindow->FullHash());
  EXPECT_EQ(buddies["Status :"], m_pWindow->StatusLine());
  EXPECT_EQ(buddies["Certificate info:"], m_pWindow->CertificateLine());

  // For combo boxes only: the result of the cast is used without a check. The items come in their
  // list order, so the comparisons below also fix the order and the trailing spaces of some
  // presets.
  auto items = [&](C control) {
    QStringList list;
    auto* combo = qobject_cast<QComboBox*>(m_pWindow->Control(control));
    for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
    return list;
  };
  EXPECT_EQ(items(C::Title),
            (QStringList{"Customer Requirement Specification", "Requirement Verification Specification",
                         "Design Specification", "Design Verification Specification ", "System Test ",
                         "Test log", "Risk Analysis"}));
  EXPECT_EQ(items(C::Version), (QStringList{"00.01", "00.02", "00.03", "00.04", "00.05", "01", "01.01",
                                            "01.02", "01.03", "01.04", "01.05", "02"}));
  EXPECT_EQ(items(C::Status), (QStringList{"Released", "Rejected", "Ready for review"}));
  EXPECT_TRUE(qobject_cast<QComboBox*>(m_pWindow->Control(C::Title))->isEditable());
  EXPECT_TRUE(qobject_cast<QComboBox*>(m_pWindow->Control(C::Version))->isEditable());
  EXPECT_FALSE(qobject_cast<QComboBox*>(m_pWindow->Control(C::Status))->isEditable());

  // The lock makes the description read-only; the path is never typed.
  auto edit = [&](C control) { return qobject_cast<QLineEdit*>(m_pWindow->Control(control)); };
  // Asks for the path field to be writable and expects it to stay read-only, while the project ID
  // follows the request it is given.
  m_pWindow->SetReadOnly(C::FilePath, false);
  m_pWindow->SetReadOnly(C::ProjectID, true);
  EXPECT_TRUE(edit(C::FilePath)->isReadOnly());
  EXPECT_TRUE(edit(C::ProjectID)->isReadOnly());

  // The form round-trips, a status another program wrote included.
  SDocumentForm form;
  // The title holds markup that must come back as plain characters. The version is none of the
  // presets but its list is editable; the status is neither a preset nor typable, so the window
  // itself has to take it in. The two check boxes get opposite values, so that swapping them would
  // show.
  form.sFilePath = "/tmp/report.doc";
  form.sTitle = "<b>Plan</b>";
  form.sProjectID = "P-7";
  form.sOther = "x";
  form.sCreated = "2024-01-31";
  form.sVersion = "07.3";
  form.sStatus = "Archived";
  form.bEmbed = false;
  form.bEncrypt = true;
  m_pWindow->ShowForm(form);
  const SDocumentForm back = m_pWindow->ReadForm();
  EXPECT_EQ(back.sFilePath, form.sFilePath);
  EXPECT_EQ(back.sTitle, form.sTitle);
  EXPECT_EQ(back.sVersion, form.sVersion);
  EXPECT_EQ(back.sStatus, form.sStatus);
  EXPECT_EQ(back.bEmbed, false);
  EXPECT_EQ(back.bEncrypt, true);
}

// The log takes the place of the form's controls, such as Close and the status line, but not of
// "More info", which is the way back, nor of the strip. Busy and shown are separate states, set by
// separate calls.
TEST_F(DocumentWindowTest, TheLogCoversTheFormWhileTheStripAndMoreInfoStay) {
  m_pWindow->show();
  QCoreApplication::processEvents();
  m_pWindow->ShowBusy(true);
  m_pWindow->ShowLog(true, true);
  EXPECT_TRUE(m_pWindow->LogShown());
  EXPECT_TRUE(m_pWindow->LogView()->isVisible());
  EXPECT_TRUE(m_pWindow->LogView()->IsBusy());
  EXPECT_EQ(m_pWindow->LogView()->WheelPeriod(), 150);
  EXPECT_FALSE(m_pWindow->Button(C::Close)->isVisible());
  EXPECT_FALSE(m_pWindow->StatusLine()->isVisible());
  EXPECT_TRUE(m_pWindow->Button(C::MoreInfo)->isVisible());
  EXPECT_TRUE(m_pWindow->Strip()->isVisible());
  m_pWindow->SetMoreInfoCaption("Return");
  EXPECT_EQ(m_pWindow->Button(C::MoreInfo)->accessibleName(), "Return");

  m_pWindow->ShowBusy(false);
  m_pWindow->ShowLog(false, false);
  EXPECT_FALSE(m_pWindow->LogShown());
  EXPECT_FALSE(m_pWindow->LogView()->IsBusy());
  EXPECT_TRUE(m_pWindow->Button(C::Close)->isVisible());
  // The second argument of ShowLog decides about "External compare" when the form returns: with
  // false it stays hidden though the form is back, with true it is shown again.
  EXPECT_FALSE(m_pWindow->Button(C::ExternalCompare)->isVisible());
  m_pWindow->ShowLog(false, true);
  EXPECT_TRUE(m_pWindow->Button(C::ExternalCompare)->isVisible());
}

// Clicks reach the controller's commands through the buttons' connections.
TEST_F(DocumentWindowTest, ClickedCommandsRunOnTheController) {
  m_pWindow->show();
  QCoreApplication::processEvents();
  // The same button works both ways: the first click shows the log and turns the caption into
  // "Return", the second brings the form back.
  m_pWindow->Button(C::MoreInfo)->click();
  EXPECT_TRUE(m_pWindow->LogShown());
  EXPECT_EQ(m_pWindow->Button(C::MoreInfo)->accessibleName(), "Return");
  m_pWindow->Button(C::MoreInfo)->click();
  EXPECT_FALSE(m_pWindow->LogShown());
}

TEST_F(DocumentWindowTest, DropsTakeExactlyOneLocalFile) {
  // Two files are refused, and so is one that is not local. Whether the file exists is not asked
  // at the drop: a missing one is accepted, and the message about it comes once the event loop
  // runs.
  EXPECT_FALSE(m_pWindow->DropFiles({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")}));
  EXPECT_FALSE(m_pWindow->DropFiles({QUrl("https://example.org/a.SF")}));
  const QString missing = Work("gone.SF");
  EXPECT_TRUE(m_pWindow->DropFiles({QUrl::fromLocalFile(missing)}));
  EXPECT_TRUE(m_prompter.calls.empty());  // opened from the event loop, not inside the drop
  QCoreApplication::processEvents();
  ASSERT_FALSE(m_prompter.calls.empty());
  EXPECT_EQ(m_prompter.calls[0], "message: File Not found");
}

// Once signed, the description's text fields look like the locked lists beside them, and Tab
// passes them by as it passes the lists; unlocked, they are white again.
TEST_F(DocumentWindowTest, LockedFieldsLookLikeTheLockedListsAndTheTitleMarksChanges) {
  m_pWindow->show();
  IDocumentView& view = *m_pWindow;
  auto* title = qobject_cast<QComboBox*>(m_pWindow->Control(EDocumentControl::Title));
  view.SetEnabled(EDocumentControl::Title, false);
  // A locked list is disabled, so its colour is taken from the Disabled group. The locked text
  // fields stay enabled and only become read-only, which is why the same colour is looked for in
  // their Active group.
  const QColor lockedBase = title->lineEdit()->palette().color(QPalette::Disabled, QPalette::Base);
  for (EDocumentControl c : {EDocumentControl::FilePath, EDocumentControl::ProjectID, EDocumentControl::Other,
                             EDocumentControl::Created}) {
    auto* edit = qobject_cast<QLineEdit*>(m_pWindow->Control(c));
    view.SetReadOnly(c, true);
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base), lockedBase)
        << edit->objectName().toStdString();
    EXPECT_FALSE(edit->focusPolicy() & Qt::TabFocus);
    view.SetReadOnly(c, false);
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base),
              m_pWindow->palette().color(QPalette::Active, QPalette::Base));
    EXPECT_TRUE(edit->focusPolicy() & Qt::TabFocus);
    // Unlocking gives each field its white base and its Tab stop back, but the path remains
    // read-only: of the four it is the one nobody types into.
    EXPECT_EQ(edit->isReadOnly(), c == EDocumentControl::FilePath);
  }
  auto shownTitle = [&] {
    return QAccessible::queryAccessibleInterface(m_pWindow.get())->text(QAccessible::Name);
  };
  view.ShowModified(true);
  EXPECT_EQ(shownTitle(), "Signature Info *");
  view.ShowModified(false);
  EXPECT_EQ(shownTitle(), "Signature Info ");
}

// Closing takes two steps while a worker runs: the first attempt is turned down and stops the
// hash, and the window closes by itself when the worker has ended. The answer No is scripted
// beforehand because closing asks about the unsaved document.
TEST_F(DocumentWindowTest, ClosingWhileHashingStopsTheHashAndThenCloses) {
  const QString big = Work("big.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(qint64(512) << 20));  // sparse: hashing it still takes a while
  }
  m_prompter.cancellableQuestions = {IPrompter::EAnswer::No};  // do not save the new signed file
  m_pWindow->show();
  m_pController->Open(big, false);
  // Without a running worker the rest would show nothing about stopping it, so the test ends here
  // if the hash is already done.
  ASSERT_TRUE(m_pController->IsWorkerRunning());
  EXPECT_FALSE(m_pWindow->close());  // the hash is stopped; the window waits for it
  EXPECT_TRUE(m_pWindow->isVisible());
  QElapsedTimer timer;
  timer.start();
  // The worker's end reaches the window as an event, so events have to be handled while waiting.
  // Ten seconds only keep a failing test from hanging; the limit of two seconds below is the real
  // demand, that the hash was stopped early.
  while (m_pWindow->isVisible() && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(m_pWindow->isVisible());
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_FALSE(m_pController->IsWorkerRunning());
}

// Tab walks the whole window: every control that takes the focus is named, no unnamed part of one
// (a text field's viewport) reports the focus as well, and every entry of the strip is reached.
TEST_F(DocumentWindowTest, TabReachesOnlyNamedControlsAndEveryEntry) {
  // The smallest window leaves the strip the least room, the hardest case for bringing each
  // focused entry wholly into sight.
  m_pWindow->resize(m_pWindow->minimumSize());
  m_pWindow->show();
  m_pWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_pWindow.get()));
  m_pWindow->RefreshStrip(Entries(12));
  m_pWindow->FileHash()->setFocus(Qt::TabFocusReason);
  std::set<QString> entriesReached;
  const auto widgets = m_pWindow->findChildren<QWidget*>();
  // Eighty steps leave room to spare: the reading order tested further down has 30 stops before
  // the strip, and twelve entries make that about 42.
  for (int step = 0; step < 80; ++step) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // More than one object can report the focus at the same moment, for example a text field and
    // its viewport. Each one that does must have a name, so all are asked and not just the focus
    // widget.
    for (QWidget* w : widgets) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (!a || !a->state().focused) continue;
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
          << w->metaObject()->className() << " '" << w->objectName().toStdString() << "' inside '"
          << (w->parentWidget() ? w->parentWidget()->objectName().toStdString() : "") << "'";
    }
    // In the strip the focus sits on a button whose parent is the view. The names go into a set,
    // so entries passed twice on the way round count once, and the view must lie wholly within the
    // visible width.
    if (auto* view = qobject_cast<CSmallSignatureView*>(focus->parentWidget())) {
      entriesReached.insert(view->NameLabel()->text());
      EXPECT_GE(view->x(), 0);
      EXPECT_LE(view->x() + view->width(), m_pWindow->Strip()->PageWidth());
    }
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &tab);
  }
  EXPECT_EQ(entriesReached.size(), 12u);
  // A click on a field's text still gives the field the focus.
  QTest::mouseClick(m_pWindow->FullHash()->viewport(), Qt::LeftButton);
  // The click lands on the viewport, a child of the field, yet the field itself has to end up with
  // the focus.
  EXPECT_EQ(QApplication::focusWidget(), m_pWindow->FullHash());
}

// ---- the strip ----

class StripTest : public ::testing::Test {
 protected:
  // The strip stands alone as a window of its own. It is shown and its events are handled before a
  // test starts, so that sizes and positions are settled when they are measured.
  void SetUp() override {
    EnsureQApp();
    strip = std::make_unique<CSignatureStrip>();
    strip->resize(714, strip->sizeHint().height());
    strip->show();
    QCoreApplication::processEvents();
  }
  std::unique_ptr<CSignatureStrip> strip;
};

TEST_F(StripTest, ViewsShowTheStatusTableNewestLeft) {
  strip->Refresh({});
  EXPECT_TRUE(strip->Views().empty());
  EXPECT_FALSE(strip->ScrollBarShown());

  SStripEntry waiting = Entry(0, "Kim Waits", "Waiting for signature", EStripIcon::Neutral, "-----");
  SStripEntry approved = Entry(1, "Jo Smith", "Signed as Approved", EStripIcon::Approved);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(picture::EncodeJpeg(TestPicture(80, 40), 90, jpeg));
  approved.picture =
      QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
  SStripEntry rejected = Entry(2, "Sam Lee", "Signed as not Approved", EStripIcon::NotApproved);
  SStripEntry invalid = Entry(3, "Al Bad", "Signature not valid.", EStripIcon::Neutral);
  const int w = strip->ViewSize().width();
  // The frame takes its width on both sides, so it is added twice to leave exactly four views for
  // the viewport. This is the border case: the content just fits, the range is 0 and no scroll bar
  // may appear.
  strip->resize(4 * w + 2 * strip->frameWidth(), strip->height());  // four views fit exactly
  strip->Refresh({waiting, approved, rejected, invalid});
  const auto views = strip->Views();
  ASSERT_EQ(views.size(), 4u);
  EXPECT_FALSE(strip->ScrollBarShown());
  EXPECT_EQ(strip->Range(), 0);
  const std::vector<std::tuple<QString, QString, QString, bool>> expected = {
      {"Kim Waits", "-----", "Waiting for signature", false},
      {"Jo Smith", "2024-01-31", "Signed as Approved", true},
      {"Sam Lee", "2024-01-31", "Signed as not Approved", false},
      {"Al Bad", "2024-01-31", "Signature not valid.", false}};
  // Views stand in the order of the entries given, each one view width further right. The picture
  // shows for the second entry alone, the one that was given picture bytes.
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(views[i]->x(), static_cast<int>(i) * w);
    EXPECT_EQ(views[i]->NameLabel()->text(), std::get<0>(expected[i]));
    EXPECT_EQ(views[i]->DateLabel()->text(), std::get<1>(expected[i]));
    EXPECT_EQ(views[i]->StatusButton()->text(), std::get<2>(expected[i]));
    EXPECT_EQ(views[i]->Picture()->isVisible(), std::get<3>(expected[i]));
    EXPECT_EQ(views[i]->StatusButton()->toolTip(), "Click here to get more details about the signature.");
    EXPECT_EQ(views[i]->StatusButton()->accessibleName(),
              std::get<2>(expected[i]) + ": " + std::get<0>(expected[i]));
  }
  // The icons differ by status: waiting and not valid share the neutral one.
  auto icon = [&](int i) { return views[i]->StatusButton()->icon().pixmap(16).toImage(); };
  // Icons are compared as rendered pixels at one size, because two QIcon objects cannot be
  // compared with each other.
  EXPECT_EQ(icon(0), icon(3));
  EXPECT_NE(icon(1), icon(2));
  EXPECT_NE(icon(0), icon(1));

  // Starts at -1, which is no entry's index, so a click that sends no signal cannot pass.
  int details = -1;
  QObject::connect(strip.get(), &CSignatureStrip::DetailsRequested, [&](int index) { details = index; });
  views[2]->StatusButton()->click();
  EXPECT_EQ(details, 2);
}

TEST_F(StripTest, TextsFromFilesShowAsWritten) {
  SStripEntry entry = Entry(0, "<img src=x>", "Signed as Approved", EStripIcon::Approved);
  entry.sTitle = "<a href=\"https://example.org\">boss</a>";
  strip->Refresh({entry});
  CSmallSignatureView* view = strip->Views().at(0);
  // Each label has to be set to plain text. Left on automatic detection, Qt would take a name such
  // as "<img src=x>" for rich text and try to draw it.
  for (QLabel* label : view->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(view->NameLabel()->text(), "<img src=x>");
  EXPECT_EQ(view->TitleLabel()->text(), entry.sTitle);
  // Plain text lays out as its characters: far wider than an image tag would be.
  EXPECT_GT(view->NameLabel()->sizeHint().width(), view->fontMetrics().horizontalAdvance("<img"));
}

TEST_F(StripTest, ScrollingFollowsTheStripArithmeticAndEveryViewIsReachable) {
  const int w = strip->ViewSize().width();
  strip->Refresh(Entries(5));  // five views in a 714-pixel strip
  QCoreApplication::processEvents();
  ASSERT_TRUE(strip->ScrollBarShown());
  QScrollBar* bar = strip->horizontalScrollBar();
  const int range = strip->Range();
  // The range is what the five views need: at its end the last view ends at the strip's edge.
  EXPECT_EQ(range, 5 * w - strip->PageWidth());
  EXPECT_EQ(bar->maximum(), range);

  struct SCase {
    QAbstractSlider::SliderAction action;
    int expected;
  };
  // A twentieth and a tenth of the range, but at least 5 each. With a range of 400, line is 20 and
  // page 40, and the steps below lead to 20, 60, 40, 0, 0, 400, 400 and 0. The fifth and the
  // seventh would leave the range and are held at its ends.
  const int line = std::max(5, range / 20), page = std::max(5, range / 10);
  for (const SCase& c : std::vector<SCase>{{QAbstractSlider::SliderSingleStepAdd, line},
                                           {QAbstractSlider::SliderPageStepAdd, line + page},
                                           {QAbstractSlider::SliderSingleStepSub, page},
                                           {QAbstractSlider::SliderPageStepSub, 0},
                                           {QAbstractSlider::SliderSingleStepSub, 0},
                                           {QAbstractSlider::SliderToMaximum, range},
                                           {QAbstractSlider::SliderSingleStepAdd, range},
                                           {QAbstractSlider::SliderToMinimum, 0}}) {
    // The steps build on each other: each starts where the one before it stopped, so the rows
    // cannot be reordered without new expected values. The last one returns to 0, where the
    // following checks begin.
    bar->triggerAction(c.action);
    EXPECT_EQ(strip->Position(), c.expected) << c.action;
  }
  // A click far right in the track ends with the last view at the strip's edge: no blank strip.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(strip->Views().back()->x() + w, strip->PageWidth());
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  // The wheel towards the person scrolls right by the line step.
  QWheelEvent wheel(QPointF(10, 10), strip->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // An angle of -120 is one notch of the wheel towards the person. The strip was put back to its
  // left end just before, so the new position equals a single line step.
  QApplication::sendEvent(strip->viewport(), &wheel);
  EXPECT_EQ(strip->Position(), line);

  // Far more views than the template's width: the extent grows so that the last one is reachable.
  strip->Refresh(Entries(100));
  EXPECT_EQ(strip->Extent(), 100 * w);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // Views() holds just the views in sight, so its last element is the rightmost visible one. At
  // the end of the range that has to be the hundredth entry, "Signer 99".
  const auto views = strip->Views();
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back()->NameLabel()->text(), "Signer 99");
  EXPECT_EQ(views.back()->x() + w, strip->PageWidth());

  // Back to views that fit: the scroll bar goes and the views start at the left again.
  strip->Refresh(Entries(2));
  EXPECT_FALSE(strip->ScrollBarShown());
  // The position was at the far right of a hundred views; without going back to 0, the two
  // remaining views would lie outside the visible part.
  EXPECT_EQ(strip->Position(), 0);
  EXPECT_EQ(strip->Views().at(0)->x(), 0);
}

// Each view is as wide as its widest status button needs; each button is as wide as its own icon
// and caption, and lies inside its view.
TEST_F(StripTest, EveryButtonFitsItsCaptionInsideItsView) {
  // All the status texts and all three icons are used, since the caption's length sets the width
  // of a button and through it the width that the views share.
  strip->Refresh({Entry(0, "Kim Waits", "Waiting for signature", EStripIcon::Neutral, "-----"),
                  Entry(1, "Al Bad", "Signature not valid.", EStripIcon::Neutral),
                  Entry(2, "Jo Smith", "Signed as Approved", EStripIcon::Approved),
                  Entry(3, "Sam Lee", "Signed as not Approved", EStripIcon::NotApproved)});
  QCoreApplication::processEvents();
  const auto views = strip->Views();
  ASSERT_FALSE(views.empty());
  for (CSmallSignatureView* view : views) {
    SCOPED_TRACE(view->NameLabel()->text().toStdString());
    EXPECT_EQ(view->size(), strip->ViewSize());
    QPushButton* button = view->StatusButton();
    EXPECT_EQ(button->size(), button->sizeHint()) << button->text().toStdString();
    EXPECT_TRUE(view->rect().contains(button->geometry()));
    QLabel* date = view->DateLabel();
    // The text is measured with the label's own font, so a larger system font cannot cut the date
    // off unnoticed.
    EXPECT_GE(date->width(), date->fontMetrics().horizontalAdvance(date->text()));
    EXPECT_GE(date->height(), date->fontMetrics().height());
  }
  // The strip is as high as a view (and the scroll bar while it shows): nothing is cut below.
  EXPECT_GE(strip->viewport()->height(), strip->ViewSize().height());
}

// Only the views in sight exist; Tab and Backtab still go through every entry in turn, each
// scrolled wholly into sight, and then leave the strip.
TEST(StripFocus, TabAndBacktabReachEveryEntryInTurn) {
  EnsureQApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QPushButton("Before", &window);
  auto* strip = new CSignatureStrip(&window);
  // A button on either side of the strip gives the focus a place to come from and a place to go,
  // in both directions.
  auto* after = new QPushButton("After", &window);
  layout->addWidget(before);
  layout->addWidget(strip);
  layout->addWidget(after);
  window.resize(714, window.sizeHint().height());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  strip->Refresh(Entries(20));
  ASSERT_TRUE(strip->ScrollBarShown());
  before->setFocus(Qt::TabFocusReason);
  // Sends one key to whatever has the focus and returns the view that holds the focus afterwards,
  // or null when it has left the strip. The event is sent directly, so the focus has moved by the
  // time the call returns.
  auto press = [](bool forward) {
    QKeyEvent key(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                  forward ? Qt::NoModifier : Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &key);
    auto* view = qobject_cast<CSmallSignatureView*>(QApplication::focusWidget()->parentWidget());
    return view;
  };
  // The second pass relies on the first. Tab starts at "Before", passes entries 0 to 19 and with
  // the 21st press reaches "After"; Backtab starts there, passes 19 down to 0 and ends on
  // "Before".
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "Tab" : "Backtab");
    for (int k = 0; k < 20; ++k) {
      const int expected = forward ? k : 19 - k;
      CSmallSignatureView* view = press(forward);
      ASSERT_NE(view, nullptr) << k;
      EXPECT_EQ(view->NameLabel()->text(), QString("Signer %1").arg(expected));
      EXPECT_EQ(view->StatusButton()->accessibleName(),
                QString("Signed as Approved: Signer %1").arg(expected));
      EXPECT_GE(view->x(), 0);
      EXPECT_LE(view->x() + view->width(), strip->PageWidth());
    }
    press(forward);
    EXPECT_EQ(QApplication::focusWidget(), forward ? after : before);
  }
}

TEST_F(StripTest, TwoThousandEntriesRefreshQuicklyWithOnlyTheViewsInSight) {
  const auto entries = Entries(2000);
  QElapsedTimer timer;
  timer.start();
  strip->Refresh(entries);
  QCoreApplication::processEvents();
  const qint64 elapsed = timer.elapsed();
  EXPECT_LT(elapsed, 1000);
  // The whole views that fit, plus one cut off at each edge: at a page of 714 and views of 200
  // that is 714 / 200 + 2 = 5.
  EXPECT_LE(strip->Views().size(), static_cast<size_t>(strip->PageWidth() / strip->ViewSize().width() + 2));
  // Counts the view widgets that exist under the strip, whether Views() lists them or not, so
  // views kept hidden would be noticed too.
  EXPECT_LE(strip->findChildren<CSmallSignatureView*>().size(), 8u);
}

// ---- the comments screen ----

TEST(CommentsScreen, EntriesFollowTheLogRules) {
  const QString line = "----------------------\r\n";
  struct SCase {
    QString before, comment, after;
  };
  const std::vector<SCase> cases = {
      {"", "Looks fine", "Jo 2024-01-31>\r\nLooks fine\r\n" + line},
      {"old", "", "old\r\nJo 2024-01-31>\r\n\r\n" + line},  // an empty comment still adds its lines
  };
  for (const SCase& c : cases)
    EXPECT_EQ(CCommentsDialog::AppendEntry(c.before, "Jo", "2024-01-31", c.comment), c.after);
  // One short of the log's limit is enough to trim: 20,478 characters and the CR LF put in front
  // of the new line make 20,480, more than 20,479, so the first 512 go. After that the text is far
  // below the limit, and the entry's other lines remove nothing more.
  const QString big(20478, 'a');
  const QString grown = CCommentsDialog::AppendEntry(big, "Jo", "2024-01-31", "x");
  EXPECT_EQ(grown.size(), big.size() - 512 + QString("\r\nJo 2024-01-31>\r\nx\r\n").size() + line.size());
  EXPECT_TRUE(grown.endsWith("\r\nx\r\n" + line));
}

TEST(CommentsScreen, ReadModeShowsTheTextUnderItsBannerAndAddModeAppends) {
  EnsureQApp();
  SCommentsRequest read;
  read.sBannerTitle = "Digital Signature Info";
  read.sBannerSubtitle = "Detailed Digital Signature Info";
  read.sText = "Name: <b>Jo</b>\r\nValid";
  {
    CCommentsDialog dialog(read, nullptr);
    EXPECT_EQ(dialog.Banner()->Heading(), "Digital Signature Info");
    EXPECT_EQ(dialog.Banner()->Text(), "Detailed Digital Signature Info");
    EXPECT_EQ(dialog.View()->toPlainText(), "Name: <b>Jo</b>\nValid");
    EXPECT_TRUE(dialog.View()->isReadOnly());
    EXPECT_EQ(dialog.View()->accessibleName(), "Digital Signature Info");
    // Read mode does not create the input and the button at all, so code using them must check for
    // null first.
    EXPECT_EQ(dialog.Input(), nullptr);
    EXPECT_EQ(dialog.AddButton(), nullptr);
  }

  SCommentsRequest add;
  add.bAddMode = true;
  add.sName = "Jo Smith";
  add.sText = "";
  CScriptedPrompter prompter;
  // The dialog works on the request itself: the text is read back from `add` below while the
  // dialog is still open, so the request must outlive it. The clock passed in fixes the date in
  // the entry.
  CCommentsDialog dialog(add, &prompter, nullptr, Jan31);
  EXPECT_EQ(dialog.Banner()->Heading(), "Short comment");
  EXPECT_EQ(dialog.Banner()->Text(), "Add/view short comments about the signature.. ");
  EXPECT_EQ(dialog.AddButton()->toolTip(), "Click here to add your comment.");
  dialog.Input()->setPlainText("first line\nsecond");
  dialog.AddButton()->click();
  // The input separates lines with line feeds, and the stored text has CR LF throughout, the line
  // break inside the comment included.
  EXPECT_EQ(add.sText, "Jo Smith 2024-01-31>\r\nfirst line\r\nsecond\r\n----------------------\r\n");
  EXPECT_TRUE(dialog.Input()->toPlainText().isEmpty());
  EXPECT_EQ(dialog.View()->toPlainText(), QString(add.sText).replace("\r\n", "\n"));
  // A character the files cannot store is refused; the text stays.
  dialog.Input()->setPlainText(QString::fromUtf8("\xE2\x98\x83"));
  EXPECT_FALSE(dialog.AddComment());
  // Exactly one message in all: the refusal gives it, and the comment accepted earlier gave none.
  ASSERT_EQ(prompter.calls.size(), 1u);
  EXPECT_EQ(add.sText, "Jo Smith 2024-01-31>\r\nfirst line\r\nsecond\r\n----------------------\r\n");
}

// Without the desktop's opener nothing can be handed over, and the person is told why.
TEST(DesktopHandOver, WithoutAnOpenerTheCauseIsKnown) {
  EnsureQApp();
  QTemporaryDir empty;
  const QByteArray path = qgetenv("PATH");
  // With PATH set to an empty folder no opener can be found. The old value is put back right after
  // the call, before anything is checked, because the variable belongs to the whole process and
  // later tests use it.
  qputenv("PATH", QFile::encodeName(empty.path()));
  CQtPrompter prompter(nullptr);
  const bool opened = prompter.OpenUrl(QUrl::fromLocalFile(empty.filePath("copy.txt")).toString());
  qputenv("PATH", path);
  EXPECT_FALSE(opened);
  EXPECT_NE(prompter.OpenFailureCause().indexOf("xdg-open"), -1);
}

// The save question before closing or loading offers Cancel, and Escape means Cancel.
TEST(SaveQuestion, EscapeMeansCancel) {
  EnsureQApp();
  CQtPrompter prompter(nullptr);
  QStringList buttons;
  // The question blocks in an event loop of its own, so the key press is scheduled before it is
  // asked and happens inside that loop.
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    for (QPushButton* button : box->findChildren<QPushButton*>()) buttons << button->text().remove('&');
    QTest::keyClick(box, Qt::Key_Escape);
  });
  EXPECT_EQ(prompter.QuestionWithCancel("You have made changes to the Signature. Do you want to save?"),
            IPrompter::EAnswer::Cancel);
  // The order of the buttons in a message box depends on the platform's style, so they are sorted
  // before they are compared.
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Cancel", "No", "Yes"}));
}

// The order Tab walks from a widget round to it: the focus chain's visible, enabled widgets that
// take Tab.
std::vector<QWidget*> TabWalk(QWidget* from, size_t count) {
  // Follows the chain without moving the focus. The first widget is taken unchecked; the walk ends
  // when it comes round to it or when `count` widgets are collected, whichever is first.
  std::vector<QWidget*> walk{from};
  for (QWidget* w = from->nextInFocusChain(); w != from && walk.size() < count; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) walk.push_back(w);
  return walk;
}

// Tab follows the reading order: the form row by row, the right column from the certificate down,
// the row of small buttons, "More info", then the strip.
TEST_F(DocumentWindowTest, TabFollowsTheReadingOrder) {
  m_pWindow->show();
  m_pWindow->RefreshStrip(Entries(2));
  QCoreApplication::processEvents();
  auto name = [](QWidget* w) {
    // A list and its text field are one control: the list's name.
    if (auto* combo = qobject_cast<QComboBox*>(w->parentWidget())) w = combo;
    if (qobject_cast<QComboBox*>(w)) return w->accessibleName();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
  };
  QStringList walked;
  for (QWidget* w : TabWalk(m_pWindow->Control(C::FilePath), 40)) {
    const QString n = name(w);
    // An editable list and its text field both take Tab and follow each other in the chain; they
    // have the same name here, so the pair becomes one entry.
    if (walked.isEmpty() || walked.back() != n) walked << n;
  }
  const QStringList expected = {"File:",
                                "Select file",
                                "Title:",
                                "Project ID:",
                                "Other:",
                                "Created:",
                                "Version:",
                                "Status:",
                                "File embedded inside signature.",
                                "Encrypt file",
                                "File Hash:",
                                "Full Hash:",
                                "Status :",
                                "Signatures counted",
                                "Certificate info:",
                                "Certificate summary",
                                "Sign file as approved",
                                "Sign file as not approved",
                                "Open file for review",
                                "External compare",
                                "Load",
                                "Save as",
                                "Add other Signature",
                                "Remove all Unsigned",
                                "Add Comments",
                                "Show Comments",
                                "Merge Sig",
                                "Print",
                                "Close",
                                "More info",
                                "Signed as Approved: Signer 0",
                                "Signed as Approved: Signer 1"};
  // Compares just the beginning of the walk, as far as the expected list goes; what follows the
  // second signer is left open. The whole walk is printed on failure.
  EXPECT_EQ(walked.mid(0, expected.size()), expected) << walked.join(" | ").toStdString();
}

// The control that had the focus when work covered the form (External compare, which the work
// disables) has it again when the form comes back; "External compare" keeps its place when it is
// hidden, so the buttons under it never move.
TEST_F(DocumentWindowTest, TheFocusComesBackAfterWorkAndButtonsKeepTheirPlace) {
  m_pWindow->show();
  m_pWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_pWindow.get()));
  QPushButton* compare = m_pWindow->Button(C::ExternalCompare);
  compare->setFocus(Qt::TabFocusReason);
  m_pWindow->SetEnabled(C::ExternalCompare, false);
  m_pWindow->ShowBusy(true);
  m_pWindow->ShowLog(true, true);
  QCoreApplication::processEvents();
  // Enabled before the form comes back, since a disabled button cannot take the focus. Turned
  // round, the window could not give it back to this button.
  m_pWindow->SetEnabled(C::ExternalCompare, true);
  m_pWindow->ShowBusy(false);
  m_pWindow->ShowLog(false, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), compare);

  const QPoint load = m_pWindow->Button(C::Load)->pos();
  // "Load" sits below this button, so its position shows whether the hidden button still takes up
  // its space.
  m_pWindow->SetShown(C::ExternalCompare, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(m_pWindow->Button(C::Load)->pos(), load);
}

// The certificate summary is read whole in its narrow column; the line beside the sign buttons
// shows a name from a file as written; disabled sign buttons say why.
TEST_F(DocumentWindowTest, CertificateSummarySignerLineAndDisabledReason) {
  m_pWindow->show();
  const QString summary = "CertID 2147483647, 8192 Bit RSA, Valid to 2099-12-31";
  m_pWindow->ShowCertificate("ACME Ltd", summary, QByteArray());
  QCoreApplication::processEvents();
  QPlainTextEdit* field = m_pWindow->CertificateSummary();
  EXPECT_EQ(field->toPlainText(), summary);
  // A plain text document gives its height in lines and not in pixels, hence the factor: three
  // lines at a spacing of 15 need 45 pixels. The extra pixel allows for rounding.
  EXPECT_LE(field->document()->size().height() * field->fontMetrics().lineSpacing(),
            field->viewport()->height() + 1)
      << "every line of the summary is in sight";
  // Nothing to scroll sideways means that the long line was wrapped within the column.
  EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0);

  m_pWindow->ShowSigner("Signs as: <b>Dee</b> (unlocked, no password is asked)");
  EXPECT_EQ(m_pWindow->SignerLine()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(m_pWindow->SignerLine()->isVisible());

  QPushButton* sign = m_pWindow->Button(C::SignApproved);
  m_pWindow->SetEnabled(C::SignApproved, false);
  m_pWindow->SetDisabledReason(C::SignApproved, "Signing failed.");
  auto description = [&] {
    return QAccessible::queryAccessibleInterface(sign)->text(QAccessible::Description);
  };
  // The reason stands on a line of its own at the start of the description. An empty reason takes
  // it away again, leaving exactly the tooltip.
  EXPECT_TRUE(description().startsWith("Signing failed.\n")) << description().toStdString();
  m_pWindow->SetDisabledReason(C::SignApproved, QString());
  EXPECT_EQ(description(), sign->toolTip());
}

// The print job is named after the signed file (the print dialog makes its PDF's name from it),
// never "untitled" and never the document's own name.
TEST_F(DocumentWindowTest, ThePrintJobIsNamedAfterTheSignedFile) {
  QString job;
  // PrintReport waits in the modal print dialog, so the look at the job's name is scheduled before
  // the call. The name is read before the dialog is rejected, and rejecting it means that nothing
  // is printed.
  QTimer::singleShot(200, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    job = dialog->printer()->docName();
    dialog->reject();
  });
  m_pWindow->PrintReport(m_pController->Container(), "Document unsigned.");
  EXPECT_EQ(job, m_pController->SuggestedSaveName());
  EXPECT_TRUE(job.endsWith(".SF")) << job.toStdString();
}

// Errors and mismatches carry the warning sign; other messages none.
TEST(Messages, ErrorsAndMismatchesCarryTheWarningSign) {
  EnsureQApp();
  CQtPrompter prompter(nullptr);
  struct SCase {
    const char* text;
    QMessageBox::Icon icon;
  } cases[] = {
      {"Error Could not sign.", QMessageBox::Warning},
      {"Error Could not load the Signature please see the log. ", QMessageBox::Warning},
      {"The File Hash Value of the file does not match with the File Hash value of the signature.",
       QMessageBox::Warning},
      {"Incorrect Password.", QMessageBox::Warning},
      {"The signature is not valid.", QMessageBox::Warning},
      {"File hash are identical", QMessageBox::NoIcon},
      {"Email was Sent.", QMessageBox::NoIcon},
  };
  for (const SCase& c : cases) {
    // Starts with an icon that no row expects, so a box that never opened cannot pass as a match.
    QMessageBox::Icon shown = QMessageBox::Information;
    // Message returns only once the box is closed, so each row needs its own timer to read the
    // icon and then accept the box.
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      shown = box->icon();
      box->accept();
    });
    prompter.Message(c.text);
    EXPECT_EQ(shown, c.icon) << c.text;
  }
}

TEST(CommentsScreen, AddModeStartsInTheInputAndTabWalksInputAddCloseText) {
  EnsureQApp();
  SCommentsRequest add;
  add.bAddMode = true;
  add.sName = "Jo Smith";
  add.sText = "Ann 2024-01-30>\r\nearlier\r\n";
  CCommentsDialog dialog(add, nullptr, nullptr, Jan31);
  dialog.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.focusWidget(), dialog.Input());
  auto* close = dialog.findChild<QPushButton*>("close");
  ASSERT_NE(close, nullptr);
  // Up to five widgets are asked for and four expected, so the walk must come back to the input
  // after the text view, with no further Tab stop between them.
  EXPECT_EQ(TabWalk(dialog.Input(), 5),
            (std::vector<QWidget*>{dialog.Input(), dialog.AddButton(), close, dialog.View()}));
  // The texts do not touch their frames.
  EXPECT_GE(dialog.View()->document()->documentMargin(), 6);
  EXPECT_GE(dialog.Input()->document()->documentMargin(), 6);

  SCommentsRequest read;
  read.sText = "Ann 2024-01-30>\r\nearlier\r\n";
  CCommentsDialog reader(read, nullptr);
  reader.show();
  QCoreApplication::processEvents();
  // Read mode has no input to start in; the text has the focus, so the keyboard can scroll it at
  // once.
  EXPECT_EQ(reader.focusWidget(), reader.View());
}

}  // namespace
