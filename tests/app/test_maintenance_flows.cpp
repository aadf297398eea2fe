// The certification flows end to end: scripted person, real worker threads, real key generation and
// certification, real files; the company certificate is certified by the test installation's root.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fstream>
#include <random>

#include "app/main_controller.h"
#include "app/maintenance_flows.h"
#include "flow_fixture.h"
#include "progress/log_sink.h"
#include "records/password.h"
#include "records/signing.h"
#include "records/validation.h"
#include "tests/support/trust_fixtures.h"

namespace {

using Strings = std::vector<std::string>;

// Q and M build the entries that the scripted prompter's call log is compared with, so a test can
// check the wording and the order of prompts in one list.
std::string Q(const char* text) { return std::string("question: ") + text; }
std::string M(const char* text) { return std::string("message: ") + text; }

// Returns only the first line, without its line break, so a password file may end in a newline
// without changing the password. A file that can't be opened gives an empty string.
std::string SourceText(const std::string& relative) {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/" + relative);
  std::string line;
  std::getline(in, line);
  return line;
}

// A company certificate as "Open private certificate" leaves it: read from its *.QVT, private key
// encrypted under "company-pw", no password hash in memory. Certified by the test root.
std::unique_ptr<CSignatureData> MakeCompanyCertificate(const QString& folder) {
  auto root = std::make_unique<CSignatureData>();
  root->m_bIsCertificate = 1;
  EXPECT_TRUE(records::ReadRecordFile(std::string(QUILLORA_SOURCE_DIR) + "/tests/data/test-root-128.key",
                                      *root, nullptr));
  // The root's password is set and its private key decrypted before Certify below, which signs the
  // company record with that key.
  root->m_bSavePasswordHash = 0;
  records::SetPassword(*root, SourceText("tests/data/test-root.password"));
  EXPECT_TRUE(records::DecryptPrivateKey(*root));

  CSignatureData company;
  company.m_bIsCertificate = 1;
  company.m_nCertificateID = 7;
  company.m_sCertificateName = "ACME Ltd";
  company.m_sResponsible = "Ed";
  trust_test::GiveKeyPair(company, 64);
  // Certification comes after the name and the key pair are in place, because it covers the
  // record's data: a later change of m_sCertificateName makes the certificate invalid, as
  // CertificateChecksBeforeAnything shows. The validity ends 365 * 86400 = 31536000 seconds after
  // the real clock, not after the fixture's m_now.
  EXPECT_TRUE(signing::Certify(company, *root, time(nullptr) + 365 * 86400, nullptr));
  records::SetPassword(company, "company-pw");
  company.m_bSavePasswordHash = 0;
  const std::string path = QFile::encodeName(folder + "/ACME.QVT").toStdString();
  CMemoryLog wlog;
  EXPECT_TRUE(records::WriteRecordFile(path, company, &wlog)) << wlog.Text();
  // The record is read back into a new object instead of returning company, which still has its
  // password and usable key in memory. The flows must therefore ask for "company-pw" before they
  // can certify.
  auto loaded = std::make_unique<CSignatureData>();
  loaded->m_bIsCertificate = 1;
  EXPECT_TRUE(records::ReadRecordFile(path, *loaded, nullptr));
  return loaded;
}

// Runs the real controller and flows against the scripted prompter. A test queues the answers,
// starts a flow, lets WaitForWorker deliver the worker's completion, then compares
// m_prompter.calls with the expected dialogue. Without SetCertificate there is no company
// certificate, and CertifySignature offers the demonstration instead.
class CertificationFlows : public FlowFixture {
 protected:
  // The base comes first because it provides m_pSettings, and the controller precedes the flows,
  // which are built on it. SetFlows gets a plain pointer; the fixture keeps ownership.
  void SetUp() override {
    FlowFixture::SetUp();
    m_pMain = std::make_unique<CMainController>(*m_pSettings, m_prompter);
    // The clock reads m_now at each call, so a test moves the flows' time just by assigning to it.
    m_pFlows = std::make_unique<CMaintenanceFlows>(*m_pMain, [this] { return m_now; });
    m_pMain->SetFlows(m_pFlows.get());
  }
  // A running worker must finish before the controller goes. m_pFlows is still alive at the reset,
  // so the pointer given to SetFlows stays valid while the controller is destroyed.
  void TearDown() override {
    WaitForWorker();
    m_pMain.reset();
  }

  // Lets the worker's completion codes through until no worker runs and busy mode is over.
  void WaitForWorker() {
    QElapsedTimer timer;
    timer.start();
    // Both conditions are needed: the worker can be done while its completion code, which ends
    // busy mode, still waits in the event queue. After 600000 ms (ten minutes) the loop gives up,
    // so a stuck worker fails the check below instead of hanging the run.
    while ((m_pMain->IsWorkerRunning() || m_pMain->IsBusy()) && timer.elapsed() < 600000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(m_pMain->IsWorkerRunning());
  }

  // The person in the review screen: the request of Jo Smith with the password "jo-pw".
  CScriptedPrompter::SScreenAnswer Review(bool ok = true) {
    // Pass false to script a cancelled screen. "jo-pw" set here is the password under which the
    // tests later decrypt the private key from the saved files.
    return {ok, [](SSignatureRequestSettings*, CSignatureData& record) {
              record.m_sName = "Jo Smith";
              record.m_sEmail = "jo@acme.example";
              record.m_sContact = "desk 4";
              records::SetPassword(record, "jo-pw");
            }};
  }
  // The entropy dialog: the mouse fills the pool.
  static CScriptedPrompter::SPasswordAnswer Entropy(bool ok = true) {
    return {ok, {}, [](const SPasswordDialogRequest& request) {
              EXPECT_EQ(request.nPoolSize, 4992u);
              EXPECT_TRUE(request.bAutoClose);
              // The fixed seed fills the pool with the same bytes on each run; the cast keeps the
              // low 8 bits of each generated number.
              std::mt19937 gen(5);
              for (size_t i = 0; i < request.nPoolSize; ++i) request.pPool[i] = static_cast<uint8_t>(gen());
            }};
  }
  void SetCertificate(std::unique_ptr<CSignatureData> certificate) {
    // release() gives up the unique_ptr's ownership, so the RecordPtr is the only owner and the
    // record isn't freed twice.
    m_pMain->SetCompanyCertificate(RecordPtr(certificate.release()));
  }

  // This date is where the 240131 in the suggested file names comes from.
  time_t m_now = Jan31();
  std::unique_ptr<CMainController> m_pMain;
  std::unique_ptr<CMaintenanceFlows> m_pFlows;
};

const std::string kReviewCall = "signature request: Review uncertified signature for certification.";
const std::string kEntropyCall = "password: 0||";
// The logged parts are filter, folder and suggested name. The folder is empty here, unlike in the
// demonstration, where the chooser opens in the key folder.
const std::string kSigSave = "save: Private Signature file (*.SIG)|*.SIG||Private_Jo_Smith_240131.SIG";

TEST_F(CertificationFlows, DemonstrationSignature) {
  const QString sig = Work("Private_Jo_Smith_240131.SIG");
  // Yes to the demonstration, no to the executable. Answers are used in the order the flow asks.
  m_prompter.questions = {true, false};
  m_prompter.screens = {Review()};
  m_prompter.passwords = {Entropy()};
  m_prompter.saveFiles = {sig};
  m_pFlows->CertifySignature();
  // CertifySignature returns while the key work is still running; the save chooser and the last
  // question appear only once WaitForWorker processes events.
  EXPECT_TRUE(m_pMain->IsBusy());
  WaitForWorker();

  // The person's own signature: the chooser opens in the key folder, and it is the active one now.
  const std::string sigSave = "save: Private Signature file (*.SIG)|*.SIG|" +
                              m_pMain->KeyFolderForSaving().toStdString() + "|Private_Jo_Smith_240131.SIG";
  const Strings expected = {Q(CMaintenanceFlows::kDemoQuestion), kReviewCall, kEntropyCall, sigSave,
                            Q(CMaintenanceFlows::kDemoExecutableQuestion)};
  EXPECT_EQ(m_prompter.calls, expected);
  ASSERT_TRUE(m_pMain->ActiveSignature());
  EXPECT_EQ(m_pMain->ActiveSignature()->m_sName, "Jo Smith");
  ASSERT_EQ(m_prompter.shownSettings.size(), 1u);
  EXPECT_TRUE(m_prompter.shownSettings[0].bLoadAtStart);
  EXPECT_FALSE(m_prompter.shownSettings[0].bSaveOnOk);
  EXPECT_EQ(m_prompter.shownSettings[0].sBannerText,
            "You can review & modify the uncertified signature here.\r\nPress ok to continue.");
  EXPECT_TRUE(m_pMain->CertifyingRecord());  // stays until the next certification

  auto read = ReadBack(sig, false);
  ASSERT_TRUE(read);
  // A demonstration signature has certificate ID 0, while one certified by the company carries the
  // company's ID, 7 in these tests.
  EXPECT_EQ(read->m_nCertificateID, 0);
  EXPECT_EQ(read->m_sName, "Jo Smith");
  EXPECT_EQ(read->m_nKeyWords, 64);
  EXPECT_TRUE(read->m_pPasswordHASH.empty());
  CMemoryLog log;
  EXPECT_TRUE(validation::Validate(*read, nullptr, &log));
  // The file holds no password hash, so the password must be given again. Decryption then shows
  // that the private key was saved under the password from the review screen.
  records::SetPassword(*read, "jo-pw");
  EXPECT_TRUE(records::DecryptPrivateKey(*read));
}

TEST_F(CertificationFlows, CompanyCertificationReCertificationAndPublicInformation) {
  SetCertificate(MakeCompanyCertificate(m_work.path()));
  // Refers to the controller's own record, so the checks below see what the flow leaves in it.
  CSignatureData& company = *m_pMain->CompanyCertificate();
  const std::string unlockCall = "password: 2||Certificate name 'ACME Ltd',Certificate Responsible 'Ed'";

  // Wrong and cancelled passwords end it; the hash is dropped so the next attempt asks again.
  m_prompter.passwords = {{true, "wrong", {}}, {false, {}, {}}};
  m_pFlows->CertifySignature();
  m_pFlows->CertifySignature();
  EXPECT_EQ(m_prompter.calls,
            (Strings{unlockCall, M("Incorrect Password."), unlockCall, M("Incorrect Password.")}));
  EXPECT_TRUE(company.m_pPasswordHASH.empty());
  EXPECT_FALSE(company.m_bPrivateKeysLoaded);

  // The whole certification.
  m_prompter.calls.clear();
  const QString sig = Work("Private_Jo_Smith_240131.SIG");
  const QString psi = Work("Public_Jo_Smith_240131.PSI");
  // One queue serves both dialogs: the certificate's password first, then the entropy dialog.
  m_prompter.passwords = {{true, "company-pw", {}}, Entropy()};
  m_prompter.screens = {Review()};
  m_prompter.saveFiles = {sig, psi};
  m_prompter.questions = {false, true};
  // The work has ended, and its busy wheel gone, when the closing message shows.
  std::vector<bool> busyAtMessage;
  m_prompter.onMessage = [&](const QString&) { busyAtMessage.push_back(m_pMain->IsBusy()); };
  m_pFlows->CertifySignature();
  WaitForWorker();
  // The callback refers to a local vector, while m_prompter outlives the test body, so it is
  // removed here.
  m_prompter.onMessage = nullptr;
  // Comparing the whole vector also proves that exactly one message was shown.
  EXPECT_EQ(busyAtMessage, std::vector<bool>{false});
  const Strings expected = {unlockCall,
                            kReviewCall,
                            kEntropyCall,
                            M(CMaintenanceFlows::kCertifiedMessage),
                            kSigSave,
                            Q(CMaintenanceFlows::kExecutableQuestion),
                            Q(CMaintenanceFlows::kPublicQuestion),
                            "save: Public Signature Info (*.PSI)|*.PSI||Public_Jo_Smith_240131.PSI"};
  EXPECT_EQ(m_prompter.calls, expected);
  EXPECT_TRUE(m_prompter.ScriptUsed());

  auto signature = ReadBack(sig, false);
  ASSERT_TRUE(signature);
  CMemoryLog log;
  EXPECT_TRUE(validation::Validate(*signature, nullptr, &log)) << log.Text();
  EXPECT_EQ(signature->m_nCertificateID, 7);
  EXPECT_EQ(signature->m_sCertificateName, "ACME Ltd");
  EXPECT_TRUE(signature->m_pPasswordHASH.empty());
  EXPECT_FALSE(signature->m_pPrivateKeyBuff.empty());
  records::SetPassword(*signature, "jo-pw");
  EXPECT_TRUE(records::DecryptPrivateKey(*signature));

  // The public information carries neither private key nor password hash; the record keeps both.
  auto publicInfo = ReadBack(psi, false);
  ASSERT_TRUE(publicInfo);
  EXPECT_TRUE(publicInfo->m_pPrivateKeyBuff.empty());
  EXPECT_TRUE(publicInfo->m_pPasswordHASH.empty());
  EXPECT_TRUE(validation::Validate(*publicInfo, nullptr, &log));
  ASSERT_TRUE(m_pMain->CertifyingRecord());
  EXPECT_TRUE(m_pMain->CertifyingRecord()->m_bPrivateKeysLoaded);
  EXPECT_FALSE(m_pMain->CertifyingRecord()->m_pPasswordHASH.empty());

  // Re-certify the saved file: no password question (the key is loaded), closing dialogue again.
  m_prompter.calls.clear();
  const QString again = Work("again.SIG");
  m_prompter.openFiles = {sig};
  m_prompter.saveFiles = {again};
  // Both closing questions are declined, so a single save answer is enough.
  m_prompter.questions = {false, false};
  m_pFlows->ReCertify();
  WaitForWorker();
  EXPECT_EQ(
      m_prompter.calls,
      (Strings{"open: Private Signature (*.SIG)|*.SIG|", M(CMaintenanceFlows::kCertifiedMessage), kSigSave,
               Q(CMaintenanceFlows::kExecutableQuestion), Q(CMaintenanceFlows::kPublicQuestion)}));
  auto recertified = ReadBack(again, false);
  ASSERT_TRUE(recertified);
  EXPECT_TRUE(validation::Validate(*recertified, nullptr, &log));
  // The flow never asked for "jo-pw", yet it still opens the new file: re-certifying keeps the
  // private key under its owner's password.
  records::SetPassword(*recertified, "jo-pw");
  EXPECT_TRUE(records::DecryptPrivateKey(*recertified));
}

TEST_F(CertificationFlows, CertificateChecksBeforeAnything) {
  SetCertificate(MakeCompanyCertificate(m_work.path()));
  CSignatureData& company = *m_pMain->CompanyCertificate();
  CMemoryLog log;
  // Establishes that the certificate is valid at the start, so each refusal below comes from the
  // change made just before it.
  ASSERT_TRUE(validation::Validate(company, nullptr, &log));
  const time_t validTo = company.m_tValidTo;

  // Valid to this very second: accepted (the password question comes next).
  m_now = validTo;
  m_prompter.passwords = {{false, {}, {}}};
  m_pFlows->CertifySignature();
  // rfind with position 0 tests for a prefix. Reaching the password prompt shows that the date
  // check was passed.
  EXPECT_EQ(m_prompter.calls.at(0).rfind("password: 2|", 0), 0u);
  // One second later: refused, with the two wordings.
  m_prompter.calls.clear();
  m_now = validTo + 1;
  m_pFlows->CertifySignature();
  // The chooser below is cancelled and supplies no record, so an empty one is placed under
  // certification first. The expected calls show ReCertify going on to the date check.
  m_pMain->SetCertifyingRecord(RecordPtr(new CSignatureData));
  m_prompter.openFiles = {QString()};
  m_pFlows->ReCertify();
  EXPECT_EQ(m_prompter.calls, (Strings{M("The certificate date has expired. Load a valid certificate"),
                                       "open: Private Signature (*.SIG)|*.SIG|",
                                       M("The certificate Date has expired. Load a valid certificate")}));
  // A certificate whose data no longer matches its certification.
  m_prompter.calls.clear();
  // The clock goes back before the expiry, so that the date can't be the reason for the refusal.
  m_now = Jan31();
  company.m_sCertificateName = "ACME Ltd (forged)";
  m_pFlows->CertifySignature();
  EXPECT_EQ(m_prompter.calls, Strings{M("The certificate is not valid. Load a valid certificate. ")});
  EXPECT_TRUE(m_pMain->CompanyCertificate());  // stays active
}

TEST_F(CertificationFlows, EndingsWithoutWork) {
  // Demonstration declined.
  m_prompter.questions = {false};
  m_pFlows->CertifySignature();
  // Review screen cancelled.
  m_prompter.questions = {true};
  m_prompter.screens = {Review(false)};
  m_pFlows->CertifySignature();
  EXPECT_FALSE(m_pMain->CertifyingRecord());
  // Entropy cancelled: the record under certification stays, nothing runs.
  m_prompter.questions = {true};
  m_prompter.screens = {Review()};
  m_prompter.passwords = {Entropy(false)};
  m_pFlows->CertifySignature();
  EXPECT_TRUE(m_pMain->CertifyingRecord());
  EXPECT_FALSE(m_pMain->IsWorkerRunning());
  EXPECT_FALSE(m_pMain->IsBusy());
  // The calls of all three rounds accumulate: one for the declined question, two up to the
  // cancelled review, three up to the cancelled entropy dialog.
  const Strings expected = {Q(CMaintenanceFlows::kDemoQuestion),
                            Q(CMaintenanceFlows::kDemoQuestion),
                            kReviewCall,
                            Q(CMaintenanceFlows::kDemoQuestion),
                            kReviewCall,
                            kEntropyCall};
  EXPECT_EQ(m_prompter.calls, expected);

  // Re-certify without a company certificate.
  m_prompter.calls.clear();
  m_pFlows->ReCertify();
  EXPECT_EQ(m_prompter.calls,
            Strings{M("You do not have a loaded certificate and can not certify signatures.")});
}

TEST_F(CertificationFlows, AWorkerAlreadyRunningStartsNothing) {
  // Atomic because the test thread sets it while the worker polls it. The worker refers to this
  // local, so it must have ended before the test returns.
  std::atomic<bool> release{false};
  ASSERT_TRUE(m_pMain->StartWorker<bool>(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
      },
      [this](bool) { m_pMain->LeaveBusyMode(); }));
  m_prompter.questions = {true};
  m_prompter.screens = {Review()};
  m_prompter.passwords = {Entropy()};
  m_pFlows->CertifySignature();
  // The refusal is the last call, after the review and entropy dialogs have been answered.
  EXPECT_EQ(m_prompter.calls.back(), M("You are already calculating please wait until it is finished"));
  // Must precede WaitForWorker, or the worker would keep polling until the time limit.
  release = true;
  WaitForWorker();
  EXPECT_TRUE(m_pMain->CertifyingRecord());
  // The reviewed record stays but got no key pair; a completed run leaves 64 key words.
  EXPECT_EQ(m_pMain->CertifyingRecord()->m_nKeyWords, 0);
}

TEST_F(CertificationFlows, PublicInformationSaveCancelledWritesNothing) {
  CSignatureData record;
  // The name alone is enough for the suggested file name: "Jo Smith" on 31 January 2024 gives
  // Public_Jo_Smith_240131.PSI.
  record.m_sName = "Jo Smith";
  // An empty file name stands for a cancelled chooser.
  m_prompter.saveFiles = {QString()};
  m_pFlows->SavePublicSignatureInformation(record);
  EXPECT_EQ(m_prompter.calls,
            Strings{"save: Public Signature Info (*.PSI)|*.PSI||Public_Jo_Smith_240131.PSI"});
  EXPECT_TRUE(QDir(m_work.path()).entryList(QDir::Files).isEmpty());
}

}  // namespace
