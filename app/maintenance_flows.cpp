/*
 * Leads the person through requesting, certifying, re-certifying and saving signatures, using the
 * prompter for dialogs and the controller for long work. CertifySignature gathers the record and
 * entropy and starts key generation; the controller comes back through ContinueAfterKeyGeneration,
 * which runs stage 2 with a company certificate or finishes a demonstration signature without one.
 * After a successful stage 2 the controller calls ClosingDialogue, which offers the files to save.
 * ReCertify joins at stage 2 with a record read from a file. The record under certification and
 * the company certificate belong to the controller and are only borrowed here between steps.
 */
#include "app/maintenance_flows.h"

#include <QFile>

#include "app/request_screens.h"
#include "crypto/secure_buffer.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "records/validation.h"
#include "settings/prompter.h"
#include "settings/text_1252.h"

// Asked by CertifySignature when no company certificate is loaded. Yes leads to a signature with
// certificate ID 0, finished without stage 2; no ends the command.
const char* const CMaintenanceFlows::kDemoQuestion =
    "You do not have a valid company certificate. Please load a valid certificate. Go to 'apply for a "
    "certificate' in the software to obtain a valid certificate..\r\n"
    "You can however use the 'Demo Company' Certificate (can be used by everyone) to try out the "
    "software.\r\n\r\n"
    "Do you want to use the  'Demo Company' Certificate ?";

const char* const CMaintenanceFlows::kCertifiedMessage =
    "The signature is sucessfully certified.\r\n"
    "The private signature file (*.SIG) is protected by encryption (AES 256bit)\r\n"
    "and (key stretched and salted SHA512) hash of a private password.\r\n"
    "However it is recommended that the file is saved in a safe place, (USB device) by the signature "
    "holder.\r\n"
    "It is not recommended that the signature issuer responsible saves copies of this file.\r\n"
    "(you will be asked to save the public signature information in a moment).";

const char* const CMaintenanceFlows::kExecutableQuestion =
    "Do you want to create a custom exe file where the private signature file (*.SIG) is "
    "embedded?\r\n\r\n\r\n"
    "It is recommended that this executable file is saved in a safe place, (USB device) by the signature "
    "holder.\r\n"
    "It is not recommended that the signature issuer responsible saves copies of this file.\r\n";

// Takes the place of kExecutableQuestion for signatures with certificate ID 0, whose path skips
// certification.
const char* const CMaintenanceFlows::kDemoExecutableQuestion =
    "Do you want to create a custom exe file where the private signature file (*.SIG) is "
    "embedded?\r\n\r\n\r\n"
    "Notice this signature is not valid and is used for demo test only.. \r\n";

const char* const CMaintenanceFlows::kPublicQuestion =
    "The public signature can be used to keep record of issued signatures by you, or your company.\r\n"
    "It can also be used by collegues to notify the signature holder about a file that needs to be "
    "digitally signed and reviewed.\r\n"
    "It is recommended that the signature issuer responsible saves copies of this file, to keep track of "
    "the number of signatures that has been issued.\r\n"
    "(Notice: The Public signature file is safe to share.)\r\n\r\n"
    "Do you want to save the public signature information?";

const char* const CMaintenanceFlows::kReviewCaption = "Review uncertified signature for certification.";
const char* const CMaintenanceFlows::kReviewBanner =
    "You can review & modify the uncertified signature here.\r\nPress ok to continue.";

CMaintenanceFlows::CMaintenanceFlows(CMainController& main, Clock clock)
    : m_main(main), m_clock(std::move(clock)) {}

// The record lives only for this call and is wiped on return. Saving is left to the screen through
// bSaveOnOk, and the controller's records stay untouched.
bool CMaintenanceFlows::CreateUncertifiedSignature() {
  RecordPtr record(new CSignatureData);
  SSignatureRequestSettings settings;
  settings.bSaveOnOk = true;
  return m_main.Prompter().ShowSignatureRequest(settings, *record);
}

void CMaintenanceFlows::ApplyForCertificate() {
  RecordPtr record(new CSignatureData);
  record->m_bIsCertificate = 1;
  m_main.Prompter().ShowCertificateRequest(*record);
}

// True means that the certificate is valid, in date and has its private key ready for signing. The
// parameter stage2 changes only the wording of the expiry message.
bool CMaintenanceFlows::UnlockCompanyCertificate(bool stage2) {
  IPrompter& prompter = m_main.Prompter();
  CSignatureData* certificate = m_main.CompanyCertificate();
  if (!certificate) return false;
  if (!validation::Validate(*certificate, nullptr, &m_main.Log())) {
    prompter.Message("The certificate is not valid. Load a valid certificate. ");
    return false;
  }
  // Tested before the shortcut for loaded keys, so a certificate that expires while the program
  // runs is refused even when already unlocked. The exact second of m_tValidTo still counts as
  // valid.
  if (Now() > certificate->m_tValidTo) {
    prompter.Message(stage2 ? "The certificate Date has expired. Load a valid certificate"
                            : "The certificate date has expired. Load a valid certificate");
    return false;
  }
  if (certificate->m_bPrivateKeysLoaded) return true;
  // A password hash still held in the record is used without asking again.
  if (certificate->m_pPasswordHASH.empty()) {
    SPasswordDialogRequest request;
    request.mode = EPasswordDialogMode::EnterPassword;
    request.sText = QString("Certificate name '%1',Certificate Responsible '%2'")
                        .arg(text1252::ToQString(certificate->m_sCertificateName),
                             text1252::ToQString(certificate->m_sResponsible));
    SPasswordDialogResult result;
    if (prompter.PasswordDialog(request, result)) {
      certificate->m_bSavePasswordHash = 0;
      records::SetPassword(*certificate, result.sPassword);
    }
    // Runs after a cancelled dialog too, so no typed password stays in this buffer.
    SecureWipe(result.sPassword.data(), result.sPassword.size());
  }
  if (!records::DecryptPrivateKey(*certificate)) {
    prompter.Message("Incorrect Password.");
    // Without this the wrong hash would stay, the next attempt would skip the dialog, and
    // decryption would fail again with no chance to type another password.
    certificate->ClearPasswordHash();
    return false;
  }
  return true;
}

// Returns while key generation is still running; the rest follows from the controller's callbacks.
// Each cancelled dialog ends the command.
void CMaintenanceFlows::CertifySignature() {
  IPrompter& prompter = m_main.Prompter();
  // Wipes the record of an earlier run, so leaving before the new one is handed over leaves none
  // under certification.
  m_main.SetCertifyingRecord(nullptr);
  if (!m_main.CompanyCertificate()) {
    // The certificate is unlocked before the review and the long key generation, so a wrong
    // password shows at once and not after the wait.
    if (!prompter.Question(kDemoQuestion)) return;
  } else if (!UnlockCompanyCertificate(false)) {
    return;
  }

  RecordPtr record(new CSignatureData);
  SSignatureRequestSettings settings;
  settings.sCaption = kReviewCaption;
  settings.sBannerText = kReviewBanner;
  settings.bLoadAtStart = true;
  settings.bSaveOnOk = false;
  if (!prompter.ShowSignatureRequest(settings, *record)) return;
  // Ownership passes to the controller because the worker needs the record after this method has
  // returned. The local pointer is empty from here on.
  m_main.SetCertifyingRecord(std::move(record));

  if (!m_main.AllocateRandomPool(CMainController::kRandomPoolSize)) {
    prompter.Message("Error could not allocate memory for random pool");
    return;
  }
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::CollectRandomData;
  // The dialog writes straight into the controller's buffer, so the pool must not be allocated
  // anew while the dialog is open.
  request.pPool = m_main.RandomPool().data();
  request.nPoolSize = m_main.RandomPool().size();
  request.bAutoClose = true;
  SPasswordDialogResult result;
  if (!prompter.PasswordDialog(request, result)) return;
  if (m_main.IsWorkerRunning()) {
    prompter.Message("You are already calculating please wait until it is finished");
    return;
  }
  m_main.StartKeyGenerationWorker();
}

// Called with busy mode still on. Stage 2 starts its own work or leaves busy mode on refusal; the
// demonstration finish leaves it first.
void CMaintenanceFlows::ContinueAfterKeyGeneration() {
  if (m_main.CompanyCertificate())
    CertificationStage2();
  else
    FinishDemonstrationSignature();
}

void CMaintenanceFlows::FinishDemonstrationSignature() {
  CSignatureData* record = m_main.CertifyingRecord();
  m_main.LeaveBusyMode();
  if (!record) return;
  // ID 0 marks a demonstration signature; ActivateSignature skips validation for it when the file
  // is loaded below.
  record->m_nCertificateID = 0;
  // The new signature is the active one at once, read back from its file as a start finds it.
  const QString saved = SavePrivateSignature(*record, m_main.KeyFolderForSaving());
  // The folder is remembered only after the saved file has loaded again. Cancelling the save skips
  // this block but still reaches the question about the program copy.
  if (!saved.isEmpty() && m_main.LoadPrivateSignature(saved)) {
    m_main.RememberSignatureFolder(saved);
    m_main.RefreshStatusText();
  }
  if (m_main.Prompter().Question(kDemoExecutableQuestion) && !m_main.MakeSignatureExecutable(record))
    m_main.Prompter().Message("Error please check the log tab for more info!");
}

// Reached from key generation and from ReCertify. The certificate is checked again because it may
// have expired during key generation; with its keys still loaded, no password is asked.
void CMaintenanceFlows::CertificationStage2() {
  if (m_main.CompanyCertificate() && !UnlockCompanyCertificate(true)) {
    // ReCertify arrives outside busy mode, key generation inside it, so leaving depends on the
    // current state.
    if (m_main.IsBusy()) m_main.LeaveBusyMode();
    return;
  }
  // The work holds the controller, not this object; the controller's destructor waits for running
  // work, so the pointer stays good.
  CMainController* main = &m_main;
  m_main.StartWorker<bool>(
      [main] {
        CSignatureData* record = main->CertifyingRecord();
        CSignatureData* certificate = main->CompanyCertificate();
        // A missing record becomes an ordinary failure, which FinishCertification reports.
        if (!record || !certificate) return false;
        return signing::Certify(*record, *certificate, certificate->m_tValidTo, &main->Log());
      },
      [main](bool certified) { main->FinishCertification(certified); });
}

void CMaintenanceFlows::ClosingDialogue() {
  IPrompter& prompter = m_main.Prompter();
  // The work has ended before it is said: no busy wheel turns behind the message.
  m_main.LeaveBusyMode();
  prompter.Message(kCertifiedMessage);
  CSignatureData* record = m_main.CertifyingRecord();
  if (!record) return;
  // The result is not used: cancelling this save still leads to the two offers below.
  SavePrivateSignature(*record);
  if (prompter.Question(kExecutableQuestion) && !m_main.MakeSignatureExecutable(record))
    prompter.Message("Error please check the log tab for more info!");
  if (prompter.Question(kPublicQuestion)) SavePublicSignatureInformation(*record);
}

// No key generation takes place: the record enters stage 2 with the keys it was read with.
void CMaintenanceFlows::ReCertify() {
  IPrompter& prompter = m_main.Prompter();
  if (!m_main.CompanyCertificate()) {
    prompter.Message("You do not have a loaded certificate and can not certify signatures.");
    return;
  }
  const QString path = prompter.OpenFile("Open private signature", "Private Signature (*.SIG)|*.SIG",
                                         m_main.SignatureFolder());
  if (!path.isEmpty()) {
    m_main.RememberSignatureFolder(path);
    RecordPtr record = m_main.ReadRecordFile(path, false);
    if (record) m_main.SetCertifyingRecord(std::move(record));
  }
  if (m_main.CertifyingRecord()) CertificationStage2();
}

// Shows the failure itself, so callers only pass the result on. The writer fills refusal when it
// has a reason to show; otherwise the general text appears.
bool CMaintenanceFlows::WriteRecord(const QString& path, CSignatureData& record) {
  const std::string local = QFile::encodeName(path).toStdString();
  std::string refusal;
  if (records::WriteRecordFile(local, record, &m_main.Log(), &refusal)) return true;
  m_main.Prompter().Message(refusal.empty() ? QString("error during save")
                                            : QFile::decodeName(refusal.c_str()));
  return false;
}

// Returns the path only when the file was written; cancelling and failing both give an empty
// string. The two flags are set on the caller's record and stay set afterwards.
QString CMaintenanceFlows::SavePrivateSignature(CSignatureData& record, const QString& folder) {
  const QString path =
      m_main.Prompter().SaveFile("Save private signature", "Private Signature file (*.SIG)|*.SIG", folder,
                                 request_texts::DefaultFileName("Private_%s_%s.SIG", record.m_sName, Now()));
  if (path.isEmpty()) return QString();
  record.m_bSavePasswordHash = 0;
  record.m_bSavePrivateKey = 1;
  return WriteRecord(path, record) ? path : QString();  // a failure is shown there
}

void CMaintenanceFlows::SavePublicSignatureInformation(CSignatureData& record) {
  IPrompter& prompter = m_main.Prompter();
  const QString path = prompter.SaveFile(
      "Save public signature information", "Public Signature Info (*.PSI)|*.PSI", m_main.PublicKeyFolder(),
      request_texts::DefaultFileName("Public_%s_%s.PSI", record.m_sName, Now()));
  if (path.isEmpty()) return;
  // Remembered before writing, so the chosen folder is kept even if the save fails.
  m_main.RememberPublicKeyFolder(path);
  // Works on a clone because the original still needs its private key. Moving it into a RecordPtr
  // has the copy wiped at the end like other records.
  RecordPtr copy(record.Clone().release());
  if (!copy) {
    prompter.Message("Error could not allocate memory for pSigCpy");
    return;
  }
  // The private key, the password hash and the key buffer are removed from the copy itself, and
  // both save flags are cleared as well. A new secret field in the record needs the same treatment
  // here, since this file is meant to be shared.
  copy->ClearPrivateKey();
  copy->ClearPasswordHash();
  copy->m_pPrivateKeyBuff.clear();
  copy->m_bSavePrivateKey = 0;
  copy->m_bSavePasswordHash = 0;
  WriteRecord(path, *copy);  // a failure is shown there
}
