// The team journey: Jo signs a report with its document encrypted inside and asks Kim to sign;
// Kim and Jo hear about it by e-mail (a real SMTP server on loopback); Kim reviews the document,
// compares outside copies and signs "not approved" on a copy while Lee signs another; Jo merges
// the copies and comments.
#include <sys/stat.h>

#include "document_fixture.h"
#include "mail/email_settings.h"
#include "records/record_stream.h"
#include "tests/support/smtp_server.h"

namespace {

using Strings = std::vector<std::string>;
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
std::string M(const std::string& text) { return "message: " + text; }

class TeamJourney : public DocumentFixtureWithTemp {
 protected:
  std::unique_ptr<CSignatureData> Member(const char* name, const char* password, const char* email) {
    auto p = doc_test::MakeSigner(name, password);
    p->m_sEmail = email;
    return p;
  }
  QString Psi(const CSignatureData& person, const QString& name) {
    auto copy = person.Clone();
    copy->ClearPrivateKey();
    copy->m_pPrivateKeyBuff.clear();
    EXPECT_TRUE(records::WriteRecordFile(Local(Work(name)), *copy, nullptr));
    return Work(name);
  }
};

TEST_F(TeamJourney, SignAskReviewCompareSignCopiesMerge) {
  mailtest::CTestSmtpServer sink;
  ASSERT_TRUE(sink.Start(mailtest::CSmtpServerSetup::Sink()));
  CEmailSettings mail;
  mail.m_iRadioSettings = kEmailModeSmtpFirst;
  mail.m_sSMTPAddress = sink.Address();
  mail.m_sFromEmail = "quillora@example.org";
  mail.m_sFromName = "Quillora";
  ASSERT_TRUE(mail.SaveEmailSettings(*m_pSettings));
  auto jo = Member("Jo Doe", "jo-pw", "jo@example.org");
  auto kim = Member("Kim Lu", "kim-pw", "kim@example.org");
  auto lee = Member("Lee Ho", "lee-pw", "lee@example.org");
  const std::string content(3000, 'R');
  const QString doc = WriteFile("report.doc", content);
  const QString sf = Work("report.SF");

  // Jo: the document inside, encrypted; Kim asked to sign; signed approved and saved.
  CDocumentController& w = NewWindow(jo.get());
  w.Open(doc, false);
  WaitForWorker();
  m_view.form.bEncrypt = true;
  m_prompter.passwords.push_back({true, "file-pw", {}, {}});
  w.EncryptToggled();
  m_prompter.openFiles = {Psi(*kim, "kim.PSI")};
  w.AddSigner();
  ScriptSigning(true, "jo-pw");
  m_prompter.saveFiles = {sf};
  w.Sign(true);
  WaitForWorker();
  TakeCalls();
  EXPECT_EQ(w.StatusLine().Text().rfind("Signature is valid.", 0), 0u) << w.Log().Text();
  ASSERT_EQ(sink.MessageCount(), 2) << w.Log().Text();
  mailtest::CReceived general, request;
  ASSERT_TRUE(sink.Received(1, general));
  ASSERT_TRUE(sink.Received(2, request));
  EXPECT_EQ(general.Header("Subject"), "Update: New Signature,Signature needed: Signature for 'report.doc'.");
  EXPECT_EQ(request.Header("Subject"), "You need to review/sign a file: Signature for 'report.doc'.");
  for (const mailtest::CReceived* m : {&general, &request}) {
    EXPECT_EQ(m->m_Recipients, Strings({"kim@example.org", "jo@example.org"}));
    ASSERT_EQ(m->m_Parts.size(), 1u);
    EXPECT_EQ(m->m_Parts[0].m_sData.rfind("Signature File Path: " + Local(sf) + " \r\n", 0), 0u);
    EXPECT_NE(m->m_Parts[0].m_sData.find("Signature file info."), std::string::npos);
  }

  // Kim: opens it, reviews the decrypted document, compares two outside files.
  QFile::copy(sf, Work("kim.SF"));
  QFile::copy(sf, Work("lee.SF"));
  CDocumentController& k = NewWindow(kim.get());
  k.Open(Work("kim.SF"), true);
  WaitForWorker();
  EXPECT_EQ(k.StatusLine().Text().rfind("Signature is valid.", 0), 0u);
  m_prompter.passwords.push_back({true, "file-pw", {}, {}});
  m_prompter.urls = {true};
  m_prompter.questions = {true};
  k.Review();
  WaitForWorker();
  Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "url: file://" + Work("tmp/Temp_report.doc").toStdString());
  EXPECT_FALSE(QFile::exists(Work("tmp/Temp_report.doc"))) << "deleted on Yes";
  const QString other = WriteFile("report-old.doc", content + "x");
  m_prompter.openFiles = {doc, other};
  k.ExternalCompare();
  WaitForWorker();
  k.ExternalCompare();
  WaitForWorker();
  calls = TakeCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], M("File hash are identical"));
  EXPECT_EQ(calls[3].rfind(M("The File Hash Value of the file does not match"), 0), 0u);

  // Kim signs "not approved" on her copy; Lee signs another copy.
  ScriptSigning(false, "kim-pw");
  k.Sign(false);
  WaitForWorker();
  CDocumentController& l = NewWindow(lee.get());
  l.Open(Work("lee.SF"), true);
  WaitForWorker();
  // Lee's encrypted copy is signed only once its document was decrypted and checked.
  m_prompter.passwords.push_back({true, "file-pw", {}, {}});
  m_prompter.urls = {true};
  m_prompter.questions = {true};
  l.Review();
  WaitForWorker();
  TakeCalls();
  ScriptSigning(false, "lee-pw");
  l.Sign(true);
  WaitForWorker();
  TakeCalls();

  // Jo merges both copies into the report and comments.
  CDocumentController& j = NewWindow(jo.get());
  j.Open(sf, true);
  WaitForWorker();
  const std::string merged = "Merge Sucessfull.\r\nPlease save the merged Signature.";
  for (const QString& copy : {Work("kim.SF"), Work("lee.SF")}) {
    m_prompter.openFiles = {copy};
    m_prompter.saveFiles = {Work("merged.SF")};
    j.MergeSig();
    WaitForWorker();
  }
  calls = TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), M(merged)), 2);
  ASSERT_EQ(m_view.strip.size(), 3u);
  EXPECT_EQ(validation::CountSigned(doc_test::Readable(j.Container())), 3);
  EXPECT_EQ(validation::CountWaiting(doc_test::Readable(j.Container())), 0);
  m_prompter.comments.push_back([](SCommentsRequest& r) { r.sText += "Jo Doe 2024-01-31>\r\nmerged\r\n"; });
  j.AddComments();
  const int before = sink.MessageCount();
  ASSERT_TRUE(j.SaveInPlace(Work("merged.SF")));
  WaitForWorker();
  EXPECT_FALSE(j.Session().Events().bCommentAdded);
  ASSERT_GT(sink.MessageCount(), before);
  mailtest::CReceived last;
  ASSERT_TRUE(sink.Received(sink.MessageCount(), last));
  EXPECT_EQ(last.Header("Subject").rfind("Update: New Comment", 0), 0u) << last.Header("Subject");

  CSignatureFile back;
  ASSERT_TRUE(back.LoadFile(Local(Work("merged.SF")), nullptr));
  EXPECT_TRUE(validation::ValidateContainer(back, nullptr));
  EXPECT_EQ(back.m_SignatureList.size(), 3u);
  EXPECT_NE(back.m_sComments.find("merged"), std::string::npos);
}

}  // namespace
