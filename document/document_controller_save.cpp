// The document window's saves, the notification after them, and signing.
#include <QThread>

#include "document/document_controller.h"
#include "document/document_controller_parts.h"
#include "document/notification.h"
#include "records/password.h"
#include "records/session_files.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "settings/settings_store.h"

using namespace document_parts;

namespace {

// Used by the inline and the worker delivery alike, so a failed notice reads the same on both
// routes.
const char* const kNotifyFailedText =
    "Error could not send Email Notification.\r\nClick on more info to get more info about this error.";
const char* const kSaveFailedText =
    "Error could not save file.\r\n Click on more info to get more info about this error.";

}  // namespace

// ---- saving ----

void CDocumentController::ExplainRefusedSave(const QString& path) {
  // Only causes the person can act on or should know get words here. Anything else falls through
  // silently, because each caller follows with its own general failure message.
  switch (m_session.LastSaveError()) {
    case ESaveError::kChangedOnDisk:
      // Replacing it would silently drop what the other program wrote there.
      m_prompter.Message(
          "The file " + path +
          " was changed by another program since it was opened here, so it was not replaced.\r\n"
          "Open it again to see its changes, or save this signature under another name.");
      return;
    case ESaveError::kBusy:
      m_prompter.Message("The file " + path +
                         " is being changed by another program.\r\nPlease try again when it has finished.");
      return;
    case ESaveError::kUnsafeLink:
    // For these two the session has already worded the reason, so its text is shown as it is.
    case ESaveError::kRefusedTarget: m_prompter.Message(FromLocal(m_session.LastSaveRefusal())); return;
    case ESaveError::kDamagedEntry:
      m_prompter.Message("The signed file holds a damaged signature entry (the log names it), so " + path +
                         " was not saved.");
      return;
    case ESaveError::kBreaksSignatures:
      m_prompter.Message(
          "The signed file would no longer hold what its signatures cover (the log says why), so " + path +
          " was not saved.");
      return;
    // Names the document from the form, not the save target: the file that no longer matches is
    // the one to be embedded, and path is only where the result would have gone.
    case ESaveError::kDocumentMismatch:
      m_prompter.Message(
          "The file " + m_form.sFilePath +
          " is not the signed file any more (its hash value differs), so it cannot be embedded.");
      return;
    default: return;
  }
}

// Saves on the runner, or on this thread when the window is closing or AskToSave waits for the
// outcome. From the runner branch, true means only that the save has started; its result arrives
// in OnSavedToNewFile. From the inline branch, the return value is the final outcome.
bool CDocumentController::SaveToNewFile(const QString& path) {
  m_session.SetModified(false);
  // No deletion first: the save replaces the file only once the new one is complete.
  SyncToContainer();
  m_log.AppendLine("Saving file '" + Local(path) + "'.");
  BusyOn();
  if (!m_bClosing && !m_bNotifyInline) {
    m_pView->SetShown(EDocumentControl::SaveAs, false);
    // Converted here and captured by value: path is a reference that may be gone by the time the
    // worker or the completion callback runs.
    const std::string target = Local(path);
    // When the task cannot start, OnSavedToNewFile is not going to run, so the button and the busy
    // state are put back here.
    if (!StartTask<bool>(
            ETaskKind::kWaited,
            [this, target] { return records::SaveSessionFile(m_session, target, &m_log); },
            [this, path](bool saved) { OnSavedToNewFile(saved, path); })) {
      m_pView->SetShown(EDocumentControl::SaveAs, true);
      BusyOff();
      return false;
    }
    return true;
  }
  const bool saved = records::SaveSessionFile(m_session, Local(path), &m_log);
  if (saved) {
    NotifyAfterSave();
  } else {
    ExplainRefusedSave(path);
    m_prompter.Message("fatal Error Could not Save");
  }
  BusyOff();
  return saved;
}

// Completes the runner branch of SaveToNewFile and ends the busy state it began. NotifyAfterSave
// may start another task, so AfterSaveStep comes last and can see whether the runner is occupied
// again.
void CDocumentController::OnSavedToNewFile(bool saved, const QString& path) {
  BusyOff();
  m_pView->SetShown(EDocumentControl::SaveAs, true);
  if (saved) {
    SyncFromContainer();
    NotifyAfterSave();
  } else {
    // The signed file still lives where it lived before.
    ExplainRefusedSave(path);
    SetStatus(kSaveFailedText);
    m_prompter.Message(kSaveFailedText);
    SyncFromContainer();
  }
  AfterSaveStep();
}

// Writes on the calling thread, so the return value is the real outcome. The notification that
// follows may still go to the runner and be unfinished when this returns.
bool CDocumentController::SaveInPlace(const QString& path) {
  CWaitCursor wait(m_pView);
  m_session.SetModified(false);
  // Checked before anything is synced or written: a missing previous file or a missing target ends
  // the save with its own message, and only kReady goes on.
  switch (records::CheckInPlaceSave(m_session, Local(path))) {
    case records::ESaveCheck::kReady: break;
    case records::ESaveCheck::kPreviousMissing:
      m_prompter.Message(
          "Error previous file " + ContainerPath() +
          " does not exist.\r\nCannot save the embedded file, since the previous signature file "
          "is moved/deleted.");
      return false;
    case records::ESaveCheck::kTargetMissing:
      m_prompter.Message("Error file " + path + " does not exist");
      return false;
  }
  SyncToContainer();
  if (!records::SaveSessionFile(m_session, Local(path), &m_log)) {
    ExplainRefusedSave(path);
    SetStatus(kSaveFailedText);
    m_prompter.Message(kSaveFailedText);
    return false;
  }
  SyncFromContainer();
  NotifyAfterSave();
  return true;
}

// Reached from the end of a runner save, of a runner notification and of OnSigned. Whichever call
// first finds the runner idle uses up the flag, so one signing starts at most one validation.
// Example: an in-place save starts a notification; the call from OnSigned returns at once, and the
// one from the delivery callback starts the validation.
void CDocumentController::AfterSaveStep() {
  // After a save that follows signing the validation runs, once any notification it started is done.
  if (!m_bValidateAfterSave || m_runner.IsRunning()) return;
  // Cleared before the close check, so a pending close drops the validation instead of postponing
  // it.
  m_bValidateAfterSave = false;
  if (!m_bClosePending) StartValidation();
}

// Stays quiet unless a signer is loaded, something worth reporting happened, a mail mode is set
// and somebody is there to tell.
void CDocumentController::NotifyAfterSave() {
  const records::SSessionEvents events = m_session.Events();
  if (!m_pCurrentSignatureData || !events.Any()) return;
  CEmailSettings settings;
  settings.LoadEmailSettings(m_settings);
  if (settings.m_iRadioSettings == kEmailModeNone) return;
  // ComposeAndDeliver also returns false for an empty contact list, which would show up below as a
  // failed notification. Leaving here keeps "nobody to tell" apart from "could not tell".
  if (notification::CollectContacts(m_session.File(), m_pCurrentSignatureData).empty()) return;
  notification::SEvents happened;
  happened.bCommentAdded = events.bCommentAdded;
  happened.bSignatureAdded = events.bSignatureAdded;
  happened.bSignerRequested = events.bSignerRequested;
  const std::string savedPath = m_session.ContainerPath();
  const int timeoutMs = m_nSmtpReplyTimeoutMs;
  // Settings, events, path and timeout are captured as copies, so later changes in the window do
  // not reach a running delivery. The signed file and the current signer are still read through
  // this object and have to stay in place until the delivery ends.
  auto deliver = [this, settings, happened, savedPath, timeoutMs] {
    return notification::ComposeAndDeliver(
        settings, m_session.File(), m_pCurrentSignatureData, happened, savedPath, &m_log,
        [this](const std::string& url) { return OpenUrlOnWindowThread(url); }, timeoutMs);
  };
  // While closing, or under AskToSave, the delivery is finished before this returns, so the caller
  // can go on to replace or close the signed file.
  if (m_bClosing || m_bNotifyInline) {
    BusyOn();
    const bool sent = deliver();
    BusyOff();
    // Events are cleared only after a successful delivery. After a failure they stay set, and the
    // next save reports them together with newer ones.
    if (sent) {
      m_session.ClearEvents();
    } else {
      m_prompter.Message(kNotifyFailedText);
    }
    return;
  }
  BusyOn();
  m_log.AppendLine("Sending Email Notifications..\r\n");
  // Calls AfterSaveStep whether or not the mail went out, since a failed notification must not
  // hold back the validation that waits for it.
  auto delivered = [this](bool sent) {
    BusyOff();
    if (sent) {
      m_session.ClearEvents();
    } else {
      m_prompter.Message(kNotifyFailedText);
    }
    AfterSaveStep();
  };
  // If the task does not start, the callback that would end the busy state does not run, so it is
  // ended here.
  if (!StartTask<bool>(ETaskKind::kWaited, deliver, delivered)) BusyOff();
}

bool CDocumentController::OpenUrlOnWindowThread(const std::string& url) {
  // The person is reached from this object's thread only: a worker waits for the hand-over.
  bool opened = false;
  // Capturing the locals by reference works because both routes below return only after the lambda
  // has run.
  auto open = [this, &url, &opened] {
    opened = m_prompter.OpenUrl(QString::fromLatin1(url.data(), qsizetype(url.size())));
  };
  // The direct call is required for inline deliveries, which already run on this thread: a
  // blocking queued call to one's own thread would deadlock. From a worker, the window's event
  // loop must keep running for the call to be answered.
  if (QThread::currentThread() == thread()) {
    open();
  } else {
    QMetaObject::invokeMethod(this, open, Qt::BlockingQueuedConnection);
  }
  return opened;
}

// True means the caller may go on: nothing was changed, the changes were given up, or they were
// saved. Cancel and a failed save both return false.
bool CDocumentController::AskToSave() {
  if (!m_session.Modified()) return true;
  switch (m_prompter.QuestionWithCancel("You have made changes to the Signature. Do you want to save?")) {
    case IPrompter::EAnswer::Cancel: return false;
    case IPrompter::EAnswer::No: m_session.SetModified(false); return true;
    case IPrompter::EAnswer::Yes: break;
  }
  // What follows (another signed file loaded into this window, the window closing) must not meet
  // a save or a notification still reading this one: both run before going on.
  m_bNotifyInline = true;
  // An empty container path means there is no place to save to yet, so a name is asked for.
  const bool saved = m_session.ContainerPath().empty() ? SaveUnderNewName() : SaveInPlace(ContainerPath());
  // Reset whatever the result, so that later saves use the runner again.
  m_bNotifyInline = false;
  // Both save routes clear the modified flag before they write, so it has to be set again here.
  if (!saved) {
    // A save that was cancelled or refused keeps the changes, and the person where they were.
    m_session.SetModified(true);
    m_pView->ShowModified(true);
  }
  return saved;
}

// ---- signing ----

bool CDocumentController::ConfirmSigning(CSignatureData& signer) {
  // The first question answered with No ends the signing, before the date dialog appears.
  for (const std::string& question : m_session.SigningQuestions(signer))
    if (!m_prompter.Question(QString::fromLatin1(question.data(), qsizetype(question.size())))) return false;
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::ConfirmDate;
  request.sHeading = "Date & time check";
  request.sText = "Check that local computer time is correct.";
  SPasswordDialogResult result;
  if (!m_prompter.PasswordDialog(request, result)) return false;
  // Time, zone and offset are taken from one accepted dialog, so they belong together; a cancelled
  // dialog leaves the signer's values untouched.
  signer.m_tSignatureDate = result.tTime;
  signer.m_sTimeZone = result.sTimeZone;
  signer.m_nGMTDifference = result.nGMTDifference;
  signer.m_bExtraInfo = 1;
  return true;
}

// Asks for a password only when the keys are not loaded and no password hash is held. A held hash
// is tried directly.
bool CDocumentController::UnlockSigner(CSignatureData& signer) {
  if (signer.m_bPrivateKeysLoaded) return true;
  if (signer.m_pPasswordHASH.empty()) {
    SPasswordDialogRequest request;
    request.mode = EPasswordDialogMode::EnterPassword;
    request.sHeading = "Enter your password";
    request.sText = "Enter password for '" + Text(signer.m_sName) + "'.";
    SPasswordDialogResult result;
    if (m_prompter.PasswordDialog(request, result)) {
      signer.m_bSavePasswordHash = 0;
      records::SetPassword(signer, result.sPassword);
    }
    // Overwrites the typed characters in this dialog result before it goes out of scope.
    std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
  }
  if (records::DecryptPrivateKey(signer)) return true;
  m_prompter.Message("Incorrect Password.");
  // Without this the next attempt would find the hash that just failed, skip the dialog and fail
  // again.
  signer.ClearPasswordHash();
  return false;
}

// Both refusals tell the person why, so the caller just stops on false.
bool CDocumentController::DocumentReadyForSigning() {
  switch (m_session.DocumentForSigning()) {
    case records::ESignDocument::kReady: return true;
    case records::ESignDocument::kMismatch: ReportDocumentMismatch(); return false;
    case records::ESignDocument::kNotChecked: break;
  }
  // The prompt adds what to do next; the status line keeps only the short reason.
  const QString text = QString::fromLatin1(records::kSignNotCheckedText) +
                       "\r\nSelect the document, or open the embedded document for review with its password.";
  m_prompter.Message(text);
  SetStatus(QString::fromLatin1(records::kSignNotCheckedText));
  return false;
}

void CDocumentController::Sign(bool approved) {
  CWaitCursor wait(m_pView);
  CSignatureData* signer = m_pCurrentSignatureData;
  if (!signer) {
    m_prompter.Message("You do not have a Signature (*.SIG) loaded.");
    return;
  }
  // Comes before the checks because they look at the session, not at the form.
  SyncToContainer();
  // Why a signing cannot succeed is said first, then the document is checked, before anything is
  // asked: a file is signed only as the signed one.
  if (!CanBeSigned() || !DocumentReadyForSigning()) return;
  // The password is not asked for when the questions or the date were refused.
  const bool unlocked = ConfirmSigning(*signer) && UnlockSigner(*signer);
  // Runs on refusal too, so the line beside the buttons matches whatever state the unlocking left.
  ShowSigner();
  if (!unlocked) return;
  // Keeps a second signing from being started while this one runs. OnSigned enables the buttons
  // again after success; the branch below does so when the task cannot start.
  m_pView->SetEnabled(EDocumentControl::SignApproved, false);
  m_pView->SetEnabled(EDocumentControl::SignNotApproved, false);
  BusyOn();
  ReadForm();
  m_log.AppendLine("Signing " + Local(m_form.sFilePath) + "\r\n");
  if (!StartTask<bool>(
          ETaskKind::kWaited, [this, signer, approved] { return m_session.Sign(*signer, approved, &m_log); },
          [this](bool ok) { OnSigned(ok); })) {
    m_pView->SetEnabled(EDocumentControl::SignApproved, true);
    m_pView->SetEnabled(EDocumentControl::SignNotApproved, true);
    BusyOff();
  }
}

bool CDocumentController::CanBeSigned() {
  // What makes signing fail whatever the person answers is said before any question.
  const CSignatureFile& file = m_session.File();
  if (file.m_pFileHash.empty()) {
    m_prompter.Message("Please add a file to the signature");
    return false;
  }
  // The loops go on after the first damaged entry so that the log names every one, while the
  // person gets a single message. The index restarts for each list: the first signature entry is
  // reported as 0 even after several certificates.
  bool damaged = false;
  for (const CRecordList* list : {&file.m_CertificateList, &file.m_SignatureList}) {
    for (size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i]->m_sEntryFault.empty()) continue;
      m_log.AppendLine((*list)[i]->EntryFaultLine(i));
      damaged = true;
    }
  }
  if (damaged)
    m_prompter.Message(
        "The signed file holds a damaged signature entry (More Info names it), so it cannot be signed.");
  return !damaged;
}

void CDocumentController::ShowSigner() {
  const CSignatureData* signer = m_pCurrentSignatureData;
  if (!signer) {
    m_pView->ShowSigner("No private signature (*.SIG) loaded.");
    return;
  }
  // The wording follows the same flag that lets UnlockSigner return without a dialog.
  m_pView->ShowSigner(
      "Signs as: " + Text(signer->m_sName) +
      (signer->m_bPrivateKeysLoaded ? " (unlocked, no password is asked)" : " (the password is asked)"));
}

// Receives the result of the signing task. A failure ends here: nothing is saved and no validation
// is requested.
void CDocumentController::OnSigned(bool ok) {
  if (!ok) {
    const QString text = "Error Could not sign.";
    BusyOff();
    m_prompter.Message(text);
    SetStatus(text);
    // The sign buttons stay disabled until the window opens again; a screen reader says why.
    for (EDocumentControl c : {EDocumentControl::SignApproved, EDocumentControl::SignNotApproved})
      m_pView->SetDisabledReason(c, "Signing failed (More Info tells why). Open the file again to sign it.");
    return;
  }
  m_pView->SetEnabled(EDocumentControl::SignApproved, true);
  m_pView->SetEnabled(EDocumentControl::SignNotApproved, true);
  ShowVerdict();  // the work validated the signed file
  BusyOff();
  SyncFromContainer();
  // Save where the signed file lives when that file can be written, else under a new name. A save
  // on the runner runs the validation after it.
  m_bValidateAfterSave = true;
  if (records::ContainerWritable(m_session)) {
    SaveInPlace(ContainerPath());
  } else {
    // The message is for an existing file that cannot be written. A signed file without a path, or
    // whose file is gone, goes straight to choosing a name.
    if (!m_session.ContainerPath().empty() && records::FileExists(m_session.ContainerPath()))
      m_prompter.Message("Error could not save to " + ContainerPath() +
                         ".\r\nTry to save in a different path.");
    SaveAs();
  }
  // Covers the cases where no task was started, such as an in-place save with nobody to notify or
  // a cancelled SaveAs: the validation then starts now. Otherwise the running task's callback does
  // it.
  AfterSaveStep();
}
