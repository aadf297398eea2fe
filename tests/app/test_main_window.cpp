// The main window and its logic: log rules, pages and buttons, busy mode, completion codes,
// start-up, settings, the *.SF registration and closing while work runs.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/file_type.h"
#include "app/main_controller.h"
#include "records/signature_data.h"
#include "settings/main_log.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"
#include "ui/document_window.h"
#include "ui/icon_button.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/status_field.h"

namespace {

// Settings and desktop files of these tests go to a private folder, set before Qt reads them.
const bool g_bPrivateXdg = [] {
  static QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
  return true;
}();

TEST(LogText, TrimsOldestCharactersAndReplacesTheLastLine) {
  CLogText log;
  log.AppendLine("first");
  log.AppendLine("second");
  EXPECT_EQ(log.Text(), "first\r\nsecond");
  log.ReplaceLastLine("third");
  EXPECT_EQ(log.Text(), "first\r\nthird");
  log.ReplaceLastLine("fourth\r\n");
  log.AppendLine("fifth");
  EXPECT_EQ(log.Text(), "first\r\nfourth\r\n\r\nfifth");

  CLogText single;  // a progress line that began the log is replaced, not kept
  single.AppendLine("10%");
  single.ReplaceLastLine("20%");
  single.ReplaceLastLine("30%");
  EXPECT_EQ(single.Text(), "30%");

  CLogText big;
  big.AppendLine(std::string(20478, 'a'));
  big.AppendLine("b");  // 20,478 + 2 is more than 20,479: the first 512 go
  EXPECT_EQ(big.Text().size(), 20478u + 2 - 512 + 1);
  EXPECT_EQ(big.Text().substr(big.Text().size() - 3), "\r\nb");
  CLogText edge;
  edge.AppendLine(std::string(20477, 'a'));
  edge.AppendLine("b");  // exactly 20,479 before the line: nothing is dropped
  EXPECT_EQ(edge.Text().size(), 20477u + 3);
}

TEST(MainLog, LinesFromAnotherThreadArriveInOrder) {
  EnsureQApp();
  CMainLog log;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) log.AppendLine("line " + std::to_string(i));
    log.ReplaceLastLine("done");
  });
  worker.join();
  EXPECT_EQ(log.Text(), "");  // nothing touched the text off its thread
  QCoreApplication::processEvents();
  EXPECT_EQ(log.Text().substr(0, 14), "line 0\r\nline 1");
  EXPECT_EQ(log.Text().substr(log.Text().size() - 13), "line 48\r\ndone");
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApp();
    settings = std::make_unique<CSettingsStore>("test_main_window");
    controller = std::make_unique<CMainController>(*settings, prompter);
    window = std::make_unique<CMainWindow>(*controller, prompter);
  }
  void TearDown() override {
    window.reset();
    controller.reset();
  }
  // Ids of the visible large buttons, from position 1 to 4.
  std::vector<int> VisibleButtons() {
    std::vector<int> ids;
    for (int id : {1035, 1107, 1043, 1049, 1105, 1000, 1002, 1047, 1103, 1111, 1110}) {
      if (window->Button(id)->isVisibleTo(window.get())) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end(), [&](int a, int b) {
      return window->Button(a)->mapTo(window.get(), QPoint()).y() <
             window->Button(b)->mapTo(window.get(), QPoint()).y();
    });
    return ids;
  }

  CScriptedPrompter prompter;
  std::unique_ptr<CSettingsStore> settings;
  std::unique_ptr<CMainController> controller;
  std::unique_ptr<CMainWindow> window;
};

TEST_F(MainWindowTest, PagesShowTheirButtonsInOrder) {
  struct SCase {
    bool selfContained;
    std::vector<QString> tabs;
    // per tab: visible buttons from the top, status field shown, log view shown
    std::vector<std::tuple<std::vector<int>, bool, bool>> pages;
  };
  const std::vector<SCase> cases = {
      {false,
       {"File signing", "Signature maintenance", "Signature/certificate maintenance", "Settings", "Log"},
       {{{1035, 1107}, true, false},
        {{1043, 1049, 1105}, true, false},
        {{1000, 1002, 1047, 1103}, true, false},
        {{1110, 1111}, false, false},
        {{}, false, true}}},
      {true,
       {"File signing", "Signature maintenance", "Settings", "Log"},
       {{{1035, 1107}, true, false},
        {{1043, 1049, 1105}, true, false},
        {{1110, 1111}, false, false},
        {{}, false, true}}},
  };
  window->show();
  for (const SCase& c : cases) {
    window->CreatePages(c.selfContained);
    ASSERT_EQ(window->TabBar()->count(), static_cast<int>(c.tabs.size()));
    for (int i = 0; i < window->TabBar()->count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(window->TabBar()->tabText(i), c.tabs[i]);
      window->TabBar()->setCurrentIndex(i);
      EXPECT_EQ(VisibleButtons(), std::get<0>(c.pages[i]));
      EXPECT_EQ(window->StatusField()->isVisibleTo(window.get()), std::get<1>(c.pages[i]));
      EXPECT_EQ(window->LogView()->isVisibleTo(window.get()), std::get<2>(c.pages[i]));
      EXPECT_TRUE(window->SupportButton()->isVisibleTo(window.get()));
    }
    window->TabBar()->setCurrentIndex(0);
  }
  EXPECT_EQ(window->windowTitle(), "Quillora 1.46");
  EXPECT_EQ(window->Button(1047)->toolTip(), "Click here to create a signature.");
  EXPECT_EQ(
      window->Button(1035)->toolTip(),
      "Click here to create a new file signature.\nYou can also drag a file to this dialog to create a new "
      "signature.");
  EXPECT_EQ(window->Button(1035)->CurrentColour(), QColor(0x87, 0xF4, 0xA1));
}

TEST_F(MainWindowTest, FocusStartsOnSignANewFile) {
  window->CreatePages(false);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->Button(CMainWindow::kSignNewFile)));
}

// The status field and the log hold the focus alone: their viewports, nameless to a screen reader,
// never report it too.
TEST_F(MainWindowTest, ReadingFieldsHoldTheFocusAlone) {
  window->CreatePages(false);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  CLogView log(controller->Log(), window.get());
  log.show();
  for (QPlainTextEdit* field : std::initializer_list<QPlainTextEdit*>{window->StatusField(), &log}) {
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus()) << field->objectName().toStdString();
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(field->viewport())->state().focused)
        << field->objectName().toStdString();
  }
}

// Enter presses the focused button as Space does.
TEST_F(MainWindowTest, EnterPressesTheFocusedButton) {
  window->CreatePages(false);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* sign = window->Button(CMainWindow::kSignNewFile);
  QObject::disconnect(sign, &QPushButton::clicked, nullptr, nullptr);  // only the press is looked at
  QSignalSpy clicked(sign, &QPushButton::clicked);
  sign->setFocus();
  QTest::keyClick(sign, Qt::Key_Return);
  QTRY_COMPARE(clicked.count(), 1);
  QTest::keyClick(sign, Qt::Key_Enter);
  QTRY_COMPARE(clicked.count(), 2);
}

// The Settings page's buttons take the first places, as every other page's do.
TEST_F(MainWindowTest, SettingsStartAtTheFirstPlace) {
  window->CreatePages(false);
  window->show();
  QApplication::processEvents();
  const int first = window->Button(CMainWindow::kSignNewFile)->mapTo(window.get(), QPoint()).y();
  window->TabBar()->setCurrentIndex(3);
  QApplication::processEvents();
  EXPECT_EQ(window->Button(CMainWindow::kDonate)->mapTo(window.get(), QPoint()).y(), first);
}

// A page's buttons show their icons equally large, also an icon the style has only small.
TEST(IconButton, SmallIconsFillTheirPlace) {
  EnsureQApp();
  auto drawnIconWidth = [](int iconPixels) {
    QPixmap small(iconPixels, iconPixels);
    small.fill(Qt::red);
    CIconButton button("Open", QIcon(small));
    button.resize(300, 48);
    QImage image(button.size(), QImage::Format_RGB32);
    button.render(&image);
    int left = image.width(), right = -1;
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, image.height() / 2) == QColor(Qt::red)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    return right - left + 1;
  };
  EXPECT_EQ(drawnIconWidth(16), drawnIconWidth(32));
  EXPECT_EQ(drawnIconWidth(32), 32);
}

TEST_F(MainWindowTest, BusyModeHidesCommandsAndOnlyEndsOnCompletion) {
  controller->SetSupported();  // the window closes at the end without the support screen
  window->CreatePages(false);
  window->show();
  window->TabBar()->setCurrentIndex(2);
  std::atomic<bool> release{false};
  int delivered = -1;
  ASSERT_TRUE(controller->StartWorker<int>(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 42;
      },
      [&](int result) {
        delivered = result;
        controller->LeaveBusyMode();
      }));
  EXPECT_TRUE(controller->IsBusy());
  EXPECT_TRUE(VisibleButtons().empty());
  EXPECT_FALSE(window->TabBar()->isVisibleTo(window.get()));
  EXPECT_TRUE(window->LogView()->isVisibleTo(window.get()));
  EXPECT_TRUE(window->LogView()->IsBusy());
  EXPECT_TRUE(window->SupportButton()->isVisibleTo(window.get()));
  EXPECT_TRUE(controller->Log().KeepRunning());

  // A second worker is refused while one runs.
  EXPECT_FALSE(controller->StartWorker<bool>([] { return true; }, [](bool) { ADD_FAILURE(); }));
  EXPECT_EQ(prompter.calls.back(), "message: You are already calculating please wait until it is finished");
  prompter.calls.clear();

  // Closing now waits for the work.
  QSignalSpy closeAllowed(controller.get(), &CMainController::CloseAllowed);
  EXPECT_FALSE(controller->RequestClose());

  QSignalSpy finished(controller.get(), &CMainController::WorkerFinished);
  release = true;
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(delivered, 42);             // the work's result reached its continuation
  EXPECT_TRUE(prompter.calls.empty());  // which only ended busy mode
  EXPECT_FALSE(controller->IsBusy());
  EXPECT_FALSE(controller->IsWorkerRunning());
  EXPECT_TRUE(window->TabBar()->isVisibleTo(window.get()));
  EXPECT_EQ(VisibleButtons(), (std::vector<int>{1000, 1002, 1047, 1103}));
  EXPECT_EQ(closeAllowed.count(), 1);
}

TEST_F(MainWindowTest, EndsOfLongWorkWithoutFlows) {
  struct SCase {
    const char* name;
    std::function<void()> finish;
    std::vector<std::string> calls;
    bool certifyingDataKept;
  };
  const std::vector<SCase> cases = {
      {"key generation failed",
       [&] { controller->FinishKeyGeneration(false); },
       {"message: Key Generation failed, please try again."},
       true},
      {"certification failed",
       [&] { controller->FinishCertification(false); },
       {"message: Error could not certify signature"},
       false},
      {"key generation succeeded", [&] { controller->FinishKeyGeneration(true); }, {}, true},
      {"certification succeeded", [&] { controller->FinishCertification(true); }, {}, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    prompter.calls.clear();
    controller->SetCertifyingRecord(RecordPtr(new CSignatureData));
    controller->EnterBusyMode();
    c.finish();
    EXPECT_FALSE(controller->IsBusy());
    EXPECT_EQ(prompter.calls, c.calls);
    EXPECT_EQ(controller->CertifyingRecord() != nullptr, c.certifyingDataKept);
  }
}

TEST_F(MainWindowTest, StartupOffersTheDemoAfterTheWindowIsVisible) {
  QTemporaryDir folder;
  controller->SetProgramFile(folder.path() + "/quillora");
  QFile(folder.path() + "/quillora").open(QIODevice::WriteOnly);
  prompter.questions = {false};
  QSignalSpy started(controller.get(), &CMainController::StartupFinished);
  controller->Initialise("\"--Install\"");
  window->show();
  EXPECT_EQ(started.count(), 0);  // the continuation waits for the event loop
  ASSERT_TRUE(started.wait(5000));
  ASSERT_EQ(prompter.calls.size(), 1u);
  EXPECT_EQ(prompter.calls[0],
            "question: You do not have a valid signature loaded.\r\nPlease put your signature in the same "
            "folder as "
            "this program.\r\n\r\nDo you want to go through a step by step demo to obtain a demo signature?");
  const std::string log = controller->Log().Text();
  EXPECT_NE(log.find("Searching in local folder '" + folder.path().toStdString() +
                     "' for *.SIG (Private Signature File).\r\n\r\nNo signatures found in local folder. "),
            std::string::npos);
  EXPECT_NE(log.find("No Certificate found in local folder. "), std::string::npos);
  EXPECT_EQ(window->TabBar()->count(), 5);
  EXPECT_EQ(window->StatusField()->Text(), "No signatures Loaded.\n");
  // The *.SF type was registered with the desktop.
  EXPECT_TRUE(
      QFile::exists(QString(qgetenv("XDG_DATA_HOME")) + "/mime/packages/" + filetype::kAppId + ".xml"));
}

TEST_F(MainWindowTest, OpenGivenFileChecksTheFileFirst) {
  controller->OpenGivenFile("/nonexistent/file.sf");
  ASSERT_EQ(prompter.calls.size(), 1u);
  EXPECT_EQ(prompter.calls[0], "message: File does not exist");
}

TEST_F(MainWindowTest, DroppedFilesOpenTheDocumentWindow) {
  QTemporaryDir folder;
  const QString container = folder.path() + "/report.sf";
  const QString document = folder.path() + "/README";
  for (const QString& path : {container, document}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  window->show();
  // The document window runs modally: look at it once its work has ended, then close it.
  QString title, filePath, status;
  auto drop = [&](const QList<QUrl>& urls) {
    title.clear();
    QTimer poll;
    QElapsedTimer idle;
    idle.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* documentWindow = qobject_cast<CDocumentWindow*>(QApplication::activeModalWidget());
      if (!documentWindow) return;
      if (documentWindow->LogView()->IsBusy()) idle.restart();
      if (idle.elapsed() < 300) return;
      // As a screen reader reads it, with the mark of unsaved changes.
      title = QAccessible::queryAccessibleInterface(documentWindow)->text(QAccessible::Name);
      filePath = qobject_cast<QLineEdit*>(documentWindow->Control(EDocumentControl::FilePath))->text();
      status = documentWindow->StatusLine()->toPlainText();
      documentWindow->close();
    });
    poll.start(20);
    window->DropFiles(urls);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  drop({QUrl::fromLocalFile(container), QUrl::fromLocalFile(document)});
  EXPECT_TRUE(prompter.calls.empty());  // several files at once: nothing happens
  EXPECT_TRUE(title.isEmpty());

  drop({QUrl::fromLocalFile(container)});  // an empty *.sf opens in the open mode and fails to load
  EXPECT_EQ(title, "Signature Info ");
  ASSERT_FALSE(prompter.calls.empty());
  EXPECT_EQ(prompter.calls.back(), "message: Error Could not load the Signature please see the log. ");

  prompter.calls.clear();
  prompter.cancellableQuestions = {IPrompter::EAnswer::No};  // closing: do not save the new signed file
  drop({QUrl::fromLocalFile(document)});
  EXPECT_EQ(title, "Signature Info *");
  EXPECT_EQ(filePath, document);
  EXPECT_EQ(status, "Document unsigned.");
  EXPECT_EQ(prompter.calls,
            (std::vector<std::string>{
                "question with cancel: You have made changes to the Signature. Do you want to save?"}));
}

TEST_F(MainWindowTest, FoldersAndSettings) {
  QTemporaryDir root;
  const QString gone = root.path() + "/gone";
  QDir().mkpath(gone);
  controller->RememberSignatureFolder(gone + "/Private_Jo.SIG");
  controller->RememberCertificateFolder(root.path() + "/missing/x.QVT");
  EXPECT_EQ(controller->SignaturePattern(), gone + "/*.SIG");
  EXPECT_EQ(controller->LastCertificatePath(), "");
  controller->SaveSettings();
  QDir(gone).removeRecursively();
  EXPECT_EQ(controller->SignaturePattern(), "*.SIG");
  EXPECT_EQ(controller->CertificatePattern(), "*.QVT");

  CSettingsStore reread("test_main_window");
  EXPECT_EQ(reread.GetString("PATH", "m_sLastSignaturePath"), gone);
  EXPECT_EQ(reread.GetFolder("m_sLastSignaturePath"), "");

  EXPECT_FALSE(controller->HasSupported());
  controller->SetSupported();
  EXPECT_EQ(CSettingsStore("test_main_window").GetInt("SUPPORT", "m_iSupported"), 123);
}

TEST_F(MainWindowTest, SavePublicSignatureNeedsASignature) {
  controller->SavePublicSignature();
  EXPECT_EQ(prompter.calls, std::vector<std::string>{"message: Error m_pCurrentSignatureData == NULL."});
}

// A click reaches the controller's command through the button's connection, with the controller
// itself as the object (the sanitizer build once called it on a stray pointer).
TEST_F(MainWindowTest, ClickedCommandRunsOnTheController) {
  window->CreatePages(false);
  window->show();
  window->TabBar()->setCurrentIndex(CMainWindow::kSignatureMaintenance);
  window->Button(CMainWindow::kSavePublicSignature)->click();
  EXPECT_EQ(prompter.calls, std::vector<std::string>{"message: Error m_pCurrentSignatureData == NULL."});
}

TEST(FileType, RegistersMimeTypeAndDesktopEntry) {
  EnsureQApp();
  const QString data = QString(qgetenv("XDG_DATA_HOME"));
  const QString id = QString::fromLatin1(filetype::kAppId);
  ASSERT_TRUE(filetype::RegisterExtension(" .S F", "Signature File", "/opt/my \"apps\"/quillora"));
  QFile xml(data + "/mime/packages/" + id + ".xml");
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  const QByteArray text = xml.readAll();
  EXPECT_TRUE(text.contains("<glob pattern=\"*.SF\"/>"));
  EXPECT_TRUE(text.contains("<glob pattern=\"*.sf\"/>"));
  QFile desktop(data + "/applications/" + id + ".desktop");
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  const QByteArray entry = desktop.readAll();
  EXPECT_TRUE(entry.contains("Exec=\"/opt/my \\\\\"apps\\\\\"/quillora\" %f\n")) << entry.constData();
  EXPECT_TRUE(entry.contains("MimeType=application/x-quillora-signaturefile;"));
  EXPECT_FALSE(filetype::RegisterExtension("", "SignatureFile", "/x"));
  EXPECT_FALSE(filetype::RegisterExtension("SF", " ", "/x"));
  EXPECT_TRUE(filetype::IsExtensionRegistered("SF"));
  EXPECT_FALSE(filetype::IsExtensionRegistered("QZXW"));
}

// The files the package installs name the type and the desktop id that the program registers.
TEST(FileType, SystemFilesMatchTheProgramsRegistration) {
  const QString packaging = QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/") + filetype::kAppId;
  const QString mime = filetype::MimeTypeName("SignatureFile");
  QFile desktop(packaging + ".desktop");
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  EXPECT_TRUE(desktop.readAll().contains(("\nMimeType=" + mime + ";\n").toUtf8()));
  QFile xml(packaging + ".xml");
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  EXPECT_TRUE(xml.readAll().contains(("<mime-type type=\"" + mime + "\">").toUtf8()));
}

// A program in a bin folder whose ../share holds its MIME package and entry, where the desktop
// looks, is installed: it writes nothing per user and removes what it wrote there before, and
// only that. Anywhere else it registers per user, as from its build folder.
TEST(FileType, InstalledProgramDefersToTheSystemFiles) {
  EnsureQApp();
  const QString data = QString(qgetenv("XDG_DATA_HOME"));
  const QString id = QString::fromLatin1(filetype::kAppId);
  const QString userXml = data + "/mime/packages/" + id + ".xml";
  const QString userEntry = data + "/applications/" + id + ".desktop";
  QTemporaryDir prefix;
  const QString share = prefix.path() + "/share";
  const QString program = prefix.path() + "/bin/quillora";
  ASSERT_TRUE(QDir().mkpath(prefix.path() + "/bin"));
  ASSERT_TRUE(QDir().mkpath(share + "/mime/packages"));
  ASSERT_TRUE(QDir().mkpath(share + "/applications"));
  ASSERT_TRUE(QDir().mkpath(data + "/mime/packages"));
  ASSERT_TRUE(QDir().mkpath(data + "/applications"));
  auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
  };
  ASSERT_TRUE(write(share + "/mime/packages/" + id + ".xml", "<mime-info/>\n"));
  const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
  const bool hadDirs = qEnvironmentVariableIsSet("XDG_DATA_DIRS");

  // Without the system's entry, or with the data folder outside $XDG_DATA_DIRS: per user.
  setenv("XDG_DATA_DIRS", (share + ":/usr/share").toLocal8Bit().constData(), 1);
  EXPECT_EQ(filetype::InstalledDataDir(program), "");
  ASSERT_TRUE(write(share + "/applications/" + id + ".desktop", "[Desktop Entry]\n"));
  setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  EXPECT_EQ(filetype::InstalledDataDir(program), "");
  QFile::remove(userXml);
  // An earlier version's files under the type's name give way to the current ones.
  const QString olderXml = data + "/mime/packages/quillora-signaturefile.xml";
  const QString olderEntry = data + "/applications/quillora-signaturefile.desktop";
  const QByteArray olderEntryText =
      "[Desktop Entry]\nType=Application\nName=Quillora\nComment=Quillora - sign and encrypt any file.\n"
      "Exec=\"/old/quillora\" %f\nMimeType=application/x-quillora-signaturefile;\nNoDisplay=true\n";
  ASSERT_TRUE(write(olderXml, "<mime-info>\n  <mime-type type=\"application/x-quillora-signaturefile\">\n"));
  ASSERT_TRUE(write(olderEntry, olderEntryText));
  ASSERT_TRUE(filetype::RegisterExtension("SF", "SignatureFile", program));
  EXPECT_TRUE(QFile::exists(userXml));
  EXPECT_TRUE(QFile::exists(userEntry));
  EXPECT_FALSE(QFile::exists(olderXml));
  EXPECT_FALSE(QFile::exists(olderEntry));

  // Installed: the user's copies go, files of the same family that the program did not write stay.
  ASSERT_TRUE(write(olderEntry, olderEntryText));
  const QString othersEntry = data + "/applications/quillora-notes.desktop";
  ASSERT_TRUE(write(othersEntry, "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n"));
  setenv("XDG_DATA_DIRS", ("/usr/share:" + prefix.path() + "/bin/../share/").toLocal8Bit().constData(), 1);
  EXPECT_EQ(filetype::InstalledDataDir(program), QFileInfo(share).canonicalFilePath());
  EXPECT_TRUE(filetype::RegisterExtension("SF", "SignatureFile", program));
  EXPECT_FALSE(QFile::exists(userXml));
  EXPECT_FALSE(QFile::exists(userEntry));
  EXPECT_FALSE(QFile::exists(olderEntry));
  EXPECT_TRUE(QFile::exists(othersEntry));
  // A user's own file under the program's id, without the program's mark, stays too.
  ASSERT_TRUE(write(userEntry, "[Desktop Entry]\nType=Application\nName=Mine\nExec=quillora %f\n"));
  EXPECT_EQ(filetype::RemoveUserRegistration(), 0);
  EXPECT_TRUE(QFile::exists(userEntry));
  QFile::remove(userEntry);
  QFile::remove(othersEntry);

  // Installed under the user's own data folder: its entry is the installed one and stays as it is.
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  setenv("XDG_DATA_HOME", share.toLocal8Bit().constData(), 1);
  EXPECT_EQ(filetype::InstalledDataDir(program), QFileInfo(share).canonicalFilePath());
  EXPECT_TRUE(filetype::RegisterExtension("SF", "SignatureFile", program));
  QFile installed(share + "/applications/" + id + ".desktop");
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  EXPECT_EQ(installed.readAll(), "[Desktop Entry]\n");
  setenv("XDG_DATA_HOME", data.toLocal8Bit().constData(), 1);

  if (hadDirs) {
    setenv("XDG_DATA_DIRS", savedDirs.constData(), 1);
  } else {
    unsetenv("XDG_DATA_DIRS");
  }
}

}  // namespace
