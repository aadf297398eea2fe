// The document window's logic: one signed-file container described, hashed, validated, signed,
// saved and closed. The window (IDocumentView) shows it; every message, question, chooser and
// password dialog goes through the prompter; long work runs on one worker thread whose completion
// code is dispatched on this object's thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings/main_log.h"
#include "document/document_view.h"
#include "document/signature_strip.h"

class CSettingsStore;
class CSignatureData;
class CSignatureFile;
class IPrompter;

class CDocumentController : public QObject {
  Q_OBJECT
 public:
  // Worker-completion codes.
  enum ECompletion : int {
    kHashFailed = 0,  // hashing cancelled or failed
    kHashed = 1,      // document hashed
    kNotValid = 2,    // container not valid
    kValid = 3,       // container valid
    kSignFailed = 4,
    kSigned = 5,
    kCompareHashed = 6,  // outside file hashed (external compare)
    kMerged = 7,
    kMergedNothing = 8,
    kMergeFailed = 9,
    kSaved = 10,
    kSaveFailed = 11,
    kExported = 12,  // review copy exported
    kExportFailed = 13,
    kNotified = 14,
    kNotifyFailed = 15,
  };

  // Section "PATH" keys of the three choosers.
  static constexpr const char* kAddFileKey = "sAddFilePath";
  static constexpr const char* kSaveLoadKey = "sSaveLoadPath";
  static constexpr const char* kSaveSigKey = "sSaveSigPath";

  // activeSignature: the main window's active private signature (may be null), borrowed for the
  // window's life; a key unlocked here stays unlocked in it. clock: "now" (tests fix it).
  CDocumentController(CSettingsStore& settings, IPrompter& prompter, CSignatureData* activeSignature,
                      std::function<time_t()> clock = {}, QObject* parent = nullptr);
  ~CDocumentController() override;  // stops a hash, waits for any other worker

  // The window that shows this logic (none: nothing is shown).
  void SetView(IDocumentView* view);
  IPrompter& Prompter() { return m_prompter; }
  CMainLog& Log() { return m_log; }                // the log view's text
  CMainLog& StatusLine() { return m_statusLine; }  // the status line's text
  CSignatureFile& Container() { return *m_pSignatureFile; }

  // Opening, after the view is set: open mode loads pathOrEmpty (a chooser when empty); otherwise
  // a new signature for the document at pathOrEmpty (a chooser when empty).
  void Open(const QString& pathOrEmpty, bool openMode);

  // ---- commands ----
  void SelectFile();
  void Load();
  void SaveAs();
  void ToggleLog();  // "More info" / "Return"
  // "Close" and the window's close command. True when the window may close now; false while a
  // worker runs (hashing is stopped; other work is waited for), after which CloseAllowed follows.
  bool RequestClose();
  void Sign(bool approved);
  // The status button of a small view: the entry's full report in the comments screen.
  void ShowDetails(int index);
  void Print();
  // A file dropped on the window: a *.SF opens like Load, any other file like Select file.
  void DropFile(const QString& path);
  // Review, compare, merge, signers and comments.
  void Review();
  void ExternalCompare();
  void MergeSig();
  void AddSigner();
  void RemoveUnsigned();
  void AddComments();
  void ShowComments();
  void EmbedToggled();
  void EncryptToggled();

  // ---- window operations ----
  void SyncToContainer();
  void SyncFromContainer();
  void BusyOn();
  void BusyOff();
  bool IsBusy() const { return m_bBusy; }
  bool IsWorkerRunning() const;
  void StartHashing();
  void StartValidation();
  void OpenContainer(const QString& path);
  void SetDocument(const QString& path, const QString& titleDefault, const QString& fileName);
  bool SaveInPlace(const QString& path);
  void SaveToNewFile(const QString& path);
  void NotifyAfterSave();
  void AskToSave();
  // The Save as suggestion: "<m_sFileName>_<yymmdd>.SF".
  QString SuggestedSaveName() const;

  // Completion dispatch (on this object's thread) and posting (from any thread).
  void OnWorkerCompletion(int code);
  void PostCompletion(int code);

  // Hash text of a digest: "SHA512: " + upper-case base-16 (last byte first, no leading zeros),
  // with CR LF inserted at half of the whole text's length.
  static QString HashText(const std::vector<uint8_t>& digest);
  // Where review copies go: the system's temporary folder (without a trailing '/'), else the
  // program's own folder.
  static QString TemporaryFolder();
  // The two certificate lines and the logo of a container.
  static void CertificateLines(CSignatureFile& file, QString& line1, QString& line2, QByteArray& logo);

  // ---- state ----
  std::unique_ptr<CSignatureFile> m_pSignatureFile;   // the container
  CSignatureData* m_pCurrentSignatureData = nullptr;  // borrowed active private signature
  bool m_bOpenMode = false;
  bool m_bNewSignatureMode = false;
  QString m_sStartPath;
  QString m_sSignatureFilePath;  // container path
  uint64_t m_nFileLength = 0;    // length of the document stream being hashed
  int m_hDocumentStream = -1;    // open document stream (handed to the hashing worker)
  std::vector<uint8_t> m_pHASH;  // computed digest (empty: none)
  bool m_bCompareMode = false;
  bool m_bApproved = true;  // verdict
  QString m_sReviewTarget;
  bool m_bReviewTargetChosen = false;
  QString m_sReviewTargetCreated;  // the empty review copy made in the temporary folder, if any
  std::unique_ptr<CSignatureFile> m_pMergeFile;
  bool m_bMergeRefused = false;  // the merged result could not have been read back
  bool m_bModified = false;
  bool m_bClosing = false;
  bool m_bCommentAdded = false;
  bool m_bSignatureAdded = false;
  bool m_bSignerRequested = false;
  bool m_bLogShown = false;
  SDocumentForm m_form;               // the form as last read from or put into the window
  bool m_bDocumentChosen = false;     // the document was chosen in this window (not named by a file)
  int m_nSmtpReplyTimeoutMs = 30000;  // how long the notification waits for each SMTP reply

 signals:
  // After each dispatched completion code (tests wait on it).
  void WorkerFinished(int code);
  // A close that waited for the worker may go on now.
  void CloseAllowed();

 private:
  // Runs work on the worker thread; it returns the completion code. False after a message when no
  // thread could be started.
  bool StartWorker(std::function<int()> work);
  void JoinWorker();
  void CloseDocumentStream();
  // While work runs (busy, or a worker not yet joined): a message, and true, so that no other file
  // is opened over the container it uses.
  bool RefuseWhileWorking();
  void HashCheck();
  // The document does not match the signed hash: message, log line and status line.
  void ReportDocumentMismatch();
  // The verdict on the open signed file, its signatures found valid, in the words of the shared
  // verdict: appended to the log and put into the status line.
  void ShowVerdict();
  void CommonTail();
  void Lock(bool isSigned);
  void ShowFormFromContainer();
  void OnSigned();
  void OnSignFailed();
  void FinishClose();
  void OnCompareHashed();
  void OnMergeFinished(int code);
  void OnExportFinished(int code);
  void SetStatus(const QString& text);
  static std::string ToBytes(const QString& text);
  void ReadForm();
  void PutForm();
  // Every save of the window goes through here.
  bool SaveContainer(const QString& path, const QString& embeddedSource);
  // Hashes the open stream fd (closed by the worker) into the computed digest; code 1 or 6, 0 on
  // failure. False, with fd closed, when no worker could start.
  bool StartHashWorker(int fd, uint64_t length, bool compare);
  void ReviewEmbedded();
  // Opens the review copy with the system's program for it, then offers to delete a temporary copy.
  void OpenReviewCopy(const QString& path, bool chosen);
  // Hands the file to the system's program for its type (a file:// link through the prompter).
  bool OpenWithSystem(const QString& path);
  int RunMerge();  // the merge worker
  // The prompter's OpenUrl, on this object's thread (a worker's call blocks until it is done).
  bool OpenUrlOnWindowThread(const std::string& url);
  bool WriteContainer(const QString& path);
  // After a refused save: says why it could not be made (a file another program changed is never
  // replaced, so that its changes are not lost).
  void ExplainRefusedSave(const QString& path);
  // Whether a chosen file opens for reading; otherwise "File Not found" (when it does not exist) and
  // the system's description of the error.
  bool CanOpenForReading(const QString& path);
  QString RememberedFolder(const char* key) const;
  void RememberFolder(const char* key, const QString& chosenPath);
  QString Now(const char* format) const;
  bool IsSigned() const;

  CSettingsStore& m_settings;
  IPrompter& m_prompter;
  IDocumentView* m_pView = nullptr;
  std::function<time_t()> m_clock;
  CMainLog m_log;
  CMainLog m_statusLine;

  mutable std::mutex m_workerLock;  // guards m_worker
  std::thread m_worker;
  bool m_bBusy = false;
  bool m_bClosePending = false;
  bool m_bHashing = false;            // the running worker is the (cancellable) hash
  bool m_bValidateAfterSave = false;  // the save after signing runs on the worker; validation follows it
  bool m_bNotifyInline = false;       // notify on this thread (a save that something else follows)
  QString m_sPreviousSignatureFilePath;
  // What is known of the document of the open signed file, as the shared verdict counts it: 1
  // checked and matching, 0 a copy does not match, -1 not checked (its embedded copy is encrypted
  // and has not been decrypted here yet). The status says so, as verify and the report do.
  int m_nDocumentMatches = -1;
  bool m_bVerdictShown = false;  // the status line holds the verdict on valid signatures
};
