// The document window's logic: the window (IDocumentView), the person (the prompter) and the open
// signed file (records::CContainerSession) brought together. The session holds the file and its
// rules; this class turns the window's commands into session steps, shows their results and says
// what happened in the program's words. Long steps run on the task runner, one at a time, and their
// results come back to this object's thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/document_view.h"
#include "document/signature_strip.h"
#include "records/container_session.h"
#include "records/local_files.h"
#include "settings/main_log.h"
#include "settings/task_runner.h"

class CSettingsStore;
class CSignatureData;
class CSignatureFile;
class IPrompter;

class CDocumentController : public QObject {
  Q_OBJECT
 public:
  // Section "PATH" keys of the three choosers.
  static constexpr const char* kAddFileKey = "sAddFilePath";
  static constexpr const char* kSaveLoadKey = "sSaveLoadPath";
  static constexpr const char* kSaveSigKey = "sSaveSigPath";

  // activeSignature: the main window's active private signature (may be null), borrowed for the
  // window's life; a key unlocked here stays unlocked in it. clock: "now" (tests fix it).
  CDocumentController(CSettingsStore& settings, IPrompter& prompter, CSignatureData* activeSignature,
                      std::function<time_t()> clock = {}, QObject* parent = nullptr);
  ~CDocumentController() override;  // stops a hash, waits for any other work

  // The window that shows this logic (none: nothing is shown).
  void SetView(IDocumentView* view);
  CMainLog& Log() { return m_log; }                // the log view's text
  CMainLog& StatusLine() { return m_statusLine; }  // the status line's text
  CMainLog& CountsLine() { return m_countsLine; }  // below it: the entries' verdicts counted
  const CSignatureFile& Container() const { return m_session.File(); }
  const records::CContainerSession& Session() const { return m_session; }
  // How long a notification waits for each SMTP reply.
  void SetSmtpReplyTimeout(int milliseconds) { m_nSmtpReplyTimeoutMs = milliseconds; }

  // Opening, after the view is set: open mode loads pathOrEmpty (a chooser when empty); otherwise
  // a new signature for the document at pathOrEmpty (a chooser when empty).
  void Open(const QString& pathOrEmpty, bool openMode);

  // ---- commands ----
  void SelectFile();
  void Load();
  void SaveAs();
  void ToggleLog();  // "More info" / "Return"
  // "Close" and the window's close command. True when the window may close now; false while work
  // runs (hashing is stopped; other work is waited for), after which CloseAllowed follows.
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
  // Saves where the signed file lives (or at path, carrying its embedded copy over); false after a
  // message when it could not.
  bool SaveInPlace(const QString& path);

  // ---- queries ----
  bool IsBusy() const { return m_bBusy; }
  bool IsWorkerRunning() const { return m_runner.IsRunning(); }
  // The Save as suggestion: "<file name>_<yymmdd>.SF".
  QString SuggestedSaveName() const;

  // Hash text of a digest: "SHA512: " + upper-case base-16 (last byte first, no leading zeros),
  // with CR LF inserted at half of the whole text's length.
  static QString HashText(const std::vector<uint8_t>& digest);
  // Where review copies go: the system's temporary folder (without a trailing '/'), else the
  // program's own folder.
  static QString TemporaryFolder();
  // The two certificate lines and the logo of a container.
  static void CertificateLines(const CSignatureFile& file, QString& line1, QString& line2, QByteArray& logo);

 signals:
  // After each piece of long work has ended and its result was shown (tests wait on it).
  void WorkerFinished();
  // A close that waited for the work may go on now.
  void CloseAllowed();

 private:
  // Starts work on the runner; done(result) follows on this thread. False after a message when
  // it could not start.
  template <class Result, class Work, class Done>
  bool StartTask(ETaskKind kind, Work work, Done done);
  void AfterTask();

  // ---- the window's steps ----
  void SetDocument(const QString& path, const QString& titleDefault, const QString& fileName);
  void OpenContainer(const QString& path);
  void SyncToContainer();
  void SyncFromContainer();
  void CommonTail();
  void Lock(bool isSigned);
  void BusyOn();
  void BusyOff();
  void StartHashing();
  void ReportHashSource(const records::SHashPlan& plan, const QString& path);
  void OnHashed(bool ok);
  void HashCheck();
  // The document does not match the signed hash: message, log line and status line.
  void ReportDocumentMismatch();
  // Whether the document may be signed (records' DocumentForSigning); says why not.
  bool DocumentReadyForSigning();
  void StartValidation();
  void OnValidated(bool valid);
  // The verdict on the open signed file, its signatures found valid: log and status line.
  void ShowVerdict();
  void FinishClose();
  // While work runs: a message, and true, so that no other file is opened over the one it uses.
  bool RefuseWhileWorking();

  // ---- review, compare, merge (document_controller_review.cpp) ----
  void ReviewEmbedded();
  bool UnlockEmbedded();
  QString ReviewTarget(bool& chosen, bool& created, records::CNewFileOutStream& out);
  void WritePlainReviewCopy(const QString& target, bool chosen, bool created,
                            records::CNewFileOutStream& out);
  void OnExported(bool ok, const QString& target, bool chosen, bool created);
  void OpenReviewCopy(const QString& path, bool chosen);
  bool OpenWithSystem(const QString& path);
  void OnCompareHashed(bool ok);
  void OnMerged(records::EMergeResult result);

  // ---- saving and signing (document_controller_save.cpp) ----
  bool SaveToNewFile(const QString& path);
  void OnSavedToNewFile(bool saved, const QString& path);
  // After a refused save: says why it could not be made.
  void ExplainRefusedSave(const QString& path);
  void NotifyAfterSave();
  void AfterSaveStep();
  bool OpenUrlOnWindowThread(const std::string& url);
  // text, after the cause the prompter gives for the last failed hand-over to the desktop.
  QString WithOpenFailureCause(const QString& text) const;
  bool AskToSave();
  bool SaveUnderNewName();
  // Whether the open file can be signed at all: a message says why not.
  bool CanBeSigned();
  // Who signs, and whether the key is unlocked, beside the sign buttons.
  void ShowSigner();
  bool ConfirmSigning(CSignatureData& signer);
  bool UnlockSigner(CSignatureData& signer);
  void OnSigned(bool ok);

  // ---- small helpers ----
  // Whether a chosen file opens for reading; otherwise "File Not found" (when it does not exist)
  // and the system's description of the error.
  bool CanOpenForReading(const QString& path);
  QString RememberedFolder(const char* key) const;
  void RememberFolder(const char* key, const QString& chosenPath);
  void SetStatus(const QString& text);
  static std::string ToBytes(const QString& text);
  void ReadForm();
  void PutForm();
  QString ContainerPath() const;

  CSettingsStore& m_settings;
  IPrompter& m_prompter;
  // The view while no window is set: this controller's own, which keeps the form it was shown.
  std::unique_ptr<IDocumentView> m_pNullView;
  IDocumentView* m_pView;
  CSignatureData* m_pCurrentSignatureData;  // borrowed active private signature
  CMainLog m_log;
  CMainLog m_statusLine;
  CMainLog m_countsLine;  // empty while the status line holds no verdict
  records::CContainerSession m_session;
  CTaskRunner m_runner;  // after the session: it waits for the work before the session goes

  SDocumentForm m_form;  // the form as last read from or put into the window
  bool m_bBusy = false;
  bool m_bClosing = false;
  bool m_bClosePending = false;
  bool m_bLogShown = false;
  bool m_bValidateAfterSave = false;  // a save after signing runs on the runner; validation follows it
  bool m_bNotifyInline = false;       // notify on this thread (a save that something else follows)
  bool m_bVerdictShown = false;       // the status line holds the verdict on valid signatures
  bool m_bNothingLoaded = false;      // a Load failed: no document or signed file since
  int m_nSmtpReplyTimeoutMs = 30000;
};
