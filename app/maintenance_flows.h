// The certificate and signature maintenance flows of the main window: applying for a company
// certificate, creating a signature request, certifying a request (with a company certificate or as
// a demonstration signature), re-certifying a private signature, and saving private and public
// signature files. They run on the main window's thread, talk to the person through the main
// controller's prompter, and hand key generation and certification to its worker; the worker's
// completion codes come back through ContinueAfterKeyGeneration and ClosingDialogue.
#pragma once

#include <QString>
#include <ctime>
#include <functional>

#include "app/main_controller.h"

class CSignatureData;

class CMaintenanceFlows : public IMaintenanceFlows {
 public:
  using Clock = std::function<time_t()>;

  explicit CMaintenanceFlows(CMainController& main, Clock clock = {});

  bool CreateUncertifiedSignature() override;
  void ApplyForCertificate() override;
  void CertifySignature() override;
  void ReCertify() override;
  void SavePublicSignatureInformation(CSignatureData& record) override;
  void ContinueAfterKeyGeneration() override;
  void ClosingDialogue() override;

  // Checks the active company certificate (valid, not expired) and unlocks its private key with its
  // password. stage2 picks the wording of the expiry message used after key generation.
  bool UnlockCompanyCertificate(bool stage2);
  // Certifies the record under certification with the active company certificate on the worker.
  void CertificationStage2();
  // The end of the key generation without a company certificate: the demonstration signature is
  // saved and becomes the active one.
  void FinishDemonstrationSignature();
  // Saves the record as a private signature file (*.SIG), without its stretched password hash.
  // The save chooser opens in folder (empty: the chooser's own choice); the path written, or "".
  QString SavePrivateSignature(CSignatureData& record, const QString& folder = QString());

  // Texts of the flows that tests and callers share.
  static const char* const kDemoQuestion;
  static const char* const kCertifiedMessage;
  static const char* const kExecutableQuestion;
  static const char* const kDemoExecutableQuestion;
  static const char* const kPublicQuestion;
  static const char* const kReviewCaption;
  static const char* const kReviewBanner;

 private:
  time_t Now() const { return m_clock ? m_clock() : time(nullptr); }
  // Writes the record all at once; false after a log line and a message (for a link another user
  // planted, the refusal that names it).
  bool WriteRecord(const QString& path, CSignatureData& record);

  CMainController& m_main;
  Clock m_clock;
};
