// Every screen at its minimum size, with the default font and with a font half as large again: no
// control reaches past its parent, none covers another, none is squeezed below what its text needs,
// and the main window's controls stay clear of its bottom banner. Screens open on the screen and
// no wider than they need.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLayout>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "app/main_controller.h"
#include "document/document_controller.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"
#include "ui/document_window.h"
#include "ui/mail_settings_dialog.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/request_dialogs.h"
#include "ui/screen_size.h"
#include "ui/signature_strip_view.h"
#include "ui/support_dialog.h"

namespace {

// Gives a widget a readable name for a failure: its class, then its object name, or its accessible
// name when the object name is empty.
QString Describe(const QWidget* w) {
  return QString("%1 '%2'").arg(w->metaObject()->className(),
                                w->objectName().isEmpty() ? w->accessibleName() : w->objectName());
}

// The faults found in one window at its current size: the controls that the layouts place, walked
// from the window down (a control's own parts, such as a text field's viewport, are its business).
void CollectFaults(const QWidget* container, const QWidget* window, std::vector<QString>& faults) {
  // Siblings are gathered before any check, because the overlap test below needs the complete set
  // to compare each one with the others.
  std::vector<const QWidget*> placed;
  for (const QObject* object : container->children()) {
    const auto* child = qobject_cast<const QWidget*>(object);
    // Child windows have coordinates of their own and are left out. isVisibleTo asks whether the
    // control would show with the window, so the controls of a page that is switched away are not
    // measured.
    if (!child || child->isWindow() || !child->isVisibleTo(window)) continue;
    placed.push_back(child);
  }
  for (const QWidget* child : placed) {
    const QRect box = child->geometry();
    // A child's geometry is in its parent's coordinates, as is the parent's rect, so the two
    // compare without mapping.
    if (!container->rect().contains(box))
      faults.push_back(QString("%1 reaches past %2").arg(Describe(child), Describe(container)));
    // A plain QWidget with neither a layout nor a hint of its own returns an invalid size here,
    // which is why validity is tested before the comparison.
    const QSize least = child->minimumSizeHint();
    if (least.isValid() && (box.width() < least.width() || box.height() < least.height()))
      faults.push_back(QString("%1 is %2x%3, below its %4x%5")
                           .arg(Describe(child))
                           .arg(box.width())
                           .arg(box.height())
                           .arg(least.width())
                           .arg(least.height()));
    // Wrapped text needs more height the narrower it gets, and the minimum hint does not tell
    // that, so the height is asked for at the width the control really has.
    if (child->hasHeightForWidth() && box.height() < child->heightForWidth(box.width()))
      faults.push_back(QString("%1 needs %2 pixels of height, has %3")
                           .arg(Describe(child))
                           .arg(child->heightForWidth(box.width()))
                           .arg(box.height()));
    for (const QWidget* other : placed) {
      // Ordering by address reports each overlapping pair once and keeps a control from being
      // compared with itself. Boxes that only touch pass: columns 0 to 9 and 10 to 19 do not
      // intersect.
      if (other > child && other->geometry().intersects(box))
        faults.push_back(QString("%1 covers %2").arg(Describe(child), Describe(other)));
    }
    // Only a child with a layout is entered, so the walk ends at simple controls. The outer window
    // is passed on unchanged because visibility is judged against it at every depth.
    if (child->layout()) CollectFaults(child, window, faults);
  }
}

// The smallest screen every window must fit.
constexpr QSize kSmallScreen(1024, 600);

// Holds a recipe and not a window, so each window is built when a test calls make, after SetUp has
// set the font. The recipes capture the fixture and must not outlive it.
struct SScreen {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

// The parameter is the factor applied to the default font's size. The windows built by the recipes
// borrow the settings, prompter, controller and pool kept here, so a test must drop each window
// before the fixture goes.
class ScreenSizes : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    EnsureQApp();
    // The application font belongs to the whole process, so TearDown has to put this one back.
    // Otherwise the factors would multiply from test to test: 1.5 and then 1.5 again would give
    // 2.25.
    m_defaultFont = QApplication::font();
    QFont font = m_defaultFont;
    font.setPointSizeF(font.pointSizeF() * GetParam());
    QApplication::setFont(font);
    ASSERT_TRUE(m_config.isValid());
    // Has to precede the settings store, so that anything resolving the user's configuration
    // folder from here on finds the temporary one.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_pSettings = std::make_unique<CSettingsStore>("test_screen_sizes");
    m_pController = std::make_unique<CMainController>(*m_pSettings, m_prompter);
  }
  // Document controllers go first and the main controller next, while the settings and the
  // prompter, which are plain members, still exist.
  void TearDown() override {
    m_documentControllers.clear();
    m_pController.reset();
    QApplication::setFont(m_defaultFont);
  }

  // Lists 15 recipes: five main window pages, two request dialogs, four password modes, support,
  // two e-mail modes and the document window. Nothing is built until a recipe runs.
  std::vector<SScreen> Screens() {
    std::vector<SScreen> screens;
    for (int page = 0; page < 5; ++page) {
      static const char* const kNames[] = {"main window, File signing", "main window, Signature maintenance",
                                           "main window, Signature/certificate maintenance",
                                           "main window, Settings", "main window, Log"};
      // The page is captured by value because the loop variable is gone by the time the recipe
      // runs.
      screens.push_back({kNames[page], [this, page] {
                           auto window = std::make_unique<CMainWindow>(*m_pController, m_prompter);
                           window->CreatePages(false);
                           window->TabBar()->setCurrentIndex(page);
                           return std::unique_ptr<QWidget>(std::move(window));
                         }});
    }
    screens.push_back({"certificate request", [this] {
                         return std::unique_ptr<QWidget>(
                             new CCertificateRequestDialog(m_prompter, *m_pSettings, nullptr, nullptr));
                       }});
    screens.push_back({"signature request", [this] {
                         return std::unique_ptr<QWidget>(new CSignatureRequestDialog(
                             m_prompter, *m_pSettings, nullptr, m_requestSettings, nullptr));
                       }});
    for (int mode = 0; mode < 4; ++mode) {
      // Indexed by the same number that is cast to the dialog mode, so the order must follow the
      // enumeration. The dialog size test picks its screens by these strings, and a name changed
      // here alone would drop out of it without a failure.
      static const char* const kNames[] = {"random data", "new password", "password", "date check"};
      screens.push_back({kNames[mode], [this, mode] {
                           SPasswordDialogRequest request;
                           request.mode = static_cast<EPasswordDialogMode>(mode);
                           // The request gets a bare pointer into the fixture's vector, so m_pool
                           // must not be resized while a dialog is open.
                           request.pPool = m_pool.data();
                           request.nPoolSize = m_pool.size();
                           if (mode == 3) {
                             request.sHeading = "Date & time check";
                             request.sText = "Check that local computer time is correct.";
                           }
                           return std::unique_ptr<QWidget>(new CPasswordDialog(request));
                         }});
    }
    screens.push_back(
        {"support", [this] { return std::unique_ptr<QWidget>(new CSupportDialog(*m_pController)); }});
    for (int mode : {0, 3}) {
      screens.push_back({mode == 0 ? "e-mail settings" : "e-mail settings with SMTP", [this, mode] {
                           auto dialog = std::make_unique<CMailSettingsDialog>(*m_pSettings);
                           // Finds the button by object name, "mode0" or "mode3". click() emits
                           // the clicked signal as a user's press does, which setChecked would
                           // not.
                           dialog->findChild<QRadioButton*>(QString("mode%1").arg(mode))->click();
                           return std::unique_ptr<QWidget>(std::move(dialog));
                         }});
    }
    // The document window with more entries than fit beside each other, one with a long name.
    screens.push_back({"document window", [this] {
                         // The window takes its controller by reference, so the fixture keeps the
                         // controller alive after the recipe returns. TearDown frees it, by which
                         // time the test has destroyed the window.
                         m_documentControllers.push_back(
                             std::make_unique<CDocumentController>(*m_pSettings, m_prompter, nullptr));
                         auto window = std::make_unique<CDocumentWindow>(*m_documentControllers.back());
                         std::vector<SStripEntry> entries;
                         // Entry 0 is the one still waiting and entry 1 carries the long name, so
                         // its button name becomes "Signed as not Approved: Alexandra
                         // Featherstonehaugh-Worthington".
                         for (int i = 0; i < 6; ++i) {
                           SStripEntry e;
                           e.nIndex = i;
                           e.sName = i == 1 ? "Alexandra Featherstonehaugh-Worthington" : "Jo Smith";
                           e.sTitle = "Engineer";
                           e.sDate = "2026-12-16";
                           e.sStatusText = i == 0 ? "Waiting for signature" : "Signed as not Approved";
                           e.sButtonName = e.sStatusText + ": " + e.sName;
                           entries.push_back(e);
                         }
                         window->RefreshStrip(entries);
                         return std::unique_ptr<QWidget>(std::move(window));
                       }});
    return screens;
  }

  QFont m_defaultFont;
  QTemporaryDir m_config;
  CScriptedPrompter m_prompter;
  std::unique_ptr<CSettingsStore> m_pSettings;
  std::unique_ptr<CMainController> m_pController;
  SSignatureRequestSettings m_requestSettings;
  std::vector<std::unique_ptr<CDocumentController>> m_documentControllers;
  std::vector<uint8_t> m_pool = std::vector<uint8_t>(4992, 0);
};

// Opens each screen, checks its opening size against its minimum, shrinks it as far as it goes and
// then collects the faults of that tightest state.
TEST_P(ScreenSizes, NothingOverlapsOrIsCutOffAtTheMinimumSize) {
  int mainWidth = 0;
  for (const SScreen& screen : Screens()) {
    SCOPED_TRACE(screen.name);
    std::unique_ptr<QWidget> window = screen.make();
    window->show();
    // Layout and resize work is partly posted as events; sizes read before they are handled could
    // be out of date.
    QApplication::processEvents();
    if (auto* main = qobject_cast<CMainWindow*>(window.get())) mainWidth = std::max(mainWidth, main->width());
    // It opens at least at its minimum size, and the minimum is what its layout needs.
    const QSize least = window->minimumSize();
    EXPECT_GE(window->width(), least.width());
    EXPECT_GE(window->height(), least.height());
    // If the window's minimum were below what its layout asks for, a user could shrink it until
    // controls are squeezed, so both dimensions are compared.
    const QSize needed = window->layout()->totalMinimumSize();
    EXPECT_GE(least.width(), needed.width());
    EXPECT_GE(least.height(), needed.height());
    // A 1024x600 screen holds it whole, with room for the frame a window manager adds: what does
    // not fit scrolls inside the window.
    if (GetParam() == 1.0) {
      // The allowance is 16 pixels of width and 48 of height, so the largest minimum that passes
      // is 1008x552. The larger font is exempt.
      EXPECT_LE(least.width(), kSmallScreen.width() - 16);
      EXPECT_LE(least.height(), kSmallScreen.height() - 48);
    }

    window->resize(1, 1);  // as small as the window lets itself be made
    QApplication::processEvents();
    // Qt raises a smaller request to the minimum size, so asking for 1x1 must end at exactly that
    // minimum. Any other size would mean the checks below measure the wrong state.
    EXPECT_EQ(window->size(), least);
    std::vector<QString> faults;
    CollectFaults(window.get(), window.get(), faults);
    if (qobject_cast<CMainWindow*>(window.get())) {
      const int bannerTop = window->height() - CMainWindow::BannerHeight();
      // findChildren goes through all descendants, including those inside controls that
      // CollectFaults does not enter.
      for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(window.get())) continue;
        // The mapped point lies one row below the control's last pixel, so a control that ends
        // exactly where the banner starts still passes.
        if (child->mapTo(window.get(), QPoint(0, child->height())).y() > bannerTop)
          faults.push_back(Describe(child) + " reaches into the banner");
      }
    }
    if (auto* document = qobject_cast<CDocumentWindow*>(window.get())) {
      // The strip keeps whole views, and scrolls to those that do not fit.
      const CSignatureStrip* strip = document->Strip();
      if (strip->viewport()->height() < strip->ViewSize().height())
        faults.push_back("the strip cuts its views");
      if (!strip->ScrollBarShown())
        faults.push_back("the strip shows no scroll bar for views that do not fit");
    }
    // Faults are reported together and without stopping the test, so one run shows them for every
    // screen.
    for (const QString& fault : faults) ADD_FAILURE() << fault.toStdString();
  }
}

// The password, random-data and date dialogs open as large as what they show: no empty areas
// beside or under their texts.
TEST_P(ScreenSizes, PasswordDialogsOpenAtTheSizeOfWhatTheyShow) {
  for (const SScreen& screen : Screens()) {
    // Made a std::string because comparing the const char pointers would compare addresses and not
    // the text.
    const std::string name = screen.name;
    if (name != "random data" && name != "new password" && name != "password" && name != "date check")
      continue;
    SCOPED_TRACE(name);
    std::unique_ptr<QWidget> window = screen.make();
    window->show();
    QApplication::processEvents();
    QLayout* layout = window->layout();
    // Where text wraps, the wanted height depends on the width, so it is computed for the width
    // the dialog opened with. Otherwise the plain size hint serves.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                   : layout->totalSizeHint().height();
    // A dialog cannot open below its own minimum height, so the larger value counts, with 2 pixels
    // to spare. Needing 300 with a minimum of 320 allows 322.
    EXPECT_LE(window->height(), std::max(needed, window->minimumHeight()) + 2);
    if (name != "random data") {
      // The limit grows with the font: below 600 pixels at factor 1.0 and below 900 at 1.5.
      EXPECT_LT(window->width(), 600 * GetParam());
    }
  }
}

TEST_P(ScreenSizes, DialogsOpenNoWiderThanTheMainWindow) {
  CMainWindow main(*m_pController, m_prompter);
  main.CreatePages(false);
  main.show();
  for (const SScreen& screen : Screens()) {
    std::unique_ptr<QWidget> window = screen.make();
    if (qobject_cast<CMainWindow*>(window.get())) continue;
    SCOPED_TRACE(screen.name);
    // Passing the flags along keeps the dialog a window of its own; setParent without them would
    // embed it in the main window. Changing the parent also hides a widget, so show() has to
    // follow.
    window->setParent(&main, window->windowFlags());
    window->show();
    QApplication::processEvents();
    EXPECT_LE(window->width(), main.width());
    // Ends the main window's ownership, leaving the unique_ptr as the only owner when the round
    // ends.
    window->setParent(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, ScreenSizes, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so a factor such as 1.5 cannot serve as its own name.
                           return info.param == 1.0 ? std::string("DefaultFont") : std::string("LargerFont");
                         });

TEST(MessageText, LongPathsBreakAfterTheirSeparatorsOnly) {
  struct SCase {
    QString text;
    QString shown;
  };
  // The zero-width space: invisible, yet a place where a line may break.
  const QString z(QChar(0x200B));
  // The paths cover both kinds of separator, a space within a file name, a line break after the
  // path, and a separator at the very end, which gets no break after it.
  const std::vector<SCase> cases = {
      {"File does not exist", "File does not exist"},
      {"short /a/b.txt path", "short /a/b.txt path"},  // short words stay whole
      {"Saved '/home/jo/Documents/Quarterly report.pdf.SF'.",
       "Saved '/" + z + "home/" + z + "jo/" + z + "Documents/" + z + "Quarterly report.pdf.SF'."},
      {"C:\\Users\\Jo\\Documents\\long_file_name.doc\r\nnext",
       "C:\\" + z + "Users\\" + z + "Jo\\" + z + "Documents\\" + z + "long_file_name.doc\r\nnext"},
      {"ends with a separator /var/tmp/a_long_folder_name/",
       "ends with a separator /" + z + "var/" + z + "tmp/" + z + "a_long_folder_name/"},
  };
  for (const SCase& c : cases) {
    const QString shown = screen_size::BreakablePaths(c.text);
    EXPECT_EQ(shown, c.shown) << c.text.toStdString();
    // Taking the break marks out again must give the input back, which shows that characters are
    // only inserted and none changed. The copy is needed because remove() edits in place.
    EXPECT_EQ(QString(shown).remove(z), c.text);
  }
}

}  // namespace
