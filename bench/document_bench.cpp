// The document window's logic without a display, for bench/compare:
//   quillora_document_bench open FILE.SF    opens, hashes and validates; exit 0 when valid
//   quillora_document_bench gap FILE.SF     the same; prints the longest pause of the event loop
//                                           (between ticks of a 10 ms timer) in seconds
//   quillora_document_bench rss FILE.SF     the same; prints the growth of RssAnon in MiB
//   quillora_document_bench strip N         prints the seconds of a strip refresh with N entries
//   quillora_document_bench merge SIG PWFILE DIR
//                                           two copies of 1,000 signatures each (500 in common)
//                                           made in DIR, merged through the window's command and
//                                           validated; prints the seconds from the command to code 7
//   quillora_document_bench notify N SINK.PY
//                                           starts the loopback SMTP test server (aiosmtpd from
//                                           SINK.PY) and prints the seconds of one notification
//                                           to N contacts through it
//   quillora_document_bench review FILE.SF PWFILE
//                                           opens a container with an encrypted embedded document
//                                           and reviews it: the password, the decrypting export to
//                                           the review copy in the temporary folder (checked against
//                                           the signed hash), the copy handed over and deleted
//   quillora_document_bench resign FILE.SF SIG PWFILE
//                                           one more signature, saved in place (the body changes,
//                                           the embedded document is carried over)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "document/document_controller.h"
#include "document/notification.h"
#include "document/signature_strip.h"
#include "records/container_file.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "settings/prompter.h"
#include "settings/settings_store.h"
#include "tests/support/smtp_server.h"

namespace {

// Nobody answers: every message goes to stderr, every question is No, every chooser cancelled.
class CSilentPrompter : public IPrompter {
 public:
  void Message(const QString& text) override { std::cerr << "message: " << text.toStdString() << "\n"; }
  bool Question(const QString& text) override {
    std::cerr << "question: " << text.toStdString() << "\n";
    return false;
  }
  EAnswer QuestionWithCancel(const QString& text) override {
    std::cerr << "question: " << text.toStdString() << "\n";
    return EAnswer::No;
  }
  QString OpenFile(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFile(const QString&, const QString&, const QString&, const QString&) override { return {}; }
  bool PasswordDialog(const SPasswordDialogRequest&, SPasswordDialogResult&) override { return false; }
  bool ShowSignatureRequest(SSignatureRequestSettings&, CSignatureData&) override { return false; }
  bool ShowCertificateRequest(CSignatureData&) override { return false; }
  bool ShowComments(SCommentsRequest&) override { return false; }
  bool OpenUrl(const QString&) override { return false; }
};

// Answers the open chooser with one given file; everything else as the silent one.
class COneFilePrompter : public CSilentPrompter {
 public:
  QString m_sFile;
  QString OpenFile(const QString&, const QString&, const QString&) override { return m_sFile; }
};

// Reviews: the password dialog answered with one password, every question Yes, every hand-over
// to the system done.
class CReviewPrompter : public CSilentPrompter {
 public:
  std::string m_sPassword;
  bool PasswordDialog(const SPasswordDialogRequest&, SPasswordDialogResult& result) override {
    result.sPassword = m_sPassword;
    return true;
  }
  bool Question(const QString&) override { return true; }
  bool OpenUrl(const QString&) override { return true; }
};

long RssAnonKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return 0;
}

int Open(const char* mode, const char* path) {
  CSettingsStore settings("quillora-bench");
  CSilentPrompter prompter;
  CDocumentController controller(settings, prompter, nullptr);
  const long rssBefore = RssAnonKiB();
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
  QTimer::singleShot(0, [&] {
    ticker.start();
    sinceTick.start();
    controller.Open(QString::fromLocal8Bit(path), true);
    if (!controller.IsWorkerRunning() && !controller.IsBusy()) QCoreApplication::exit();
  });
  QObject::connect(&controller, &CDocumentController::WorkerFinished, [&] {
    if (!controller.IsWorkerRunning() && !controller.IsBusy()) QCoreApplication::exit();
  });
  QCoreApplication::exec();
  const bool valid = controller.StatusLine().Text().rfind("Signature is valid.", 0) == 0;
  if (!valid) std::cerr << "status: " << controller.StatusLine().Text() << "\n";
  if (std::strcmp(mode, "gap") == 0) std::printf("%.4f\n", longest / 1000.0);
  if (std::strcmp(mode, "rss") == 0) std::printf("%.1f\n", (RssAnonKiB() - rssBefore) / 1024.0);
  return valid ? 0 : 1;
}

int Strip(int count) {
  std::vector<std::unique_ptr<CSignatureData>> list;
  for (int i = 0; i < count; ++i) {
    auto r = std::make_unique<CSignatureData>();
    r->m_sName = "Person " + std::to_string(i);
    const uint32_t w[] = {1, 2, 3};
    r->SetFileSig(w, 3);
    r->SetFileInfoSig(w, 3);
    r->m_bFileValid = 1;
    r->m_nApproval = i % 2;
    r->m_tSignatureDate = 1700000000 + 86400 * (i % 50);
    std::vector<uint8_t> picture(6000, static_cast<uint8_t>(i));
    r->SetPicture(picture.data(), picture.size());
    list.push_back(std::move(r));
  }
  QElapsedTimer timer;
  timer.start();
  const auto entries = strip::Entries(list);
  const int extent = strip::Extent(strip::kDefaultViewWidth, static_cast<int>(entries.size()));
  const bool bar = strip::ScrollBarNeeded(static_cast<int>(entries.size()), strip::kDefaultViewWidth, 714);
  std::printf("%.4f\n", timer.nsecsElapsed() / 1e9);
  return entries.size() == static_cast<size_t>(count) && extent > 0 && bar ? 0 : 1;
}

int Resign(const char* container, const char* signature, const char* passwordFile) {
  CSignatureData signer;
  std::string password;
  std::getline(std::ifstream(passwordFile), password);
  if (!records::ReadRecordFile(signature, signer, nullptr)) return 1;
  records::SetPassword(signer, password);
  if (!records::DecryptPrivateKey(signer)) return 1;
  signer.m_tSignatureDate = time(nullptr);
  CSignatureFile file;
  if (!file.LoadFile(container, nullptr)) return 1;
  if (!validation::SignContainer(file, signer, 0, nullptr)) return 1;
  return file.Save(container, nullptr, SSaveOptions()) ? 0 : 1;
}

// Two copies of one signed document: a common part of `common` signatures and `own` more each. The
// entries are one real signature given to different people (the document signatures do not cover
// the name), so that making them costs two private-key operations in all.
int Merge(const char* signature, const char* passwordFile, const char* dir) {
  constexpr int kCommon = 500, kOwn = 500;
  CSignatureData signer;
  std::string password;
  std::getline(std::ifstream(passwordFile), password);
  if (!records::ReadRecordFile(signature, signer, nullptr)) return 1;
  records::SetPassword(signer, password);
  if (!records::DecryptPrivateKey(signer)) return 1;
  signer.m_tSignatureDate = time(nullptr);
  CSignatureFile base;
  base.m_sFileName = "merge.bin";
  base.m_sTitle = "Merge";
  const std::string document = std::string(dir) + "/merge.bin";
  std::ofstream(document, std::ios::binary) << std::string(4096, 'm');
  base.m_sFilePath = document;
  base.m_pFileHash.assign(64, 0);
  {
    CMemoryLog log;
    if (!HashFile(document, log, base.m_pFileHash.data())) return 1;
  }
  base.ComputeFullHash();
  if (!validation::SignContainer(base, signer, 1, nullptr)) return 1;
  const CSignatureData& model = *base.m_SignatureList.front();
  auto make = [&](int from, int to, CSignatureFile& file) {
    for (int i = from; i < to; ++i) {
      auto entry = model.Clone();
      entry->m_sName = "Person " + std::to_string(i);
      file.m_SignatureList.push_back(std::move(entry));
    }
  };
  const std::string a = std::string(dir) + "/merge_a.SF", b = std::string(dir) + "/merge_b.SF";
  for (const auto& [path, first] : {std::pair{a, kCommon}, std::pair{b, kCommon + kOwn}}) {
    CSignatureFile file;
    file.m_sFileName = base.m_sFileName;
    file.m_sTitle = base.m_sTitle;
    file.m_sFilePath = base.m_sFilePath;
    file.m_pFileHash = base.m_pFileHash;
    for (const auto& c : base.m_CertificateList) file.m_CertificateList.push_back(c->Clone());
    file.m_nCertificateID = base.m_nCertificateID;
    file.m_sCertificateName = base.m_sCertificateName;
    file.ComputeFullHash();
    make(0, kCommon, file);
    make(first, first + kOwn, file);
    std::filesystem::remove(path);
    if (!file.Save(path, nullptr, SSaveOptions())) return 1;
  }
  CSettingsStore settings("quillora-bench");
  COneFilePrompter prompter;
  prompter.m_sFile = QString::fromLocal8Bit(b.c_str());
  CDocumentController controller(settings, prompter, nullptr);
  QElapsedTimer timer;
  // Opening ends with the validation; the merge follows, and its end is the next finished work.
  int step = 0;
  bool valid = false;
  QObject::connect(&controller, &CDocumentController::WorkerFinished, [&] {
    if (controller.IsWorkerRunning()) return;
    if (step == 0) {
      step = 1;
      valid = controller.StatusLine().Text().rfind("Signature is valid.", 0) == 0;
      if (!valid) {
        QCoreApplication::exit();
        return;
      }
      timer.start();
      controller.MergeSig();
      return;
    }
    QCoreApplication::exit();
  });
  QTimer::singleShot(0, [&] { controller.Open(QString::fromLocal8Bit(a.c_str()), true); });
  QCoreApplication::exec();
  const double seconds = timer.nsecsElapsed() / 1e9;
  const size_t entries = controller.Container().m_SignatureList.size();
  if (!valid || entries != kCommon + 2 * kOwn) {
    std::cerr << "merge ended with " << entries << " entries\n" << controller.Log().Text() << "\n";
    return 1;
  }
  std::printf("%.4f\n", seconds);
  return 0;
}

int Review(const char* container, const char* passwordFile) {
  CSettingsStore settings("quillora-bench");
  CReviewPrompter prompter;
  std::getline(std::ifstream(passwordFile), prompter.m_sPassword);
  CDocumentController controller(settings, prompter, nullptr);
  // Opening ends with the validation; the review's export is the next finished work.
  int step = 0;
  QObject::connect(&controller, &CDocumentController::WorkerFinished, [&] {
    if (controller.IsWorkerRunning()) return;
    if (step == 0 && controller.StatusLine().Text().rfind("Signature is valid.", 0) == 0) {
      step = 1;
      controller.Review();
      if (!controller.IsWorkerRunning()) QCoreApplication::exit();
      return;
    }
    step = step == 1 ? 2 : -1;
    QCoreApplication::exit();
  });
  QTimer::singleShot(0, [&] { controller.Open(QString::fromLocal8Bit(container), true); });
  QCoreApplication::exec();
  if (step != 2 || controller.StatusLine().Text().rfind("Error could not Export file.", 0) == 0) {
    std::cerr << "review ended at step " << step << "\n" << controller.Log().Text() << "\n";
    return 1;
  }
  return 0;
}

int Notify(int count, const char* sink) {
  mailtest::CSmtpServerSetup setup = mailtest::CSmtpServerSetup::Sink();
  setup.m_sSinkScript = sink;
  mailtest::CTestSmtpServer server;
  const int port = server.Start(setup) ? server.Port() : 0;
  CSignatureFile file;
  file.m_sFileName = "notify.doc";
  file.m_sTitle = "Notify";
  file.m_sProjectID = "B-50";
  file.m_pFileHash.assign(64, 0x11);
  for (int i = 0; i < count; ++i) {
    auto p = std::make_unique<CSignatureData>();
    p->m_sName = "Person " + std::to_string(i);
    p->m_sEmail = "person" + std::to_string(i) + "@example.org";
    p->m_pPublicKey = {static_cast<uint32_t>(i + 1)};
    const uint32_t w[] = {1, 2, 3};
    p->SetFileSig(w, 3);
    p->SetFileInfoSig(w, 3);
    file.m_SignatureList.push_back(std::move(p));
  }
  CSignatureData user;
  user.m_sName = "Bench User";
  user.m_sEmail = "user@example.org";
  user.m_pPublicKey = {0xFFFF};
  CEmailSettings settings;
  settings.m_iRadioSettings = kEmailModeSmtpOnly;
  settings.m_sSMTPAddress = "127.0.0.1:" + std::to_string(port);
  settings.m_sFromEmail = "quillora@example.org";
  notification::SEvents events;
  events.bSignatureAdded = true;
  QElapsedTimer timer;
  timer.start();
  const bool sent = port > 0 && notification::ComposeAndDeliver(settings, file, &user, events,
                                                                "/tmp/notify.SF", nullptr, {});
  const double seconds = timer.nsecsElapsed() / 1e9;
  server.Stop();
  if (!sent) {
    std::cerr << "notification failed\n";
    return 1;
  }
  std::printf("%.4f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  records::PinLocalTimeZone();  // as the programs do at start
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "strip") == 0) return Strip(std::atoi(argv[2]));
  if (argc == 3) return Open(argv[1], argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "resign") == 0) return Resign(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "merge") == 0) return Merge(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "review") == 0) return Review(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "notify") == 0) return Notify(std::atoi(argv[2]), argv[3]);
  std::cerr << "usage: quillora_document_bench open|gap|rss FILE.SF | strip N\n";
  return 2;
}
