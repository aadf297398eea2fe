// Shared set-up of the document window tests: a view that remembers what it was told, signers
// (demonstration and company) whose private keys are stored under a password as a *.SIG leaves
// them, and a fixture that runs the controller with real workers.
#pragma once

#include <QDir>
#include <QFile>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fstream>
#include <functional>
#include <map>

#include "../app/flow_fixture.h"
#include "document/document_controller.h"
#include "document/document_view.h"
#include "records/password.h"
#include "records/signature_file.h"
#include "records/signing.h"
#include "records/validation.h"
#include "tests/support/trust_fixtures.h"

class CRecordingView : public IDocumentView {
 public:
  SDocumentForm form;
  std::map<EDocumentControl, bool> enabled, shown, readOnly;
  QString moreInfoCaption, fileHash, fullHash, certificate1, certificate2;
  QByteArray logo;
  bool busy = false, logShown = false, modified = false;
  int closed = 0;
  std::vector<SStripEntry> strip;

  SDocumentForm ReadForm() const override { return form; }
  void ShowForm(const SDocumentForm& f) override { form = f; }
  void SetEnabled(EDocumentControl c, bool on) override { enabled[c] = on; }
  void SetShown(EDocumentControl c, bool on) override { shown[c] = on; }
  void SetReadOnly(EDocumentControl c, bool on) override { readOnly[c] = on; }
  void SetDisabledReason(EDocumentControl c, const QString& reason) override { disabledReason[c] = reason; }
  void ShowSigner(const QString& text) override { signer = text; }
  std::map<EDocumentControl, QString> disabledReason;
  QString signer;
  void SetMoreInfoCaption(const QString& caption) override { moreInfoCaption = caption; }
  void ShowBusy(bool on) override {
    busy = on;
    if (onBusy) onBusy(on);
  }
  std::function<void(bool)> onBusy;  // e.g. to put the wheel's turns among the prompter's calls
  void ShowLog(bool on, bool) override { logShown = on; }
  void ShowHashes(const QString& file, const QString& full) override {
    fileHash = file;
    fullHash = full;
  }
  void ShowCertificate(const QString& l1, const QString& l2, const QByteArray& picture) override {
    certificate1 = l1;
    certificate2 = l2;
    logo = picture;
  }
  void RefreshStrip(const std::vector<SStripEntry>& entries) override { strip = entries; }
  void SetWaitCursor(bool) override {}
  void ShowModified(bool on) override { modified = on; }
  void CloseWindow() override { ++closed; }
  void PrintReport(const CSignatureFile&, const QString& statusText) override {
    printed.push_back(statusText);
  }
  std::vector<QString> printed;

  bool IsEnabled(EDocumentControl c) const {
    auto it = enabled.find(c);
    return it == enabled.end() || it->second;
  }
};

namespace doc_test {

// The window's signed file for the record functions that take a file they only read (their counts
// and checks are not const).
inline CSignatureFile& Readable(const CSignatureFile& file) { return const_cast<CSignatureFile&>(file); }

inline std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// A person's private signature as loading its *.SIG leaves it: the private key stored under
// `password`, neither the key nor the password hash in memory.
inline std::unique_ptr<CSignatureData> MakeSigner(const char* name, const std::string& password,
                                                  CSignatureData* company = nullptr) {
  auto p = std::make_unique<CSignatureData>();
  p->m_sName = name;
  p->m_sTitle = "Engineer";
  p->m_sEmail = std::string(name).substr(0, 3) + "@example.org";
  trust_test::GiveKeyPair(*p, 64);
  if (company) {
    EXPECT_TRUE(signing::Certify(*p, *company, company->m_tValidTo, nullptr));
  } else {
    p->m_nCertificateID = 0;
  }
  records::SetPassword(*p, password);
  p->m_pPrivateKeyBuff = records::WrapPrivateKey(*p, nullptr);
  EXPECT_FALSE(p->m_pPrivateKeyBuff.empty());
  p->ClearPrivateKey();
  p->ClearPasswordHash();
  return p;
}

// A company certified by the test installation's 128-word root.
inline std::unique_ptr<CSignatureData> MakeCompany(int id, const char* name) {
  CSignatureData root;
  root.m_bIsCertificate = 1;
  EXPECT_TRUE(records::ReadRecordFile(trust_test::SourcePath("tests/data/test-root-128.key"), root, nullptr));
  root.m_bSavePasswordHash = 0;
  records::SetPassword(root, ReadLine(trust_test::SourcePath("tests/data/test-root.password")));
  EXPECT_TRUE(records::DecryptPrivateKey(root));
  auto c = std::make_unique<CSignatureData>();
  c->m_bIsCertificate = 1;
  c->m_nCertificateID = id;
  c->m_sCertificateName = name;
  c->m_sResponsible = "Ed";
  trust_test::GiveKeyPair(*c, 64);
  EXPECT_TRUE(signing::Certify(*c, root, time(nullptr) + 365 * 86400, nullptr));
  return c;
}

}  // namespace doc_test

class DocumentFixture : public FlowFixture {
 protected:
  void TearDown() override {
    if (m_pDoc) WaitForWorker();
    m_pDoc.reset();
  }

  // A controller for a window that the signer's record is lent to.
  CDocumentController& NewWindow(CSignatureData* signer) {
    if (m_pDoc) WaitForWorker();
    m_view = CRecordingView();
    m_pDoc =
        std::make_unique<CDocumentController>(*m_pSettings, m_prompter, signer, [this] { return m_now; });
    m_pDoc->SetView(&m_view);
    return *m_pDoc;
  }

  // Lets completion codes through until no worker runs and busy mode is over.
  void WaitForWorker() {
    QElapsedTimer timer;
    timer.start();
    while ((m_pDoc->IsWorkerRunning() || m_pDoc->IsBusy()) && timer.elapsed() < 300000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_pDoc->IsWorkerRunning());
  }

  QString WriteFile(const QString& name, const std::string& content) {
    const QString path = Work(name);
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << content;
    return path;
  }

  // The scripted answers of one signing: the date dialog, then the password when one is given.
  void ScriptSigning(bool firstSignature, const char* password) {
    if (firstSignature) m_prompter.questions.push_back(true);
    CScriptedPrompter::SPasswordAnswer date;
    date.fill = [this](SPasswordDialogResult& r) {
      r.tTime = m_now;
      r.sTimeZone = "CET";
      r.nGMTDifference = 60;
    };
    m_prompter.passwords.push_back(date);
    if (password) m_prompter.passwords.push_back({true, password, {}, {}});
  }

  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(m_prompter.calls);
    return calls;
  }

  time_t m_now = Jan31();
  CRecordingView m_view;
  std::unique_ptr<CDocumentController> m_pDoc;
};

// A document fixture whose temporary folder (review copies) is a folder of the test's own.
class DocumentFixtureWithTemp : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    QDir().mkpath(Work("tmp"));
    qputenv("TMPDIR", QFile::encodeName(Work("tmp")));
  }
  void TearDown() override {
    DocumentFixture::TearDown();
    qunsetenv("TMPDIR");
  }
};
