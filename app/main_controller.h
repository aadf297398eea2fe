// The main window's logic: start-up, settings, the local key folder, the active records, the status
// text, the long work on the task runner, busy mode, the demonstration walkthrough and the
// commands of the large buttons. The window (IMainView) shows it; flows talk to the person through
// the prompter.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "settings/main_log.h"
#include "settings/task_runner.h"

class CSignatureData;
class CSettingsStore;
class IMainView;
class IPrompter;

// A record the main window owns: cleared (sensitive fields wiped) and destroyed together.
struct CRecordDeleter {
  void operator()(CSignatureData* record) const;
};
using RecordPtr = std::unique_ptr<CSignatureData, CRecordDeleter>;

// The certificate and signature maintenance flows, as the main window's buttons and the ends of its
// long work reach them.
class IMaintenanceFlows {
 public:
  virtual ~IMaintenanceFlows() = default;
  // The signature request screen with save on OK; true when it closed with OK.
  virtual bool CreateUncertifiedSignature() = 0;
  virtual void ApplyForCertificate() = 0;
  virtual void CertifySignature() = 0;
  virtual void ReCertify() = 0;
  // Save public signature information (*.PSI) of a record.
  virtual void SavePublicSignatureInformation(CSignatureData& record) = 0;
  // After a key generation that succeeded: certification stage 2 with an active company
  // certificate, otherwise the demonstration signature's finish.
  virtual void ContinueAfterKeyGeneration() = 0;
  // After a certification that succeeded: the closing dialogue of certification.
  virtual void ClosingDialogue() = 0;
};

class CMainController : public QObject {
  Q_OBJECT
 public:
  // Key size of a new signature, in 32-bit words (2048 bits), and the entropy pool's size.
  static constexpr unsigned kNewSignatureWords = 64;
  static constexpr size_t kRandomPoolSize = 4992;
  static constexpr int kSupportedValue = 123;

  CMainController(CSettingsStore& settings, IPrompter& prompter, QObject* parent = nullptr);
  ~CMainController() override;  // waits for running work; saves the folder settings

  void SetView(IMainView* view) { m_pView = view; }
  void SetFlows(IMaintenanceFlows* flows) { m_pFlows = flows; }
  IMaintenanceFlows* Flows() const { return m_pFlows; }
  IPrompter& Prompter() { return m_prompter; }
  CSettingsStore& Settings() { return m_settings; }
  CMainLog& Log() { return m_log; }

  // The running program's file (/proc/self/exe unless a test names another) and its folder.
  void SetProgramFile(const QString& path) { m_sProgramFile = path; }
  QString ProgramFile() const;
  QString ProgramFolder() const;
  // The first file of the program folder's listing that matches pattern (case ignored), or "".
  QString FindInProgramFolder(const QString& pattern) const;
  // The person's own key folder, $XDG_DATA_HOME/Quillora: where the key files go when the program's
  // folder is not writable (an installed program), searched at start-up after the program's folder.
  static QString UserKeyFolder();
  // Where a new private signature of this person is offered to be saved: the program's folder when
  // it can be written, otherwise the key folder above (made, private, on the way).
  QString KeyFolderForSaving() const;

  // Start-up while the window initialises: settings, the program's own signature, the local key
  // folder, the *.SF type; then (from the event loop) the continuation with the command-line file
  // and the demonstration offer.
  void Initialise(const QString& commandLineArgument);
  void StartupContinuation();

  void LoadSettings();
  void SaveSettings();
  // Folder settings of section "PATH": remembered from a chosen file's full path (stored empty when
  // that folder does not exist); read back empty when the folder no longer exists.
  void RememberSignatureFolder(const QString& filePath);
  void RememberPublicKeyFolder(const QString& filePath);
  void RememberCertificateFolder(const QString& filePath);
  QString SignatureFolder() const;
  QString PublicKeyFolder() const;
  QString CertificateFolder() const;
  QString SignaturePattern() const;    // "<folder>/*.SIG" or "*.SIG"
  QString CertificatePattern() const;  // "<folder>/*.QVT" or "*.QVT"
  static QString FolderOf(const QString& filePath);

  // The record loaders of the two open commands and the local key folder. They report in the log
  // and show their messages; a failed load keeps the previous active record.
  bool LoadPrivateSignature(const QString& path);
  bool LoadCompanyCertificate(const QString& path);
  // Reads a record file (certificate layout when certificate is set) with the loaders' messages
  // for a missing or unreadable file and a failed read; no validation.
  RecordPtr ReadRecordFile(const QString& path, bool certificate);

  QString StatusText() const;
  void RefreshStatusText();
  // A file from the command line or dropped on the window.
  void OpenGivenFile(const QString& path);

  // Commands of the large buttons.
  void SignNewFile();
  void OpenFileSignature();
  void CreateUncertifiedSignature();
  void OpenPrivateSignature();
  void SavePublicSignature();
  void ApplyForCertificate();
  void OpenPrivateCertificate();
  void CertifySignature();
  void ReCertify();
  void AutoEmailSettings();
  void Support();
  void DemonstrationWalkthrough();

  // Outreach: whether closing shows the support screen first, and the user's answer.
  bool HasSupported() const { return m_iSupported == kSupportedValue; }
  void SetSupported();

  // Long work, one piece at a time on the task runner, in busy mode: work() runs on a worker thread
  // and done(result) then on this object's thread; done ends busy mode or starts the next work.
  // False (after the message) when work still runs or no thread could be started.
  template <class Result, class Work, class Done>
  bool StartWorker(Work work, Done done) {
    if (m_runner.IsRunning()) {
      ShowAlreadyCalculating();
      return false;
    }
    EnterBusyMode();
    const ETaskStart start = m_runner.Run<Result>(ETaskKind::kWaited, std::move(work),
                                                  [this, done = std::move(done)](Result result) mutable {
                                                    done(std::move(result));
                                                    AfterWork();
                                                  });
    return Started(start);
  }
  // Key generation for a new signature: a 2048-bit key into the record under certification from
  // the entropy pool; FinishKeyGeneration follows.
  bool StartKeyGenerationWorker();
  // The ends of key generation and of certification (CertificationStage2 of the flows): a failure
  // ends busy mode with its message; a success goes on to the flows (ContinueAfterKeyGeneration,
  // ClosingDialogue), or only ends busy mode without them.
  void FinishKeyGeneration(bool succeeded);
  void FinishCertification(bool succeeded);
  bool IsWorkerRunning() const { return m_runner.IsRunning(); }
  void EnterBusyMode();
  void LeaveBusyMode();
  bool IsBusy() const { return m_bBusy; }

  // Replaces the entropy pool by a zeroed buffer of the given size.
  bool AllocateRandomPool(size_t size);

  // The program's own copy with a private signature built in, written by the closing steps of
  // certification. False after a log line; the caller shows the message.
  bool MakeSignatureExecutable(CSignatureData* record);
  // Reads the signature the running program carries, if any; it becomes the active private
  // signature.
  bool LoadInternalFile();

  // The records it owns, lent out (the window's thread touches them and the pool only while no
  // worker runs): the active private signature, the active company certificate and the record
  // under certification; each null when there is none.
  CSignatureData* ActiveSignature() const { return m_pCurrentSignatureData.get(); }
  CSignatureData* CompanyCertificate() const { return m_pCurrentCertificateData.get(); }
  CSignatureData* CertifyingRecord() const { return m_pCertifyingData.get(); }
  // The record under certification becomes record (null: none); the one before is wiped.
  void SetCertifyingRecord(RecordPtr record) { m_pCertifyingData = std::move(record); }
  // The active company certificate becomes record as it is, without the checks of loading.
  void SetCompanyCertificate(RecordPtr record) { m_pCurrentCertificateData = std::move(record); }
  // The entropy pool that AllocateRandomPool made, for the dialog that fills it.
  std::span<uint8_t> RandomPool() { return m_pRandomPool; }
  // Whether the running program carries its own private signature.
  bool SelfContained() const { return m_bSelfContained; }
  QString LastCertificatePath() const { return m_sLastCertificatePath; }

 signals:
  // Shown after the window is visible once start-up is over (for tests and the walkthrough).
  void StartupFinished();
  // After the continuation of each piece of long work has run.
  void WorkerFinished();
  // The window may close now (a close waited for the worker).
  void CloseAllowed();

 public:
  // A close asked for while a worker runs waits for the work's end.
  bool RequestClose();

 private:
  RecordPtr m_pCurrentSignatureData;
  RecordPtr m_pCurrentCertificateData;
  RecordPtr m_pCertifyingData;  // the record under certification
  std::vector<uint8_t> m_pRandomPool;
  bool m_bSelfContained = false;
  QString m_sLastSignaturePath;
  QString m_sLastPublicKeyPath;
  QString m_sLastCertificatePath;
  int m_iSupported = 0;

  // The first file matching pattern in the program's folder, else in the person's key folder; each
  // search is logged ("Searching in local folder '<folder>" + what).
  QString FindKeyFile(const QString& pattern, const char* what);
  static QString FindInFolder(const QString& folder, const QString& pattern);
  // The walkthrough's word on where the private signature goes, when not next to the program.
  QString OwnKeyFolderNote() const;
  void ReplaceRecord(RecordPtr& slot, RecordPtr record);
  void ShowFileError(const QString& path, const QString& error);
  // Makes record the active private signature and validates it when it is certified; the two texts
  // are what a valid and an invalid signature show.
  void ActivateSignature(RecordPtr record, const char* validLine, const char* invalidMessage);
  void ShowAlreadyCalculating();
  bool Started(ETaskStart start);
  void AfterWork();
  void FinishPendingClose();

  CSettingsStore& m_settings;
  IPrompter& m_prompter;
  IMainView* m_pView = nullptr;
  IMaintenanceFlows* m_pFlows = nullptr;
  CMainLog m_log;
  QString m_sProgramFile;
  QString m_sCommandLineArgument;

  CTaskRunner m_runner{m_log};  // the destructor waits for it before the records and the pool go
  bool m_bBusy = false;
  bool m_bClosePending = false;
};
