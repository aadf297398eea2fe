// The document window's flows end to end: scripted person, real hashing, signing, validation and
// save workers, real files.
#include <sys/stat.h>
#include <unistd.h>

#include "document_fixture.h"
#include "installation/installation.h"
#include "records/container_file.h"
#include "records/report_text.h"
#include "settings/text_1252.h"

namespace {

using Strings = std::vector<std::string>;
std::string M(const std::string& text) { return "message: " + text; }
std::string Q(const std::string& text) { return "question: " + text; }

const char* const kFirstSignatureEmbedded =
    " Once you have signed the document you cannot change the content of the signature.\r\n"
    " It is however possible for others to sign and review the file.\r\n"
    "\r\n\r\n Are you sure that you want to sign? \r\n";
const std::string kDateCall = "password: 3|Date & time check|Check that local computer time is correct.";
const std::string kValidJan31 = "Signature is valid. Checked 2024-01-31 12:00.";
// The signers of these journeys hold demonstration signatures: the status line counts them.
const std::string kOneDemo =
    " 1 of 1 signature is a demonstration signature: it proves nothing about who signed.";
const std::string kTwoDemos =
    " 2 of 2 signatures are demonstration signatures: they prove nothing about who signed.";

std::unique_ptr<CSignatureFile> LoadBack(const QString& path) {
  auto file = std::make_unique<CSignatureFile>();
  EXPECT_TRUE(file->LoadFile(QFile::encodeName(path).toStdString(), nullptr));
  return file;
}

class DocumentFlows : public DocumentFixture {};

// A new document signed approved by one person and not approved by another: every question in its
// order, the save suggestion, the final validation, the strip newest first, the file on disk.
TEST_F(DocumentFlows, JourneyTwoSignersNewestFirst) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  auto ann = doc_test::MakeSigner("Ann Lee", "ann-pw");
  const QString doc = WriteFile("report.doc", std::string(100000, 'r'));
  const QString sf = Work("out/report.doc_240131.SF");
  QDir().mkpath(Work("out"));

  CDocumentController& w = NewWindow(dee.get());
  m_prompter.openFiles.push_back(doc);
  w.Open(QString(), false);
  WaitForWorker();
  EXPECT_EQ(TakeCalls(), Strings({"open: All files |*.*||"}));
  EXPECT_EQ(m_view.form.sTitle, "report");
  EXPECT_EQ(m_view.form.sCreated, "2024-01-31");
  EXPECT_EQ(m_view.form.sVersion, "01");
  EXPECT_EQ(m_view.form.sStatus, "Released");
  EXPECT_TRUE(m_view.form.bEmbed);
  EXPECT_EQ(w.StatusLine().Text(), "Document unsigned.");
  EXPECT_TRUE(m_view.fileHash.startsWith("SHA512: "));
  EXPECT_EQ(m_pSettings->GetFolder(CDocumentController::kAddFileKey), Work(""));
  EXPECT_EQ(w.Container().m_sFileName, "report.doc");

  ScriptSigning(true, "dee-pw");
  m_prompter.saveFiles.push_back(sf);
  w.Sign(true);
  WaitForWorker();
  EXPECT_EQ(TakeCalls(), Strings({Q(kFirstSignatureEmbedded), kDateCall,
                                  "password: 2|Enter your password|Enter password for 'Dee Demo'.",
                                  "save: Signed File (*.SF)|*.SF|||report.doc_240131.SF"}));
  EXPECT_EQ(w.StatusLine().Text(), kValidJan31 + kOneDemo);
  ASSERT_EQ(m_view.strip.size(), 1u);
  EXPECT_EQ(m_view.strip[0].sStatusText, "Signed as Approved");
  EXPECT_EQ(m_view.strip[0].sDate, "2024-01-31");
  EXPECT_EQ(m_pSettings->GetFolder(CDocumentController::kSaveSigKey), Work("out"));
  EXPECT_EQ(m_view.certificate1, "Dummy Company");
  EXPECT_EQ(m_view.certificate2, "Demo only");
  EXPECT_FALSE(m_view.IsEnabled(EDocumentControl::Title));
  EXPECT_TRUE(m_view.readOnly[EDocumentControl::ProjectID]);
  EXPECT_FALSE(m_view.IsEnabled(EDocumentControl::SelectFile));  // signed with its document inside
  EXPECT_TRUE(dee->m_bPrivateKeysLoaded);
  EXPECT_FALSE(w.Session().Modified());

  // The same window signs again without a password: only the sign-again question and the date.
  m_prompter.questions.push_back(false);
  w.Sign(false);
  EXPECT_EQ(TakeCalls(),
            Strings({Q("You have already signed this document. Do you want to sign it again?")}));

  // Opened again: the embedded document is hashed, the file validates, Details shows the report.
  NewWindow(ann.get());
  m_pDoc->Open(sf, true);
  WaitForWorker();
  EXPECT_EQ(m_pDoc->StatusLine().Text(), kValidJan31 + kOneDemo);
  EXPECT_NE(m_pDoc->Log().Text().find("Loading Embedded file."), std::string::npos);
  ASSERT_EQ(m_view.strip.size(), 1u);
  m_prompter.comments.push_back({});
  m_pDoc->ShowDetails(0);
  ASSERT_EQ(m_prompter.shownComments.size(), 1u);
  EXPECT_EQ(m_prompter.shownComments[0],
            text1252::ToQString(records::GetReportText(*m_pDoc->Container().m_SignatureList[0])));
  EXPECT_EQ(TakeCalls(), Strings({"comments: read|Digital Signature Info|Detailed Digital Signature Info|"}));

  // A second person signs "not approved": no first-signature question, saved in place.
  ScriptSigning(false, "ann-pw");
  m_pDoc->Sign(false);
  WaitForWorker();
  EXPECT_EQ(TakeCalls(),
            Strings({kDateCall, "password: 2|Enter your password|Enter password for 'Ann Lee'."}));
  EXPECT_EQ(m_pDoc->StatusLine().Text(), kValidJan31 + kTwoDemos);
  ASSERT_EQ(m_view.strip.size(), 2u);
  EXPECT_EQ(m_view.strip[0].sName, "Ann Lee");
  EXPECT_EQ(m_view.strip[0].sStatusText, "Signed as not Approved");
  EXPECT_EQ(m_view.strip[0].icon, EStripIcon::NotApproved);
  EXPECT_EQ(m_view.strip[1].sName, "Dee Demo");
  EXPECT_EQ(m_view.strip[1].sStatusText, "Signed as Approved");

  auto back = LoadBack(sf);
  EXPECT_TRUE(back->HasEmbeddedFile());
  EXPECT_EQ(back->m_dwEmbeddedSize, 100000u);
  EXPECT_EQ(back->m_SignatureList.size(), 2u);
  EXPECT_TRUE(validation::ValidateContainer(*back, nullptr));
  // The file keeps the list from its front, and reading keeps the file's order: the newest first.
  EXPECT_EQ(back->m_SignatureList[0]->m_sName, "Ann Lee");
  EXPECT_EQ(back->m_SignatureList[0]->m_nApproval, 0);
  EXPECT_EQ(back->m_sTitle, "report");

  // Both signed the same day; opened again, the later one still shows first.
  NewWindow(dee.get());
  m_pDoc->Open(sf, true);
  WaitForWorker();
  ASSERT_EQ(m_view.strip.size(), 2u);
  EXPECT_EQ(m_view.strip[0].sName, "Ann Lee");
  EXPECT_EQ(m_view.strip[1].sName, "Dee Demo");
}

// Sign's refusals: nothing is signed, and exactly these texts are shown.
TEST_F(DocumentFlows, SignRefusals) {
  struct Case {
    const char* name;
    bool signer;
    std::vector<bool> questions;
    int dateOk;      // -1: not reached, 0: cancelled, 1: OK
    int passwordOk;  // -1: not reached, 0: cancelled, 1: right, 2: wrong
    Strings tail;    // the calls after the first-signature question
  } cases[] = {
      {"no signature", false, {}, -1, -1, {M("You do not have a Signature (*.SIG) loaded.")}},
      {"No to the first question", true, {false}, -1, -1, {}},
      {"date dialog cancelled", true, {true}, 0, -1, {kDateCall}},
      {"password cancelled",
       true,
       {true},
       1,
       0,
       {kDateCall, "password: 2|Enter your password|Enter password for 'Dee Demo'.",
        M("Incorrect Password.")}},
      {"wrong password",
       true,
       {true},
       1,
       2,
       {kDateCall, "password: 2|Enter your password|Enter password for 'Dee Demo'.",
        M("Incorrect Password.")}},
  };
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("a.txt", "alpha");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDocumentController& w = NewWindow(c.signer ? dee.get() : nullptr);
    w.Open(doc, false);
    WaitForWorker();
    TakeCalls();
    for (bool q : c.questions) m_prompter.questions.push_back(q);
    if (c.dateOk >= 0) m_prompter.passwords.push_back({c.dateOk == 1, {}, {}, {}});
    if (c.passwordOk >= 0)
      m_prompter.passwords.push_back({c.passwordOk != 0, c.passwordOk == 1 ? "dee-pw" : "nope", {}, {}});
    w.Sign(true);
    WaitForWorker();
    Strings expected;
    if (c.signer) expected.push_back(Q(kFirstSignatureEmbedded));
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_TRUE(w.Container().m_SignatureList.empty());
    EXPECT_TRUE(m_prompter.ScriptUsed());
    // The stretched hash of a failed attempt is not kept: the next attempt asks again.
    EXPECT_TRUE(dee->m_pPasswordHASH.empty());
    EXPECT_FALSE(dee->m_bPrivateKeysLoaded);
  }
}

// Signing that cannot succeed says why before any question: here there is no document. Beside the
// sign buttons the window says who signs, and whether the key is unlocked.
TEST_F(DocumentFlows, SigningWithoutADocumentSaysWhyFirst) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  CDocumentController& w = NewWindow(dee.get());
  m_prompter.openFiles.push_back(QString());
  w.Open(QString(), true);  // Load's chooser, cancelled
  TakeCalls();
  EXPECT_EQ(m_view.signer, "Signs as: Dee Demo (the password is asked)");
  w.Sign(true);
  EXPECT_EQ(TakeCalls(), Strings({M("Please add a file to the signature")}));
  EXPECT_TRUE(m_prompter.ScriptUsed());

  // With a document: signed, and the key stays unlocked for the next signing, as the line says.
  const QString doc = WriteFile("a.txt", "alpha");
  w.DropFile(doc);
  WaitForWorker();
  ScriptSigning(true, "dee-pw");
  m_prompter.saveFiles.push_back(Work("a.SF"));
  w.Sign(true);
  WaitForWorker();
  EXPECT_EQ(m_view.signer, "Signs as: Dee Demo (unlocked, no password is asked)");
  NewWindow(nullptr);
  m_prompter.openFiles.push_back(QString());
  m_pDoc->Open(QString(), true);
  EXPECT_EQ(m_view.signer, "No private signature (*.SIG) loaded.");
}

// The first-signature question names the risk of a document that is not embedded.
TEST_F(DocumentFlows, FirstQuestionWithoutEmbeddingAndTitleFromStartPath) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("plan.txt", "plan");
  CDocumentController& w = NewWindow(dee.get());
  w.Open(doc, false);
  WaitForWorker();
  // A start path gives no title default; the file name is still taken.
  EXPECT_EQ(m_view.form.sTitle, "");
  EXPECT_EQ(w.Container().m_sFileName, "plan.txt");
  m_view.form.bEmbed = false;
  m_prompter.questions.push_back(false);
  w.Sign(true);
  ASSERT_EQ(m_prompter.calls.size(), 1u);
  EXPECT_NE(m_prompter.calls[0].find(
                " If you are not embedding the file to be signed (recommended). Please make "
                "sure that the content of the signed file is not changed.\r\n\r\n\r\n Are you"),
            std::string::npos);
}

// A signed container that does not hold its document: a changed document is reported and not
// validated; a missing one asks for the file; an unsigned one takes the new hash silently.
TEST_F(DocumentFlows, DocumentOnDiskChanged) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("plan.txt", "version one");
  const QString sf = Work("plan.SF");
  {
    CDocumentController& w = NewWindow(dee.get());
    w.Open(doc, false);
    WaitForWorker();
    m_view.form.bEmbed = false;
    m_prompter.questions.push_back(true);
    ScriptSigning(false, "dee-pw");
    m_prompter.saveFiles.push_back(sf);
    w.Sign(true);
    WaitForWorker();
    EXPECT_EQ(w.StatusLine().Text(), kValidJan31 + kOneDemo);
    TakeCalls();
  }
  WriteFile("plan.txt", "version two");
  NewWindow(nullptr).Open(sf, true);
  WaitForWorker();
  EXPECT_EQ(
      TakeCalls(),
      Strings({M("Error the File Hash Value of the file does not match with the File Hash value of the "
                 "signature.\r\nThis can happen if the content of the file is changed. Please try to select "
                 "the correct file.\r\n(Original file name : plan.txt).")}));
  EXPECT_EQ(m_pDoc->StatusLine().Text(), "Signature is not valid for selected file. Hash value mismatch.");
  EXPECT_EQ(m_pDoc->Container().m_bHashConfirmed, 0);
  EXPECT_EQ(m_pDoc->Log().Text().find("Validating"), std::string::npos);
  EXPECT_FALSE(m_pDoc->IsBusy());

  QFile::remove(doc);
  m_prompter.openFiles.push_back(QString());  // the Select file chooser, cancelled
  NewWindow(nullptr).Open(sf, true);
  WaitForWorker();
  EXPECT_EQ(TakeCalls(),
            Strings({M("No such file or directory"),
                     M("File Not found, Please Select file.\r\n(Original file name : plan.txt)."),
                     "open: All files |*.*||" + Work("").toStdString()}));
  EXPECT_EQ(m_pDoc->StatusLine().Text(), "File Not found, Please Select file.");
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::SelectFile));
}

TEST_F(DocumentFlows, UnsignedContainerTakesTheNewHash) {
  const QString doc = WriteFile("draft.txt", "draft 1");
  const QString sf = Work("draft.SF");
  CDocumentController& w = NewWindow(nullptr);
  w.Open(doc, false);
  WaitForWorker();
  m_view.form.bEmbed = false;
  m_prompter.saveFiles.push_back(sf);
  w.SaveAs();
  WaitForWorker();
  TakeCalls();
  const std::vector<uint8_t> first = LoadBack(sf)->m_pFileHash;
  WriteFile("draft.txt", "draft 2");
  NewWindow(nullptr).Open(sf, true);
  WaitForWorker();
  EXPECT_TRUE(m_prompter.calls.empty()) << m_prompter.calls[0];
  EXPECT_EQ(m_pDoc->StatusLine().Text(), "Document unsigned.");
  EXPECT_NE(m_pDoc->Container().m_pFileHash, first);

  // Idle and unsigned: the form is back, the description open, compare offered, merge not.
  EXPECT_FALSE(m_view.busy);
  EXPECT_FALSE(m_view.logShown);
  EXPECT_EQ(m_view.moreInfoCaption, "More Info");
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::Title));
  EXPECT_FALSE(m_view.readOnly[EDocumentControl::Created]);
  EXPECT_TRUE(m_view.shown[EDocumentControl::ExternalCompare]);
  EXPECT_FALSE(m_view.IsEnabled(EDocumentControl::MergeSig));
  m_pDoc->ToggleLog();
  EXPECT_TRUE(m_view.logShown);
  EXPECT_EQ(m_view.moreInfoCaption, "Return");
  m_pDoc->ToggleLog();
  EXPECT_FALSE(m_view.logShown);
  EXPECT_EQ(m_view.moreInfoCaption, "More Info");
}

// Open container's failure rows.
TEST_F(DocumentFlows, OpenContainerFailures) {
  const QString garbage = WriteFile("garbage.SF", std::string("\x01\x08not a container", 17));
  std::string newer(64, '\0');
  newer[0] = 2;
  newer[1] = 8;
  const QString future = WriteFile("future.SF", newer);
  // Random bytes: a first byte above the format's, but no header marker after it.
  std::string noise(64, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(0xC3 + i * 77);
  const QString random = WriteFile("random.SF", noise);
  struct Case {
    QString path;
    Strings calls;
  } cases[] = {
      {Work("missing.SF"), {M("File Not found"), M("No such file or directory")}},
      {garbage, {M("Error Could not load the Signature please see the log. ")}},
      {random, {M("Error Could not load the Signature please see the log. ")}},
      {future,
       {M("This file is created by a newer version of Quillora. Please download it from " +
          std::string(installation::DownloadAddress()) + " ."),
        M("Error Could not load the Signature please see the log. ")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    NewWindow(nullptr).Open(c.path, true);
    WaitForWorker();
    EXPECT_EQ(TakeCalls(), c.calls);
    // Whatever was read, the window never writes another format.
    EXPECT_EQ(m_pDoc->Container().m_nFormatVersion, CSignatureFile::kFormatVersion);
    EXPECT_TRUE(m_pDoc->Container().m_SignatureList.empty());
  }
}

// A Load that fails leaves a clean start: nothing of the file open before, no path of the unreadable
// one (a later save never replaces it), and no Save as until a document or a signed file is loaded.
TEST_F(DocumentFlows, FailedLoadStartsClean) {
  const QString doc = WriteFile("memo.txt", "memo");
  const std::string bad = "\x01\x08 damaged";
  const QString damaged = WriteFile("damaged.SF", bad);
  CDocumentController& w = NewWindow(nullptr);
  w.Open(doc, false);
  WaitForWorker();
  m_prompter.saveFiles.push_back(Work("memo.SF"));
  w.SaveAs();
  WaitForWorker();
  ASSERT_FALSE(w.Session().ContainerPath().empty());
  TakeCalls();

  m_prompter.openFiles.push_back(damaged);
  w.Load();
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], M("Error Could not load the Signature please see the log. "));
  EXPECT_TRUE(w.Session().ContainerPath().empty());
  EXPECT_FALSE(w.Session().Modified());
  EXPECT_FALSE(m_view.modified);
  EXPECT_TRUE(m_view.form.sFilePath.isEmpty());
  EXPECT_TRUE(m_view.form.bEmbed);
  EXPECT_TRUE(m_view.fileHash.isEmpty());
  EXPECT_TRUE(m_view.strip.empty());
  EXPECT_FALSE(m_view.IsEnabled(EDocumentControl::SaveAs));

  // A document brings Save as back; saving on closing asks for a name, the damaged file stays.
  w.DropFile(doc);
  WaitForWorker();
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::SaveAs));
  EXPECT_TRUE(w.Session().Modified());
  TakeCalls();
  m_prompter.cancellableQuestions.push_back(IPrompter::EAnswer::Yes);
  m_prompter.saveFiles.push_back(QString());
  EXPECT_FALSE(w.RequestClose());
  const Strings asked = TakeCalls();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].rfind("save: ", 0), 0u) << asked[1];
  std::ifstream in(QFile::encodeName(damaged).toStdString(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad);
}

// Closing or loading over unsaved changes asks Yes, No or Cancel. Cancel, and a "Yes" whose Save as
// is cancelled, keep the window and the changes (still marked); No discards them.
TEST_F(DocumentFlows, CloseAndLoadAskToSaveAndCancelKeepsTheChanges) {
  using A = IPrompter::EAnswer;
  const std::string ask =
      "question with cancel: You have made changes to the Signature. Do you want to save?";
  const QString doc = WriteFile("memo.txt", "memo");
  CDocumentController& w = NewWindow(nullptr);
  w.Open(doc, false);
  WaitForWorker();
  TakeCalls();
  EXPECT_TRUE(m_view.modified);

  m_prompter.cancellableQuestions.push_back(A::Cancel);
  EXPECT_FALSE(w.RequestClose());
  EXPECT_EQ(TakeCalls(), Strings({ask}));

  m_prompter.cancellableQuestions.push_back(A::Yes);
  m_prompter.saveFiles.push_back(QString());
  EXPECT_FALSE(w.RequestClose());
  EXPECT_EQ(TakeCalls(), Strings({ask, "save: Signed File (*.SF)|*.SF|||memo.txt_240131.SF"}));

  m_prompter.cancellableQuestions.push_back(A::Cancel);
  w.Load();  // no chooser follows
  EXPECT_EQ(TakeCalls(), Strings({ask}));
  EXPECT_TRUE(w.Session().Modified());
  EXPECT_TRUE(m_view.modified);
  EXPECT_FALSE(w.Container().m_pFileHash.empty());

  m_prompter.cancellableQuestions.push_back(A::No);
  EXPECT_TRUE(w.RequestClose());
  EXPECT_EQ(TakeCalls(), Strings({ask}));
  EXPECT_FALSE(w.Session().Modified());

  // Yes with a name: the save runs on the window's thread while closing.
  NewWindow(nullptr).Open(doc, false);
  WaitForWorker();
  TakeCalls();
  m_prompter.cancellableQuestions.push_back(A::Yes);
  m_prompter.saveFiles.push_back(Work("memo.SF"));
  EXPECT_TRUE(m_pDoc->RequestClose());
  EXPECT_FALSE(m_pDoc->IsWorkerRunning());
  EXPECT_EQ(LoadBack(Work("memo.SF"))->m_sFileName, "memo.txt");
}

// Closing while a large document is hashed stops the hash at once, without its message.
TEST_F(DocumentFlows, CloseDuringHashingStopsIt) {
  const QString big = Work("big.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3ll << 30));  // sparse: reads as zeros
  }
  CDocumentController& w = NewWindow(nullptr);
  bool allowed = false;
  QObject::connect(&w, &CDocumentController::CloseAllowed, [&] { allowed = true; });
  w.Open(big, false);
  ASSERT_TRUE(w.IsWorkerRunning());
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(w.RequestClose());
  m_prompter.cancellableQuestions.push_back(IPrompter::EAnswer::No);  // "do you want to save?"
  while (!allowed && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(allowed);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(m_view.closed, 1);
  EXPECT_EQ(TakeCalls(),
            Strings({"question with cancel: You have made changes to the Signature. Do you want to save?"}));
  EXPECT_TRUE(w.Container().m_pFileHash.empty());
}

TEST_F(DocumentFlows, DocumentOf4GiBRefused) {
  const QString big = Work("huge.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(4ll << 30));
  }
  NewWindow(nullptr).Open(big, false);
  EXPECT_FALSE(m_pDoc->IsWorkerRunning());
  EXPECT_EQ(TakeCalls(),
            Strings({M("The file " + big.toStdString() +
                       " is 4 GiB or larger.\r\nSigned files can hold documents smaller than 4 GiB only.")}));
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::SelectFile));
}

// A signer whose certificate cannot be checked: the worker fails, the sign buttons stay disabled.
TEST_F(DocumentFlows, SigningFailsOnTheWorker) {
  auto company = doc_test::MakeCompany(7, "ACME Ltd");
  auto jo = doc_test::MakeSigner("Jo Smith", "jo-pw", company.get());
  jo->DeleteEmbeddedCertificate();
  const QString doc = WriteFile("x.txt", "x");
  CDocumentController& w = NewWindow(jo.get());
  w.Open(doc, false);
  WaitForWorker();
  TakeCalls();
  ScriptSigning(true, "jo-pw");
  w.Sign(true);
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), M("Error Could not sign."));
  EXPECT_EQ(w.StatusLine().Text(), "Error Could not sign.");
  EXPECT_NE(w.Log().Text().find("Signing failed."), std::string::npos);
  // They stay disabled until the window opens again, and say why to those who cannot see it.
  for (EDocumentControl c : {EDocumentControl::SignApproved, EDocumentControl::SignNotApproved}) {
    EXPECT_FALSE(m_view.IsEnabled(c));
    EXPECT_EQ(m_view.disabledReason[c],
              "Signing failed (More Info tells why). Open the file again to sign it.");
  }
  EXPECT_TRUE(w.Container().m_SignatureList.empty());
}

// A company signer: the certificate lines name the company, its key and its expiry.
TEST_F(DocumentFlows, CompanyCertificateLines) {
  auto company = doc_test::MakeCompany(7, "ACME Ltd");
  auto jo = doc_test::MakeSigner("Jo Smith", "jo-pw", company.get());
  const QString doc = WriteFile("y.txt", "y");
  CDocumentController& w = NewWindow(jo.get());
  w.Open(doc, false);
  WaitForWorker();
  ScriptSigning(true, "jo-pw");
  m_prompter.saveFiles.push_back(QString());  // never saved: still shown, still validated
  w.Sign(true);
  WaitForWorker();
  EXPECT_EQ(m_view.certificate1, "ACME Ltd");
  EXPECT_EQ(m_view.certificate2,
            QString("CertID 7, 2048 Bit RSA, Valid to ") + records::DateText(company->m_tValidTo).c_str());
  EXPECT_EQ(w.StatusLine().Text(), kValidJan31);
  EXPECT_EQ(m_view.strip.size(), 1u);
}

// Outside texts stay text: a file name from a container cannot steer the suggested save name
// out of the chosen folder.
TEST(DocumentTexts, SuggestedSaveName) {
  struct Case {
    std::string fileName;
    const char* expected;
  } cases[] = {
      {"report.doc", "report.doc_240115.SF"},
      {"../../etc/passwd", "passwd_240115.SF"},
      {"a\\b\\c.txt", "c.txt_240115.SF"},
  };
  struct tm t {};
  t.tm_year = 124;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_isdst = -1;
  const time_t jan15 = mktime(&t);
  records::CContainerSession session([jan15] { return jan15; });
  for (const Case& c : cases) {
    session.File().m_sFileName = c.fileName;
    EXPECT_EQ(session.SuggestedSaveName(), c.expected);
  }
}

// The hash text drops leading zeros of its last bytes and breaks at half of the whole text.
TEST(DocumentTexts, HashText) {
  std::vector<uint8_t> digest(64);
  for (int i = 0; i < 64; ++i) digest[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i % 16);
  struct Case {
    uint8_t last;
    size_t digits;
  } cases[] = {{0xAF, 128}, {0x0F, 127}, {0x00, 126}};
  for (const Case& c : cases) {
    digest[63] = c.last;
    const QString text = CDocumentController::HashText(digest);
    const size_t whole = 8 + c.digits;
    EXPECT_EQ(static_cast<size_t>(text.size()), whole + 2);
    EXPECT_EQ(text.indexOf("\r\n"), static_cast<int>(whole / 2));
    EXPECT_TRUE(text.startsWith(c.last == 0xAF   ? "SHA512: AF"
                                : c.last == 0x0F ? "SHA512: FA"
                                                 : "SHA512: AE"));
  }
}

}  // namespace

namespace {

// Another program replaced the signed file while it was open here: the save after signing refuses
// to replace it, so the other program's change stays, and says why; the new signature is still
// shown and validated.
TEST_F(DocumentFlows, SaveOverFileChangedByAnotherProgram) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("c.txt", "contract");
  const QString sf = Work("c.SF");
  QFile::remove(sf);
  {
    CDocumentController& w = NewWindow(nullptr);
    w.Open(doc, false);
    WaitForWorker();
    m_prompter.saveFiles.push_back(sf);
    w.SaveAs();
    WaitForWorker();
  }
  CDocumentController& w = NewWindow(dee.get());
  w.Open(sf, true);
  WaitForWorker();
  TakeCalls();
  // The other program writes a new file (with a comment of its own) and renames it over the old one.
  const QString other = Work("other.SF");
  QFile::remove(other);
  {
    CSignatureFile changed;
    CMemoryLog log;
    ASSERT_TRUE(changed.LoadFile(sf.toStdString(), &log));
    changed.m_sComments = "written by another program";
    ASSERT_TRUE(changed.Save(other.toStdString(), &log));
  }
  ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(sf).constData()), 0);
  ScriptSigning(true, "dee-pw");
  w.Sign(true);
  WaitForWorker();
  Strings calls = TakeCalls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[3],
            M("The file " + sf.toStdString() +
              " was changed by another program since it was opened here, so it was not replaced.\r\n"
              "Open it again to see its changes, or save this signature under another name."));
  EXPECT_EQ(calls[4],
            M("Error could not save file.\r\n Click on more info to get more info about this error."));
  auto kept = LoadBack(sf);
  EXPECT_TRUE(kept->m_SignatureList.empty());
  EXPECT_EQ(kept->m_sComments, "written by another program");
  // The signature is shown and the final validation still runs.
  EXPECT_EQ(w.StatusLine().Text(), kValidJan31 + kOneDemo);
}

}  // namespace

namespace {

// An encrypted embedded document: its stored bytes are hashed (they might be the document under a
// false flag) and, as they are not, it is validated on its saved hash; the status says that the
// document itself was not checked, as verify and the report do.
TEST_F(DocumentFlows, EncryptedEmbeddedValidatedOnSavedHash) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("secret.txt", std::string(5000, 's'));
  const QString sf = Work("secret.SF");
  {
    CSignatureFile file;
    file.m_sFilePath = QFile::encodeName(doc).toStdString();
    file.m_sFileName = "secret.txt";
    file.m_bEmbed = 1;
    file.m_bEncrypt = 1;
    std::vector<uint8_t> digest(64);
    CMemoryLog log;
    ASSERT_TRUE(HashFile(file.m_sFilePath, log, digest.data()));
    file.SetFileHash(digest.data(), digest.size());
    file.ComputeFullHash();
    file.SetEmbeddedPassword("file-pw");
    records::SetPassword(*dee, "dee-pw");
    ASSERT_TRUE(records::DecryptPrivateKey(*dee));
    dee->m_tSignatureDate = m_now;
    ASSERT_TRUE(validation::SignContainer(file, *dee, 1, &log)) << log.Text();
    SSaveOptions options;
    options.documentChosen = true;
    ASSERT_TRUE(file.Save(QFile::encodeName(sf).toStdString(), &log, options)) << log.Text();
  }
  NewWindow(nullptr).Open(sf, true);
  WaitForWorker();
  EXPECT_TRUE(m_prompter.calls.empty());
  const std::string& log = m_pDoc->Log().Text();
  EXPECT_NE(log.find("Embedded file is encrypted, Hashvalue of file is checked later (at review).\r\n"
                     "Validating using saved HASH only.\r\nValidating Signature file, original path= "),
            std::string::npos);
  EXPECT_EQ(log.find("Hashing"), std::string::npos) << "the encrypted bytes are not hashed";
  EXPECT_EQ(m_pDoc->StatusLine().Text(), kValidJan31 + " The document itself was not checked." + kOneDemo);
  EXPECT_FALSE(m_view.IsEnabled(EDocumentControl::SelectFile));
  EXPECT_TRUE(m_view.form.bEncrypt);
}

// The signed file cannot be written where it lives: the person is told and names another file;
// cancelling leaves the signature shown and validated.
TEST_F(DocumentFlows, SaveAfterSigningWhereTheFileCannotBeWritten) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("n.txt", "note");
  const QString sf = Work("n.SF");
  {
    CDocumentController& w = NewWindow(nullptr);
    w.Open(doc, false);
    WaitForWorker();
    m_view.form.bEmbed = false;
    m_prompter.saveFiles.push_back(sf);
    w.SaveAs();
    WaitForWorker();
  }
  CDocumentController& w = NewWindow(dee.get());
  w.Open(sf, true);
  WaitForWorker();
  TakeCalls();
  ASSERT_TRUE(QFile::rename(sf, Work("n.moved")));
  ASSERT_TRUE(QDir().mkdir(sf));  // a file is there, but not one that opens for writing
  m_prompter.questions.push_back(true);
  ScriptSigning(false, "dee-pw");
  m_prompter.saveFiles.push_back(QString());
  w.Sign(true);
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3],
            M("Error could not save to " + sf.toStdString() + ".\r\nTry to save in a different path."));
  EXPECT_EQ(calls[4], "save: Signed File (*.SF)|*.SF||" + Work("").toStdString() + "|n.txt_240131.SF");
  EXPECT_EQ(m_view.strip.size(), 1u);
  EXPECT_EQ(w.StatusLine().Text(), kValidJan31 + kOneDemo);
}

// Dropped files, comments and the commands that come later.
TEST_F(DocumentFlows, DropCommentsAndLaterCommands) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("d.txt", "dropped");
  CDocumentController& w = NewWindow(dee.get());
  w.Open(doc, false);
  WaitForWorker();
  m_prompter.saveFiles.push_back(Work("d.SF"));
  w.SaveAs();
  WaitForWorker();
  TakeCalls();

  // A dropped *.SF opens like Load; another document like Select file, titled after its name.
  NewWindow(dee.get());
  m_pDoc->DropFile(Work("d.SF"));
  WaitForWorker();
  EXPECT_EQ(m_pDoc->StatusLine().Text(), "Document unsigned.");
  EXPECT_EQ(m_pDoc->Container().m_sFileName, "d.txt");
  m_prompter.openFiles.push_back(QString());
  NewWindow(dee.get()).Open(QString(), true);  // Load's chooser, cancelled
  EXPECT_EQ(TakeCalls(), Strings({"open: Signed File (*.SF)|*.SF|other|*.*||"}));
  const QString other = WriteFile("minutes.txt", "minutes");
  m_pDoc->DropFile(other);
  WaitForWorker();
  EXPECT_EQ(m_view.form.sTitle, "minutes");
  EXPECT_EQ(m_view.form.sFilePath, other);

  // Comments: add mode with the signer's name; the new text is kept and marks the container.
  m_prompter.comments.push_back([](SCommentsRequest& r) { r.sText += "Dee Demo 2024-01-31>\r\nfine\r\n"; });
  m_pDoc->AddComments();
  EXPECT_EQ(m_pDoc->Container().m_sComments, "Dee Demo 2024-01-31>\r\nfine\r\n");
  EXPECT_TRUE(m_pDoc->Session().Events().bCommentAdded && m_pDoc->Session().Modified());
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::ShowComments));
  m_prompter.comments.push_back({});
  m_pDoc->ShowComments();
  EXPECT_EQ(m_prompter.shownComments.back(), "Dee Demo 2024-01-31>\r\nfine\r\n");
  m_pDoc->Print();
  m_pDoc->MergeSig();  // nothing to merge into an unsigned container
  EXPECT_EQ(TakeCalls(),
            Strings({"comments: add|Short comment|Add/view short comments about the signature.. |Dee Demo",
                     "comments: read|Short comment|Add/view short comments about the signature.. |"}));
  // Print hands the container and the status line's text to the window's print dialog.
  ASSERT_EQ(m_view.printed.size(), 1u);
  EXPECT_EQ(m_view.printed[0], text1252::ToQString(m_pDoc->StatusLine().Text()));
}

}  // namespace

namespace {

// Closing while the signing worker runs waits for it: the new signature is saved, then the window
// closes.
TEST_F(DocumentFlows, CloseDuringSigningWaitsAndKeepsTheSignature) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("w.txt", "wait for me");
  CDocumentController& w = NewWindow(dee.get());
  bool allowed = false;
  QObject::connect(&w, &CDocumentController::CloseAllowed, [&] { allowed = true; });
  w.Open(doc, false);
  WaitForWorker();
  ScriptSigning(true, "dee-pw");
  m_prompter.saveFiles.push_back(Work("w.SF"));
  w.Sign(true);
  ASSERT_TRUE(w.IsWorkerRunning());
  EXPECT_FALSE(w.RequestClose());
  QElapsedTimer timer;
  timer.start();
  while (!allowed && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(allowed);
  EXPECT_EQ(m_view.closed, 1);
  EXPECT_FALSE(w.IsWorkerRunning());
  auto back = LoadBack(Work("w.SF"));
  ASSERT_EQ(back->m_SignatureList.size(), 1u);
  EXPECT_TRUE(validation::ValidateContainer(*back, nullptr));
}

// Load or a dropped file while Save as writes the container on the worker: refused with a message,
// and the save completes untouched, with the window still on the file it saved.
TEST_F(DocumentFlows, OpeningAnotherFileWhileSavingIsRefused) {
  auto dee = doc_test::MakeSigner("Dee Demo", "dee-pw");
  const QString doc = WriteFile("k.txt", std::string(1 << 20, 'k'));
  CDocumentController& first = NewWindow(dee.get());
  first.Open(WriteFile("other.txt", "other"), false);
  WaitForWorker();
  m_prompter.saveFiles.push_back(Work("other.SF"));
  first.SaveAs();
  WaitForWorker();

  CDocumentController& w = NewWindow(dee.get());
  w.Open(doc, false);
  WaitForWorker();
  TakeCalls();
  m_prompter.saveFiles.push_back(Work("k.SF"));
  w.SaveAs();
  ASSERT_TRUE(w.IsWorkerRunning());
  const std::string refusal =
      M("Please wait until the running work has finished (see the log), then open the file again.");
  m_prompter.openFiles.push_back(Work("other.SF"));
  w.Load();
  w.DropFile(Work("other.SF"));
  w.DropFile(WriteFile("third.txt", "third"));
  EXPECT_EQ(m_prompter.openFiles.size(), 1u) << "no chooser while saving";
  m_prompter.openFiles.clear();
  WaitForWorker();
  Strings calls = TakeCalls();
  calls.erase(calls.begin());  // the save chooser
  EXPECT_EQ(calls, Strings({refusal, refusal, refusal}));
  EXPECT_EQ(QString::fromStdString(w.Session().ContainerPath()), Work("k.SF"));
  EXPECT_EQ(w.Container().m_sFileName, "k.txt");
  auto back = LoadBack(Work("k.SF"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->m_sFileName, "k.txt");
}

}  // namespace

namespace {

// Save as of a container that holds its document: the embedded bytes go to the new file; when the
// file they came from is gone the save is refused with the Part's message.
TEST_F(DocumentFlows, SaveAsOfAnEmbeddedContainer) {
  const QString doc = WriteFile("e.txt", std::string(70000, 'e'));
  const QString sf = Work("e.SF");
  {
    CDocumentController& w = NewWindow(nullptr);
    w.Open(doc, false);
    WaitForWorker();
    m_prompter.saveFiles.push_back(sf);
    w.SaveAs();
    WaitForWorker();
  }
  QFile::remove(doc);  // from now on only the container holds it
  for (bool previousGone : {false, true}) {
    SCOPED_TRACE(previousGone ? "previous file gone" : "previous file there");
    const QString copy = Work(previousGone ? "copy2.SF" : "copy1.SF");
    CDocumentController& w = NewWindow(nullptr);
    w.Open(sf, true);
    WaitForWorker();
    TakeCalls();
    if (previousGone) {
      ASSERT_TRUE(QFile::rename(sf, Work("elsewhere.SF")));
    }
    m_prompter.saveFiles.push_back(copy);
    w.SaveAs();
    WaitForWorker();
    if (previousGone) {
      EXPECT_EQ(TakeCalls().back(), M("Error previous file " + sf.toStdString() +
                                      " does not exist.\r\nCannot save the embedded file, since the previous "
                                      "signature file is moved/deleted."));
      EXPECT_FALSE(QFile::exists(copy));
    } else {
      EXPECT_EQ(TakeCalls().size(), 1u);
      auto back = LoadBack(copy);
      EXPECT_EQ(back->m_dwEmbeddedSize, 70000u);
      EXPECT_EQ(QString::fromStdString(w.Session().ContainerPath()), copy);
    }
  }
}

// Save as to a link that another user planted in a folder everyone may write: refused with a
// message that names the link, and nothing is written.
TEST_F(DocumentFlows, SaveAsRefusesALinkPlantedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user can only be made as root";
  auto local = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
  const QString doc = WriteFile("d.txt", "the document");
  const QString victim = WriteFile("victim.SF", "keep me");
  const QString shared = Work("shared"), link = Work("shared/out.SF");
  ASSERT_TRUE(QDir().mkpath(shared));
  ASSERT_EQ(::chmod(local(shared).c_str(), 01777), 0);
  ASSERT_EQ(::symlink(local(victim).c_str(), local(link).c_str()), 0);
  ASSERT_EQ(::lchown(local(link).c_str(), 65534, static_cast<gid_t>(-1)), 0);
  CDocumentController& w = NewWindow(nullptr);
  w.Open(doc, false);
  WaitForWorker();
  TakeCalls();
  m_prompter.saveFiles.push_back(link);
  w.SaveAs();
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2],
            M("'" + link.toStdString() +
              "' is a symbolic link that belongs to another user, in a folder that everyone may "
              "write; it is not followed, so nothing was written (remove the link or choose "
              "another name)"));
  EXPECT_EQ(calls.back(),
            M("Error could not save file.\r\n Click on more info to get more info about this error."));
  std::ifstream in(local(victim));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"out.SF"});
}

}  // namespace

namespace {

// A start path that does not exist: the person is told and chooses another document, which keeps
// its own name and title.
TEST_F(DocumentFlows, MissingStartPathThenChosenDocument) {
  const QString chosen = WriteFile("real.txt", "real");
  m_prompter.openFiles.push_back(chosen);
  CDocumentController& w = NewWindow(nullptr);
  w.Open(Work("gone.txt"), false);
  WaitForWorker();
  EXPECT_EQ(TakeCalls(),
            Strings({M("No such file or directory"), M("File Not found, Please Select file.\r\n"),
                     "open: All files |*.*||" + Work("").toStdString()}));
  EXPECT_EQ(w.Container().m_sFileName, "real.txt");
  EXPECT_EQ(m_view.form.sTitle, "real");
  EXPECT_EQ(m_view.form.sFilePath, chosen);
  EXPECT_EQ(w.StatusLine().Text(), "Document unsigned.");
}

}  // namespace
