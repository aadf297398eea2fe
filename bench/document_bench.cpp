// The document window's logic without a display, for bench/compare:
//   quillora_document_bench open FILE.SF    opens, hashes and validates; exit 0 when valid
//   quillora_document_bench gap FILE.SF     the same; prints the longest pause of the event loop
//                                           (between ticks of a 10 ms timer) in seconds
//   quillora_document_bench rss FILE.SF     the same; prints the growth of RssAnon in MiB
//   quillora_document_bench strip N         prints the seconds of a strip refresh with N entries
//   quillora_document_bench resign FILE.SF SIG PWFILE
//                                           one more signature, saved in place (the body changes,
//                                           the embedded document is carried over)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "settings/prompter.h"
#include "settings/settings_store.h"
#include "document/document_controller.h"
#include "document/signature_strip.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"

namespace {

// Nobody answers: every message goes to stderr, every question is No, every chooser cancelled.
class CSilentPrompter : public IPrompter {
 public:
  void Message(const QString& text) override { std::cerr << "message: " << text.toStdString() << "\n"; }
  bool Question(const QString& text) override {
    std::cerr << "question: " << text.toStdString() << "\n";
    return false;
  }
  QString OpenFile(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFile(const QString&, const QString&, const QString&, const QString&) override { return {}; }
  bool PasswordDialog(const SPasswordDialogRequest&, SPasswordDialogResult&) override { return false; }
  bool ShowSignatureRequest(SSignatureRequestSettings&, CSignatureData&) override { return false; }
  bool ShowCertificateRequest(CSignatureData&) override { return false; }
  bool ShowComments(SCommentsRequest&) override { return false; }
  bool OpenUrl(const QString&) override { return false; }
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
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.restart());
  });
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
  const int extent = strip::Extent(9000, strip::kDefaultViewWidth, static_cast<int>(entries.size()));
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "strip") == 0) return Strip(std::atoi(argv[2]));
  if (argc == 3) return Open(argv[1], argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "resign") == 0) return Resign(argv[2], argv[3], argv[4]);
  std::cerr << "usage: quillora_document_bench open|gap|rss FILE.SF | strip N\n";
  return 2;
}
