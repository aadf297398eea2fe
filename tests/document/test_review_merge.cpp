// Working on a signed document: review copies, external compare, merge of separately signed copies,
// waiting signers, comments and the two check boxes.
#include <sys/stat.h>
#include <unistd.h>

#include "document_fixture.h"
#include "records/comment_text.h"
#include "records/container_file.h"
#include "records/record_stream.h"
#include "records/report_text.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"

namespace {

using Strings = std::vector<std::string>;
std::string M(const std::string& text) { return "message: " + text; }
std::string Q(const std::string& text) { return "question: " + text; }
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
std::string Url(const QString& path) { return "url: file://" + path.toStdString(); }

std::string ReadAll(const QString& path) {
  std::ifstream in(Local(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WorkingOnSigned : public DocumentFixtureWithTemp {
 protected:
  // A container of the document signed by signer (its private key stored under `password`),
  // embedded (encrypted under filePassword when given) or not.
  void MakeSigned(const QString& sf, const QString& doc, CSignatureData& signer, const char* password,
                  bool embed, const char* filePassword = nullptr) {
    CSignatureFile file;
    file.m_sFilePath = Local(doc);
    file.m_sFileName = QFileInfo(doc).fileName().toStdString();
    file.m_sTitle = "Report";
    file.m_bEmbed = embed;
    file.m_bEncrypt = filePassword != nullptr;
    std::vector<uint8_t> digest(64);
    CMemoryLog log;
    ASSERT_TRUE(HashFile(file.m_sFilePath, log, digest.data()));
    file.SetFileHash(digest.data(), digest.size());
    file.ComputeFullHash();
    if (filePassword) file.SetEmbeddedPassword(filePassword);
    SignWith(file, signer, password, 1);
    SSaveOptions options;
    options.documentChosen = true;
    ASSERT_TRUE(file.Save(Local(sf), &log, options)) << log.Text();
  }

  void SignWith(CSignatureFile& file, CSignatureData& signer, const char* password, int verdict) {
    records::SetPassword(signer, password);
    ASSERT_TRUE(records::DecryptPrivateKey(signer));
    signer.m_tSignatureDate = m_now;
    CMemoryLog log;
    ASSERT_TRUE(validation::SignContainer(file, signer, verdict, &log)) << log.Text();
  }

  // A copy of sf signed by one more person, saved at copy.
  void SignedCopy(const QString& sf, const QString& copy, CSignatureData& signer, const char* password,
                  bool corrupt = false) {
    CSignatureFile file;
    ASSERT_TRUE(file.LoadFile(Local(sf), nullptr));
    SignWith(file, signer, password, 0);
    if (corrupt) file.m_SignatureList.front()->m_pFileSig[0] ^= 1;
    ASSERT_TRUE(file.Save(Local(copy), nullptr, SSaveOptions()));
  }

  CDocumentController& OpenWindow(const QString& sf, CSignatureData* signer) {
    CDocumentController& w = NewWindow(signer);
    w.Open(sf, true);
    WaitForWorker();
    TakeCalls();
    return w;
  }
};

// Review: the document at its path, a missing one, a plain embedded copy in the temporary folder
// (owner-only, deleted on Yes, kept on No), the system refusing to open it.
TEST_F(WorkingOnSigned, ReviewOfPlainDocuments) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  const std::string content(70000, 'q');
  const QString doc = WriteFile("report.doc", content);
  const QString outside = Work("outside.SF"), inside = Work("inside.SF");
  MakeSigned(outside, doc, *jo, "jo-pw", false);
  MakeSigned(inside, doc, *jo, "jo-pw", true);
  const QString temp = Work("tmp/Temp_report.doc");

  // Not embedded: the document itself.
  CDocumentController& w = OpenWindow(outside, nullptr);
  m_prompter.urls = {true, false};
  w.Review();
  w.Review();
  EXPECT_EQ(TakeCalls(), Strings({Url(doc), Url(doc), M("Failed to start file: " + doc.toStdString())}));
  QFile::rename(doc, doc + ".gone");
  w.Review();
  EXPECT_EQ(TakeCalls(), Strings({M("The file " + doc.toStdString() + " does not exist.\r\n")}));
  QFile::rename(doc + ".gone", doc);
  NewWindow(nullptr).Review();
  EXPECT_EQ(TakeCalls(), Strings({M("No file exist")}));

  // Embedded: a private copy, then the offer to delete it.
  const std::string offer =
      "Appropriate software is used to open the temporary file (for review) in a separate "
      "window.\r\nFile Path: " +
      temp.toStdString() + "\r\n\r\nDo you want to delete the temporary file (for privacy reasons)?";
  CDocumentController& e = OpenWindow(inside, nullptr);
  m_prompter.urls = {true};
  m_prompter.questions = {false};
  e.Review();
  EXPECT_EQ(TakeCalls(), Strings({Url(temp), Q(offer),
                                  M("Temporary file not deleted and remains in: " + temp.toStdString())}));
  EXPECT_EQ(ReadAll(temp), content);
  struct stat st {};
  ASSERT_EQ(::stat(Local(temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // It is there now: overwrite on Yes, then delete on Yes.
  m_prompter.urls = {true};
  m_prompter.questions = {true, true};
  e.Review();
  const std::string exists =
      "The file already exist in the temporary folder.\r\nDo you want to overwrite the "
      "file?\r\n" +
      temp.toStdString();
  EXPECT_EQ(TakeCalls(), Strings({Q(exists), Url(temp), Q(offer)}));
  EXPECT_FALSE(QFile::exists(temp));

  // The system cannot open it: the cause first, and the copy stays for opening by hand.
  m_prompter.urls = {false};
  m_prompter.openFailure = "No program is set up on this computer to open files.";
  e.Review();
  EXPECT_EQ(
      TakeCalls(),
      Strings({Url(temp), M("No program is set up on this computer to open files.\r\n\r\nFailed to start the "
                            "file.\r\n Please try to open it manually in address: " +
                            temp.toStdString())}));
  EXPECT_EQ(ReadAll(temp), content);
  EXPECT_TRUE(m_prompter.ScriptUsed());
}

// A file or link that someone placed where the review copy goes is never written through: on No the
// person names the copy, which is then not offered for deletion. The copy is its owner's alone, also
// where it replaces a file that others could read.
TEST_F(WorkingOnSigned, ReviewNeverWritesThroughAPlacedLink) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  const QString doc = WriteFile("plan.txt", "the plan");
  const QString sf = Work("plan.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", true);
  const QString victim = WriteFile("victim.txt", "keep me");
  ASSERT_EQ(::symlink(Local(victim).c_str(), Local(Work("tmp/Temp_plan.txt")).c_str()), 0);
  const QString chosen = WriteFile("mine.txt", "older and longer");
  ASSERT_EQ(::chmod(Local(chosen).c_str(), 0644), 0);

  CDocumentController& w = OpenWindow(sf, nullptr);
  m_prompter.questions = {false};
  m_prompter.saveFiles = {chosen};
  m_prompter.urls = {true};
  w.Review();
  const Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], "save: All files (*.*)|*.*|||TMP_plan.txt");
  EXPECT_EQ(calls[2], Url(chosen));
  EXPECT_EQ(calls[3], M("File created in : " + chosen.toStdString()));
  EXPECT_EQ(ReadAll(victim), "keep me");
  EXPECT_EQ(ReadAll(chosen), "the plan");
  struct stat st {};
  ASSERT_EQ(::stat(Local(chosen).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A chosen name that is a link another user planted in a folder everyone may write: refused and
  // named (links of another user can only be made as root).
  if (::geteuid() != 0) return;
  const QString shared = Work("shared"), planted = Work("shared/plan.txt");
  ASSERT_TRUE(QDir().mkpath(shared));
  ASSERT_EQ(::chmod(Local(shared).c_str(), 01777), 0);
  ASSERT_EQ(::symlink(Local(victim).c_str(), Local(planted).c_str()), 0);
  ASSERT_EQ(::lchown(Local(planted).c_str(), 65534, static_cast<gid_t>(-1)), 0);
  m_prompter.questions = {false};
  m_prompter.saveFiles = {planted};
  w.Review();
  const Strings refused = TakeCalls();
  ASSERT_FALSE(refused.empty());
  EXPECT_NE(
      refused.back().find("'" + planted.toStdString() + "' is a symbolic link that belongs to another user"),
      std::string::npos)
      << refused.back();
  EXPECT_EQ(ReadAll(victim), "keep me");
}

// An encrypted embedded document: a wrong password writes nothing; the right one exports on the
// worker a copy whose hash was checked; a failed export leaves no file behind.
TEST_F(WorkingOnSigned, ReviewOfAnEncryptedDocument) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  const std::string content(100, 'e');
  const QString doc = WriteFile("secret.txt", content);
  const QString sf = Work("secret.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", true, "file-pw");
  const QString temp = Work("tmp/Temp_secret.txt");
  const std::string ask =
      "password: 2|Encrypted File Password.|The embedded file is encrypted, Enter the password to "
      "decrypt file. ";

  CDocumentController& w = OpenWindow(sf, nullptr);
  m_prompter.passwords = {{true, "wrong", {}, {}}};
  w.Review();
  EXPECT_EQ(TakeCalls(), Strings({ask, M("Incorrect password")}));
  EXPECT_FALSE(QFile::exists(temp));

  m_prompter.passwords = {{true, "file-pw", {}, {}}};
  m_prompter.urls = {true};
  m_prompter.questions = {false};
  w.Review();
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], Url(temp));
  EXPECT_EQ(ReadAll(temp), content);
  struct stat st {};
  ASSERT_EQ(::stat(Local(temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(w.Log().Text().find("Checking file HASH."), std::string::npos);
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::Review));
  ASSERT_TRUE(QFile::remove(temp));

  // The key stays known; encrypted bytes changed on disk no longer decrypt to the signed document,
  // which fails the export without a file.
  {
    std::fstream f(Local(sf), std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(20);
    const char byte = static_cast<char>(f.get() ^ 1);
    f.seekp(20);
    f.put(byte);
  }
  w.Review();
  WaitForWorker();
  const std::string failed =
      "Error could not Export file.\r\nClick on more info to get more info about this error.";
  EXPECT_EQ(TakeCalls(), Strings({M(failed)}));
  EXPECT_EQ(w.StatusLine().Text(), failed);
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_TRUE(QDir(Work("tmp")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The window's verdict (its status line, and so its printout) is the one verify and the report give
// for the same file, whatever its unsigned header sizes and flags claim: the embedded copy is checked
// however it is marked, no file named elsewhere stands in for it, and a copy decrypted at review
// with the document's password counts as checked, as verify counts it with that password.
TEST_F(WorkingOnSigned, VerdictIsVerifysWhateverTheHeaderClaims) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  const QString doc = WriteFile("doc.bin", std::string(5000, 'd'));
  const QString sf = Work("case.SF");
  // Jo's is a demonstration signature: the status line says so after the rest.
  const std::string demo =
      " 1 of 1 signature is a demonstration signature: it proves nothing about who signed.";
  const std::string valid = "Signature is valid. Checked 2024-01-31 12:00." + demo;
  const std::string unchecked =
      "Signature is valid. Checked 2024-01-31 12:00. The document itself was not checked." + demo;
  const std::string mismatch = "Signature is not valid for selected file. Hash value mismatch.";
  struct Case {
    const char* name;
    bool encrypted;    // made with an encrypted embedded copy
    int header;        // the header size written over the real one (-1: kept)
    int encryptFlag;   // the encryption flag written over the real one (-1: kept)
    bool changedByte;  // a byte of the embedded copy changed
    bool review;       // reviewed with the document's password
    int document;      // the shared verdict's documentMatches
    std::string status;
  };
  const Case cases[] = {
      {"plain", false, -1, -1, false, false, 1, valid},
      {"plain, a changed byte", false, -1, -1, true, false, 0, mismatch},
      {"plain, the header says nothing is embedded, the document at its path", false, 0, -1, false, false, 0,
       mismatch},
      {"plain under a false encryption flag", false, -1, 1, false, false, -1, unchecked},
      {"plain, a changed byte under a false encryption flag", false, -1, 1, true, false, -1, unchecked},
      {"encrypted", true, -1, -1, false, false, -1, unchecked},
      {"encrypted, reviewed with its password", true, -1, -1, false, true, 1, valid},
      {"encrypted, a header size that does not fit", true, 1, -1, false, false, 0, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(sf);
    MakeSigned(sf, doc, *jo, "jo-pw", true, c.encrypted ? "file-pw" : nullptr);
    std::string bytes = ReadAll(sf);
    if (c.changedByte) bytes[CSignatureFile::kHeaderSize + 100] ^= 1;
    for (int i = 0; c.header >= 0 && i < 4; ++i) bytes[10 + i] = static_cast<char>(c.header >> (8 * i));
    if (c.encryptFlag >= 0) {
      // The description: counted path, name and (empty) comments, then compress, encrypt, embed.
      const std::string before = Local(doc) + '\x07' + "doc.bin" + '\0';
      const size_t at = bytes.find(before);
      ASSERT_NE(at, std::string::npos);
      bytes[at + before.size() + 1] = static_cast<char>(c.encryptFlag);
    }
    std::ofstream(Local(sf), std::ios::binary | std::ios::trunc) << bytes;

    CDocumentController& w = OpenWindow(sf, nullptr);
    if (c.review) {
      m_prompter.passwords = {{true, "file-pw", {}, {}}};
      m_prompter.urls = {true};
      m_prompter.questions = {true};
      w.Review();
      WaitForWorker();
      TakeCalls();
    }
    w.Print();
    EXPECT_EQ(w.StatusLine().Text(), c.status);
    ASSERT_FALSE(m_view.printed.empty());
    EXPECT_EQ(m_view.printed.back().toStdString(), c.status);

    CSignatureFile file;
    ASSERT_TRUE(file.LoadFile(Local(sf), nullptr));
    validation::SDocumentSources sources;
    sources.containerPath = Local(sf);
    if (c.review) sources.password = [](std::string& password) { return !(password = "file-pw").empty(); };
    validation::SContainerVerdict verdict;
    std::string error;
    ASSERT_TRUE(validation::JudgeContainer(file, sources, nullptr, verdict, error)) << error;
    EXPECT_EQ(verdict.documentMatches, c.document);
    EXPECT_EQ(validation::Headline(verdict, "2024-01-31 12:00"), c.status);
  }
}

// A file opened here is signed only once its document was checked and is the signed one: a
// changed document at the path the file names gets the mismatch texts, an encrypted copy not yet
// decrypted is not checked; neither asks anything or signs. Decrypted at review, it signs.
TEST_F(WorkingOnSigned, SigningChecksTheDocumentFirst) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  auto ann = doc_test::MakeSigner("Ann Lee", "ann-pw");
  const QString doc = WriteFile("doc.bin", std::string(5000, 'd'));
  const QString plain = Work("plain.SF"), enc = Work("enc.SF");
  MakeSigned(plain, doc, *jo, "jo-pw", false);
  MakeSigned(enc, doc, *jo, "jo-pw", true, "file-pw");
  WriteFile("doc.bin", std::string(5000, 'e'));
  const std::string mismatch =
      "Error the File Hash Value of the file does not match with the File Hash value of the signature.\r\n"
      "This can happen if the content of the file is changed. Please try to select the correct file.\r\n"
      "(Original file name : doc.bin).";
  const std::string notChecked =
      "The document was not checked: nothing is signed blind.\r\nSelect the document, or open the embedded "
      "document for review with its password.";
  struct Case {
    QString sf;
    std::string message, status;
  };
  for (const Case& c :
       {Case{plain, mismatch, "Signature is not valid for selected file. Hash value mismatch."},
        Case{enc, notChecked, "The document was not checked: nothing is signed blind."}}) {
    SCOPED_TRACE(c.sf.toStdString());
    const std::string before = ReadAll(c.sf);
    CDocumentController& w = OpenWindow(c.sf, ann.get());
    w.Sign(true);
    WaitForWorker();
    EXPECT_EQ(TakeCalls(), Strings({M(c.message)}));
    EXPECT_EQ(w.StatusLine().Text(), c.status);
    EXPECT_EQ(w.Container().m_SignatureList.size(), 1u);
    EXPECT_FALSE(ann->m_bPrivateKeysLoaded) << "no password was asked";
    EXPECT_EQ(ReadAll(c.sf), before);
  }

  // The encrypted copy decrypted at review is the signed document: now it signs.
  CDocumentController& w = OpenWindow(enc, ann.get());
  m_prompter.passwords = {{true, "file-pw", {}, {}}};
  m_prompter.urls = {true};
  m_prompter.questions = {true};
  w.Review();
  WaitForWorker();
  TakeCalls();
  ScriptSigning(false, "ann-pw");
  w.Sign(true);
  WaitForWorker();
  EXPECT_EQ(w.Container().m_SignatureList.size(), 2u);
  CSignatureFile back;
  ASSERT_TRUE(back.LoadFile(Local(enc), nullptr));
  EXPECT_EQ(back.m_SignatureList.size(), 2u);
}

// External compare: no file hash, the very file, another file, a missing one.
TEST_F(WorkingOnSigned, ExternalCompare) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  const QString doc = WriteFile("a.txt", "alpha");
  const QString other = WriteFile("b.txt", "beta");
  const QString sf = Work("a.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", false);

  NewWindow(nullptr).ExternalCompare();
  EXPECT_EQ(TakeCalls(), Strings({M("Please add a file to the signature")}));

  CDocumentController& w = OpenWindow(sf, nullptr);
  const std::string chooser = "open: All files |*.*||" + m_work.path().toStdString();
  // The work has ended, and the busy wheel stopped, before the result is said.
  m_view.onBusy = [this](bool on) { m_prompter.calls.push_back(on ? "wheel on" : "wheel off"); };
  m_prompter.openFiles = {doc};
  w.ExternalCompare();
  WaitForWorker();
  EXPECT_EQ(TakeCalls(), Strings({chooser, "wheel on", "wheel off", M("File hash are identical")}));
  m_view.onBusy = nullptr;
  EXPECT_NE(w.Log().Text().find("Reading external Hash " + Local(doc)), std::string::npos);

  m_prompter.openFiles = {other};
  w.ExternalCompare();
  WaitForWorker();
  EXPECT_EQ(TakeCalls(),
            Strings({chooser, M("The File Hash Value of the file does not match with the File Hash "
                                "value of the signature.\r\nThis can happen if the content of the "
                                "file is changed.")}));
  std::vector<uint8_t> otherHash(64);
  CMemoryLog hashLog;
  ASSERT_TRUE(HashFile(Local(other), hashLog, otherHash.data()));
  const std::string expected =
      "External file Hash:\r\n\r\n" + CDocumentController::HashText(otherHash).toStdString() +
      "\r\n\r\n\r\nInternal signature Hash:\r\n\r\n" +
      CDocumentController::HashText(w.Container().m_pFileHash).toStdString() +
      "\r\n\r\n\r\nExternal file Hash is not equal to signature embedded file hash!\r\n"
      "The signature is not valid for this file.!";
  EXPECT_NE(w.Log().Text().find(expected), std::string::npos) << w.Log().Text();
  EXPECT_EQ(w.Container().m_sFilePath, Local(doc)) << "only compared";
  EXPECT_TRUE(m_view.IsEnabled(EDocumentControl::ExternalCompare));

  m_prompter.openFiles = {Work("none.txt")};
  w.ExternalCompare();
  EXPECT_EQ(TakeCalls(), Strings({chooser, M("No such file or directory"), M("File Not found.\r\n")}));
}

// Merge of separately signed copies: added (7, then Save as), nothing new (8), another document,
// a copy that fails validation (9, nothing added), a file that is no signature.
TEST_F(WorkingOnSigned, MergeSig) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  auto kim = doc_test::MakeSigner("Kim Lu", "kim-pw");
  auto lee = doc_test::MakeSigner("Lee Ho", "lee-pw");
  const QString doc = WriteFile("r.txt", "report");
  const QString sf = Work("r.SF"), kimCopy = Work("kim.SF"), leeCopy = Work("lee.SF"), bad = Work("bad.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", false);
  SignedCopy(sf, kimCopy, *kim, "kim-pw");
  SignedCopy(sf, leeCopy, *lee, "lee-pw");
  SignedCopy(sf, bad, *lee, "lee-pw", true);
  {
    CSignatureFile withComment;
    ASSERT_TRUE(withComment.LoadFile(Local(kimCopy), nullptr));
    withComment.m_sComments = "Kim: see page 2";
    ASSERT_TRUE(withComment.Save(Local(kimCopy), nullptr, SSaveOptions()));
  }
  const QString otherDoc = WriteFile("o.txt", "other"), otherSf = Work("o.SF");
  MakeSigned(otherSf, otherDoc, *jo, "jo-pw", false);
  const QString garbage = WriteFile("g.SF", "not a signature");
  const std::string chooser = "open: Signed File (*.SF)|*.SF|other|*.*||" + m_work.path().toStdString();

  CDocumentController& w = OpenWindow(sf, nullptr);
  m_prompter.openFiles = {kimCopy};
  m_prompter.saveFiles = {Work("merged.SF")};
  w.MergeSig();
  WaitForWorker();
  Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], M("Merge Sucessfull.\r\nPlease save the merged Signature."));
  EXPECT_EQ(calls[2].rfind("save: Signed File (*.SF)|*.SF|", 0), 0u);
  EXPECT_EQ(m_view.strip.size(), 2u);
  EXPECT_EQ(w.Container().m_sComments, "Kim: see page 2");
  CSignatureFile merged;
  ASSERT_TRUE(merged.LoadFile(Local(Work("merged.SF")), nullptr));
  EXPECT_EQ(merged.m_SignatureList.size(), 2u);

  struct Case {
    QString path;
    Strings calls;
  } cases[] = {
      {kimCopy, {chooser, M("Nothing was added to the signature")}},
      {bad, {chooser, M("Merge Failed se more info")}},
      {otherSf, {chooser, M("Error, the selected Signature is not equal to the loaded one")}},
      {garbage, {chooser, M("Error Could not load the Signature")}},
      {Work("none.SF"), {chooser, M("File Not found"), M("No such file or directory")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    m_prompter.openFiles = {c.path};
    w.MergeSig();
    WaitForWorker();
    EXPECT_EQ(TakeCalls(), c.calls);
    EXPECT_EQ(w.Container().m_SignatureList.size(), 2u);
    EXPECT_EQ(w.Container().m_sComments, "Kim: see page 2") << "comments come only with a signature";
  }
  EXPECT_NE(w.Log().Text().find("Validation failed\r\nError File not valid!"), std::string::npos);

  // Lee's copy joins too: three signatures.
  m_prompter.openFiles = {leeCopy};
  m_prompter.saveFiles = {QString()};
  w.MergeSig();
  WaitForWorker();
  EXPECT_EQ(m_view.strip.size(), 3u);
  EXPECT_TRUE(validation::ValidateContainer(doc_test::Readable(w.Container()), nullptr));
  TakeCalls();

  // An unsigned container offers no merge.
  NewWindow(nullptr).MergeSig();
  EXPECT_TRUE(TakeCalls().empty());
}

// Waiting signers from a *.PSI, once each; a file that is no record; removing the waiting ones.
TEST_F(WorkingOnSigned, AddAndRemoveWaitingSigners) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  auto kim = doc_test::MakeSigner("Kim Lu", "kim-pw");
  const QString doc = WriteFile("r.txt", "report");
  const QString sf = Work("r.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", false);
  auto publicFile = [&](CSignatureData& person, const char* name) {
    const QString path = Work(name);
    auto copy = person.Clone();
    copy->ClearPrivateKey();
    copy->m_pPrivateKeyBuff.clear();
    EXPECT_TRUE(records::WriteRecordFile(Local(path), *copy, nullptr));
    return path;
  };
  const QString psi = publicFile(*kim, "kim.PSI");
  const QString signedPsi = publicFile(*jo, "jo.PSI");
  const QString garbage = WriteFile("g.PSI", "nothing");
  const std::string chooser = "open: Public Signature Info  (*.PSI)|*.PSI|other|*.*||";

  // Someone who signed already is said so, and the file is not changed.
  CDocumentController& w = OpenWindow(sf, jo.get());
  m_prompter.openFiles = {signedPsi};
  w.AddSigner();
  EXPECT_EQ(TakeCalls(), Strings({chooser, M("'Jo Doe' has already signed this file.")}));
  EXPECT_FALSE(w.Session().Modified());
  EXPECT_FALSE(m_view.modified);
  EXPECT_FALSE(w.Session().Events().Any());

  m_prompter.openFiles = {psi, psi, garbage, QString()};
  w.AddSigner();
  EXPECT_TRUE(w.Session().Events().bSignerRequested && w.Session().Modified());
  ASSERT_EQ(m_view.strip.size(), 2u);
  EXPECT_EQ(validation::CountWaiting(doc_test::Readable(w.Container())), 1);
  w.AddSigner();
  EXPECT_EQ(validation::CountWaiting(doc_test::Readable(w.Container())), 1) << "listed once";
  w.AddSigner();
  w.AddSigner();
  EXPECT_EQ(TakeCalls(), Strings({chooser, chooser, M("'Kim Lu' is already waiting to sign."), chooser,
                                  M("Error Could not load the Public Signature"), chooser}));

  ASSERT_TRUE(w.SaveInPlace(sf));
  EXPECT_FALSE(w.Session().Modified());
  w.RemoveUnsigned();
  EXPECT_EQ(validation::CountWaiting(doc_test::Readable(w.Container())), 0);
  EXPECT_EQ(m_view.strip.size(), 1u);
  EXPECT_TRUE(w.Session().Modified());
}

// A file with a damaged entry: the strip shows no date it could not read, and Sign says why it
// cannot sign before any question.
TEST_F(WorkingOnSigned, SigningAFileWithADamagedEntrySaysWhyFirst) {
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  auto kim = doc_test::MakeSigner("Kim Lu", "kim-pw");
  const QString doc = WriteFile("r.txt", "report");
  const QString sf = Work("r.SF");
  MakeSigned(sf, doc, *jo, "jo-pw", false);
  {
    // The entry's document signature is a word shorter than its key: no writer makes such an entry.
    CSignatureFile file;
    ASSERT_TRUE(file.LoadFile(Local(sf), nullptr));
    CSignatureData& entry = *file.m_SignatureList.front();
    std::vector<uint32_t> words(entry.m_pFileSig.begin(), entry.m_pFileSig.end() - 1);
    entry.SetFileSig(words.data(), words.size());
    ASSERT_TRUE(file.Save(Local(sf), nullptr, SSaveOptions()));
  }
  m_now += 5 * 86400;  // opened on another day than the signing
  CDocumentController& w = OpenWindow(sf, kim.get());
  ASSERT_EQ(m_view.strip.size(), 1u);
  EXPECT_EQ(m_view.strip[0].sStatusText, "Signature not valid.");
  EXPECT_EQ(m_view.strip[0].sDate, "");
  w.Sign(true);
  EXPECT_EQ(TakeCalls(),
            Strings({M("The signed file holds a damaged signature entry (More Info names it), so it "
                       "cannot be signed.")}));
  EXPECT_NE(w.Log().Text().find("Error signature entry 1 'Jo Doe' is damaged"), std::string::npos)
      << w.Log().Text();
}

// The comment text form, the screen's two modes and a window without a private signature.
TEST_F(WorkingOnSigned, Comments) {
  const std::string rule = "----------------------\r\n";
  EXPECT_EQ(comments::AddEntry("", "Jo Doe", "2024-01-31", ""), "Jo Doe 2024-01-31>\r\n\r\n" + rule);
  EXPECT_EQ(comments::AddEntry("old", "Jo", "2024-01-31", "ok"), "old\r\nJo 2024-01-31>\r\nok\r\n" + rule);
  const std::string longText(20480, 'x');
  const std::string trimmed = comments::AddEntry(longText, "Jo", "2024-01-31", "ok");
  EXPECT_EQ(trimmed, std::string(20480 - 512, 'x') + "\r\nJo 2024-01-31>\r\nok\r\n" + rule);

  NewWindow(nullptr).AddComments();
  EXPECT_EQ(
      TakeCalls(),
      Strings({M("Please load your private signature (*.SIG) first: comments are added under its name.")}));
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  CDocumentController& w = NewWindow(jo.get());
  m_prompter.comments.push_back([](SCommentsRequest& r) {
    r.sText = QString::fromStdString(
        comments::AddEntry(r.sText.toStdString(), r.sName.toStdString(), "2024-01-31", "fine"));
  });
  m_prompter.comments.push_back({});
  w.AddComments();
  w.ShowComments();
  EXPECT_EQ(w.Container().m_sComments, "Jo Doe 2024-01-31>\r\nfine\r\n" + rule);
  EXPECT_TRUE(w.Session().Events().bCommentAdded);
  EXPECT_EQ(m_prompter.shownComments.back().toStdString(), w.Container().m_sComments);
  EXPECT_EQ(TakeCalls(),
            Strings({"comments: add|Short comment|Add/view short comments about the signature.. |Jo Doe",
                     "comments: read|Short comment|Add/view short comments about the signature.. |"}));
}

// The encrypt check box: each answer and where the box ends up.
TEST_F(WorkingOnSigned, EncryptToggle) {
  const QString doc = WriteFile("e.txt", "encrypt me");
  const std::string removeEncrypted =
      "The signature contains a Encrypted embedded file are you sure that you want to remove it?";
  const std::string newPassword =
      "password: 1|Enter File Encryption password|Repeat the password to continue. (please use a strong "
      "password)";
  const std::string done =
      "The embedded will be encrypted  (AES 256bit with Cipher Block Chaining 256bit) on next save.";
  struct Case {
    const char* name;
    bool embed, encrypt;
    std::vector<bool> questions;
    std::vector<CScriptedPrompter::SPasswordAnswer> passwords;
    Strings calls;
    bool boxAfter, keyAfter;
  } cases[] = {
      {"not embedded",
       false,
       true,
       {},
       {},
       {M("You can only encrypt the file if you Embedded in to the file signature")},
       false,
       false},
      {"cleared, No", true, false, {false}, {}, {Q(removeEncrypted)}, true, false},
      {"cleared, Yes", true, false, {true}, {}, {Q(removeEncrypted)}, false, false},
      {"ticked, cancelled", true, true, {}, {{false, {}, {}, {}}}, {newPassword}, false, false},
      {"ticked, password", true, true, {}, {{true, "pw", {}, {}}}, {newPassword, M(done)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDocumentController& w = NewWindow(nullptr);
    w.Open(doc, false);
    WaitForWorker();
    TakeCalls();
    m_view.form.bEmbed = c.embed;
    m_view.form.bEncrypt = c.encrypt;
    m_prompter.questions.assign(c.questions.begin(), c.questions.end());
    m_prompter.passwords.assign(c.passwords.begin(), c.passwords.end());
    w.EncryptToggled();
    EXPECT_EQ(TakeCalls(), c.calls);
    EXPECT_EQ(m_view.form.bEncrypt, c.boxAfter);
    EXPECT_EQ(doc_test::Readable(w.Container()).CheckEmbeddedPassword(std::string()), c.keyAfter);
  }
}

}  // namespace
