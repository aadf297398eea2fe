// The demonstration walkthrough from the start-up offer to the next start: the person creates a
// request, certifies it with the "Demo Company", saves the private signature next to the program
// and a copy of the program carrying it; the next start finds the signature and names it.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

#include "app/main_controller.h"
#include "app/maintenance_flows.h"
#include "records/signature_data.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"

namespace {

void WaitForStartAndWork(CMainController& main, QSignalSpy& started) {
  ASSERT_TRUE(started.count() > 0 || started.wait(10000));
  QElapsedTimer timer;
  timer.start();
  while ((main.IsWorkerRunning() || main.IsBusy()) && timer.elapsed() < 120000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_FALSE(main.IsWorkerRunning());
}

TEST(DemonstrationWalkthrough, FromTheOfferToTheNextStart) {
  EnsureQApp();
  QTemporaryDir folder;
  const QString program = folder.filePath("quillora");
  {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'P'));
  }
  const QString sig = folder.filePath("Private_Jo_Smith.SIG");
  const QString copy = folder.filePath("Jo_Smith_QV");
  CSettingsStore settings("test_walkthrough");

  CScriptedPrompter prompter;
  {
    CMainController main(settings, prompter);
    main.SetProgramFile(program);
    CMaintenanceFlows flows(main);
    main.SetFlows(&flows);
    prompter.questions = {true, true, true};  // the demo offer, the "Demo Company", the program copy
    auto person = [](SSignatureRequestSettings* screen, CSignatureData& record) {
      record.m_sName = "Jo Smith";
      record.m_sTitle = "Engineer";
      record.m_sEmail = "jo@example.org";
      record.m_sContact = "desk 4";
      if (screen) screen->bSaved = true;
    };
    prompter.screens = {{true, person}, {true, person}};  // the request, then its review
    prompter.passwords = {{true, {}, [](const SPasswordDialogRequest& request) {
                             std::mt19937 gen(11);
                             for (size_t i = 0; i < request.nPoolSize; ++i)
                               request.pPool[i] = static_cast<uint8_t>(gen());
                           }}};
    prompter.saveFiles = {sig, copy};
    QSignalSpy started(&main, &CMainController::StartupFinished);
    main.Initialise(QString());
    WaitForStartAndWork(main, started);
    EXPECT_TRUE(prompter.ScriptUsed());
    ASSERT_GE(prompter.calls.size(), 8u);
    EXPECT_EQ(prompter.calls[0].rfind("question: You do not have a valid signature loaded.", 0), 0u);
    EXPECT_NE(prompter.calls[1].find("This is a step by step demo"), std::string::npos);
    EXPECT_EQ(prompter.calls[2], "signature request: Create uncertified signature");
    EXPECT_EQ(prompter.calls[3].rfind("message: Please send this file to your quality responsible", 0), 0u);
    EXPECT_EQ(
        prompter.calls[4].rfind("message: Now we are going to pretend that we are Quality responsible.", 0),
        0u);
    EXPECT_EQ(prompter.calls.back().rfind("save: Private Quillora Embedded exe", 0), 0u);
    const std::string log = main.Log().Text();
    EXPECT_NE(log.find("Generating a ~ 2048 bit RSA/DSA key. \r\nThis process takes around 14.0 seconds"),
              std::string::npos);
    EXPECT_NE(log.find("DSA Key size 204"), std::string::npos);
    EXPECT_TRUE(QFile::exists(sig));
    EXPECT_TRUE(QFile::permissions(copy) & QFileDevice::ExeOwner);
    // The chooser opened next to the program, and the new signature is the active one at once.
    EXPECT_NE(std::find_if(prompter.calls.begin(), prompter.calls.end(),
                           [&](const std::string& call) {
                             return call.rfind("save: Private Signature file (*.SIG)|*.SIG|" +
                                                   folder.path().toStdString() + "|Private_Jo_Smith_",
                                               0) == 0;
                           }),
              prompter.calls.end());
    ASSERT_TRUE(main.ActiveSignature());
    EXPECT_EQ(main.StatusText().toStdString().rfind("Active signature : Jo Smith, Engineer.", 0), 0u);
  }

  // The next start loads the signature from the program's folder and names it; no demo offer.
  CScriptedPrompter next;
  {
    CMainController main(settings, next);
    main.SetProgramFile(program);
    QSignalSpy started(&main, &CMainController::StartupFinished);
    main.Initialise(QString());
    WaitForStartAndWork(main, started);
    EXPECT_TRUE(next.calls.empty());
    ASSERT_TRUE(main.ActiveSignature());
    EXPECT_EQ(main.ActiveSignature()->m_nCertificateID, 0);
    EXPECT_EQ(main.StatusText().toStdString(),
              "Active signature : Jo Smith, Engineer.\r\n\r\nDrag a file (*.*) or file signature (*.SF) to "
              "this dialog to "
              "open it.");
    EXPECT_NE(main.Log().Text().find("Loading '" + sig.toStdString() + "'.\r\n"), std::string::npos);
    EXPECT_EQ(main.Log().Text().find("Validating"), std::string::npos);
  }

  // The program copy starts with the signature built in, without the folder search.
  {
    CMainController main(settings, next);
    main.SetProgramFile(copy);
    QSignalSpy started(&main, &CMainController::StartupFinished);
    main.Initialise(QString());
    WaitForStartAndWork(main, started);
    EXPECT_TRUE(main.SelfContained());
    ASSERT_TRUE(main.ActiveSignature());
    EXPECT_EQ(main.ActiveSignature()->m_sName, "Jo Smith");
    EXPECT_EQ(main.Log().Text().find("Searching in local folder"), std::string::npos);
  }

  // Installed where the program's folder cannot be written (here /proc, not even by root): the
  // person's own key folder is offered, made private, and searched at start-up after the program's.
  QTemporaryDir data;
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  const QString own = data.path() + "/Quillora";
  {
    CScriptedPrompter offer;
    CMainController main(settings, offer);
    main.SetProgramFile("/proc/quillora");
    EXPECT_EQ(main.KeyFolderForSaving(), own);
    EXPECT_EQ(QFile::permissions(own) & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
      // Without a signature, the first question names the person's key folder after its own text.
      CScriptedPrompter first;
      first.questions.push_back(false);  // no demonstration
      CMainController fresh(settings, first);
      fresh.SetProgramFile("/proc/quillora");
      QSignalSpy started(&fresh, &CMainController::StartupFinished);
      fresh.Initialise(QString());
      WaitForStartAndWork(fresh, started);
      ASSERT_FALSE(first.calls.empty());
      EXPECT_EQ(first.calls[0].rfind("question: You do not have a valid signature loaded.\r\nPlease put your "
                                     "signature in the same folder as this program.\r\n\r\nThis program's "
                                     "folder cannot be written to",
                                     0),
                0u)
          << first.calls[0];
      EXPECT_NE(first.calls[0].find("your own key folder " + own.toStdString()), std::string::npos);
    }
    ASSERT_TRUE(QFile::rename(sig, own + "/Private_Jo_Smith.SIG"));
    main.DemonstrationWalkthrough();  // no flows here: only the walkthrough's own messages
    ASSERT_GE(offer.calls.size(), 3u);
    EXPECT_NE(offer.calls[2].find("your own key folder " + own.toStdString()), std::string::npos);

    QSignalSpy started(&main, &CMainController::StartupFinished);
    main.Initialise(QString());
    WaitForStartAndWork(main, started);
    ASSERT_TRUE(main.ActiveSignature());
    EXPECT_EQ(main.ActiveSignature()->m_sName, "Jo Smith");
    EXPECT_NE(main.Log().Text().find("Loading '" + own.toStdString() + "/Private_Jo_Smith.SIG'"),
              std::string::npos);
  }
  qputenv("XDG_DATA_HOME", dataHome);
}

}  // namespace
