// The document window's review, compare, merge, signer, comment and check-box commands.
#include <QUrl>

#include "document/document_controller.h"
#include "document/document_controller_parts.h"
#include "records/local_files.h"
#include "records/record_stream.h"
#include "records/session_files.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "settings/text_1252.h"

using namespace document_parts;

namespace {

// Pairs of label and pattern split by '|': signed files (*.SF) come first, and the second pair
// lets a file with another ending be picked. The merge chooser uses it.
const char* const kLoadFilter = "Signed File (*.SF)|*.SF|other|*.*|";

QString CannotSave(const QString& target) {
  return "Error could not save to " + target + ".\r\nTry to save in a different path.";
}

}  // namespace

// ---- review ----

bool CDocumentController::OpenWithSystem(const QString& path) {
  return m_prompter.OpenUrl(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

QString CDocumentController::WithOpenFailureCause(const QString& text) const {
  // The cause belongs to the last failed hand-over, so this is called right after OpenWithSystem
  // returned false. With a cause, the result is the cause, a blank line, then the text; without
  // one, the text is unchanged.
  const QString cause = m_prompter.OpenFailureCause();
  return cause.isEmpty() ? text : cause + "\r\n\r\n" + text;
}

// Chooses what is shown: the embedded copy when the container has one and its embed flag is set,
// otherwise the document at its recorded path. With the flag off, the file on disk is opened even
// if an embedded copy is still held.
void CDocumentController::Review() {
  CWaitCursor wait(m_pView);
  const CSignatureFile& file = m_session.File();
  if (file.m_sFilePath.empty()) {
    m_prompter.Message("No file exist");
    return;
  }
  if (file.HasEmbeddedFile() && file.m_bEmbed) {
    ReviewEmbedded();
    return;
  }
  const QString path = FromLocal(file.m_sFilePath);
  // Checked before the hand-over so that a missing document gets its own message and not the
  // general "Failed to start file".
  if (!records::FileExists(Local(path))) {
    m_prompter.Message("The file " + path + " does not exist.\r\n");
    return;
  }
  if (!OpenWithSystem(path)) m_prompter.Message(WithOpenFailureCause("Failed to start file: " + path));
}

// True once the embedded file has accepted a password; the dialog appears only when the first
// check fails. There is one attempt per command: a cancelled dialog returns false silently, a
// wrong password returns false after a message. The password is not handed back, because the
// export that follows works from the session alone.
bool CDocumentController::UnlockEmbedded() {
  CSignatureFile& file = m_session.File();
  if (file.CheckEmbeddedPassword(std::string())) return true;
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::EnterPassword;
  request.sHeading = "Encrypted File Password.";
  request.sText = "The embedded file is encrypted, Enter the password to decrypt file. ";
  SPasswordDialogResult result;
  if (!m_prompter.PasswordDialog(request, result)) return false;
  const bool matches = file.CheckEmbeddedPassword(result.sPassword);
  // The typed password is overwritten as soon as it has been checked, before a message can keep
  // this function waiting.
  std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
  if (!matches) m_prompter.Message("Incorrect password");
  return matches;
}

// The review copy in the temporary folder is made here, new and readable by its owner only: a file
// or link that is there already (another user may have placed it) is never written through. When
// it cannot be made there, the person chooses where the copy goes.
QString CDocumentController::ReviewTarget(bool& chosen, bool& created, records::CNewFileOutStream& out) {
  // On return with a path, exactly one of two states holds. Either created is true and out is open
  // on a new file in the temporary folder, or chosen is true, out is not open and nothing has been
  // made yet at the path the person named. An empty path means that the person cancelled or the
  // path was refused; then there is no file to clean up.
  const std::string& name = m_session.File().m_sFileName;
  QString target = FromLocal(PathInFolder(Local(TemporaryFolder()), "Temp_", name));
  bool mustChoose = false;
  int error = out.Create(Local(target));
  if (records::CNewFileOutStream::AlreadyThere(error)) {
    if (m_prompter.Question(
            "The file already exist in the temporary folder.\r\nDo you want to overwrite the file?\r\n" +
            target)) {
      // The old file is removed and a new one created, never opened and overwritten. The removal's
      // result needs no check: if the file is still there, Create fails and the person is asked
      // for another path.
      records::RemoveFile(Local(target));
      error = out.Create(Local(target));
      if (error != 0) {
        m_prompter.Message(CannotSave(target));
        mustChoose = true;
      }
    } else {
      mustChoose = true;
    }
  } else if (error != 0) {
    m_prompter.Message(CannotSave(target));
    mustChoose = true;
  }
  chosen = mustChoose;
  created = !mustChoose;
  if (!mustChoose) return target;
  target = m_prompter.SaveFile("Open file for review", "All files (*.*)|*.*|", QString(),
                               Text(SafeBaseName("TMP_" + SafeBaseName(name))));
  if (target.isEmpty()) return target;
  // A refused path is explained here and then returned as empty, so the caller treats it like a
  // cancelled chooser and adds no message of its own.
  if (std::string refusal; !OutputLinkAllowed(Local(target), &refusal)) {
    m_prompter.Message(FromLocal(refusal));
    return QString();
  }
  return target;
}

// An embedded file stored plain is written on this thread through the stream that ReviewTarget
// opened. An encrypted one is exported by the runner, and OnExported finishes the command.
void CDocumentController::ReviewEmbedded() {
  if (!m_session.CanOpenEmbedded(&m_log)) {
    m_prompter.Message("Could not open embeddedFile");
    return;
  }
  const bool encrypted = m_session.File().m_bEncrypt != 0;
  // The password comes before the target, because ReviewTarget already creates a file: a cancelled
  // or wrong password must not leave an empty one in the temporary folder.
  if (encrypted && !UnlockEmbedded()) return;
  bool chosen = false, created = false;
  records::CNewFileOutStream out;
  const QString target = ReviewTarget(chosen, created, out);
  if (target.isEmpty()) return;
  if (!encrypted) {
    WritePlainReviewCopy(target, chosen, created, out);
    return;
  }
  // The export is given a path and not this stream, so the stream is closed first. The file just
  // created stays behind under its name, which is why the failure paths remove it when created is
  // true.
  out.Close();
  BusyOn();
  m_pView->SetShown(EDocumentControl::Review, false);
  // A copy in the temporary folder is only looked at and offered for deletion: it need not
  // survive a crash, so it is not synced; one the person placed is.
  const std::string local = Local(target);
  // The work is of the waited kind, so a close waits for the export to end. Both lambdas copy the
  // paths and flags, since this function has returned by the time they run. If the start is
  // refused, OnExported never runs, so the branch below restores the button, ends the busy state
  // and removes the created file itself.
  if (!StartTask<bool>(
          ETaskKind::kWaited,
          [this, local, chosen] { return records::ExportSessionFile(m_session, local, chosen, &m_log); },
          [this, target, chosen, created](bool ok) { OnExported(ok, target, chosen, created); })) {
    m_pView->SetShown(EDocumentControl::Review, true);
    BusyOff();
    if (created) records::RemoveFile(local);
  }
}

// A plain copy, on this thread, readable by its owner only even where it replaces a file. A file the
// person named is written whole and renamed into place, so that the link rule checked before holds
// for the very write (no link can be put there in between).
void CDocumentController::WritePlainReviewCopy(const QString& target, bool chosen, bool created,
                                               records::CNewFileOutStream& out) {
  // Only one of the two streams is used: out when ReviewTarget made the temporary file, chosenOut
  // when the person named the path. An open out is the sign that tells them apart.
  CAtomicFileOutStream chosenOut;
  if (!out.IsOpen()) {
    std::string why;
    if (!chosenOut.Open(Local(target), &why, EFileAccess::kOwnerOnly)) {
      m_log.AppendLine(why);
      // A refusal because of a link or of the target itself is shown in its own words, since
      // "could not save" would not tell the person what to change. Other errors get the general
      // text, with the cause in the log.
      m_prompter.Message(chosenOut.LinkRefused() || chosenOut.TargetRefused() ? FromLocal(why)
                                                                              : CannotSave(target));
      return;
    }
  }
  // The cast gives both branches the common base type, so that the export writes to whichever
  // stream is open.
  bool ok = m_session.ExportPlain(out.IsOpen() ? static_cast<COutStream&>(out) : chosenOut, &m_log);
  // A write error may show only when the file is closed, so a failed close counts as a failed
  // export.
  if (!out.Close()) ok = false;
  // The commit puts the finished copy in place under the chosen name. It is skipped after a failed
  // export, so a partial copy does not replace a file that was there.
  if (ok && chosenOut.IsOpen()) {
    std::string why;
    ok = chosenOut.Commit(&why);
    if (!ok) m_log.AppendLine(why);
  }
  if (!ok) {
    // Only a file made by this command is removed. At a chosen path there may be an older file of
    // the person's own, which must stay.
    if (created) records::RemoveFile(Local(target));
    m_prompter.Message(CannotSave(target));
    return;
  }
  OpenReviewCopy(target, chosen);
}

// Last step of both the plain and the encrypted review. A copy at a chosen path is kept and its
// place is told; a copy in the temporary folder is offered for deletion.
void CDocumentController::OpenReviewCopy(const QString& path, bool chosen) {
  if (!OpenWithSystem(path)) {
    // The copy stays, for the person to open by hand.
    m_prompter.Message(WithOpenFailureCause(
        "Failed to start the file.\r\n Please try to open it manually in address: " + path));
    return;
  }
  if (chosen) {
    m_prompter.Message("File created in : " + path);
    return;
  }
  // The copy may be gone by now, and then there is nothing to offer for deletion.
  if (!records::FileExists(Local(path))) return;
  if (m_prompter.Question(
          "Appropriate software is used to open the temporary file (for review) in a separate "
          "window.\r\nFile Path: " +
          path + "\r\n\r\nDo you want to delete the temporary file (for privacy reasons)?")) {
    records::RemoveFile(Local(path));
  } else {
    m_prompter.Message("Temporary file not deleted and remains in: " + path);
  }
}

// Back on the window's thread after the export. The busy state and the Review button are restored
// first, whatever the result, because the steps below can show messages. In the verdict test
// NoteDocumentChecked stands on the left so that it runs even when no verdict is shown; with the
// operands swapped it would be skipped then.
void CDocumentController::OnExported(bool ok, const QString& target, bool chosen, bool created) {
  BusyOff();
  m_pView->SetShown(EDocumentControl::Review, true);
  if (ok) {
    SyncFromContainer();
    // The decrypted copy matched the signed hash before it was written: the document is checked
    // now, as verify checks it with the password.
    if (m_session.NoteDocumentChecked() && m_bVerdictShown) ShowVerdict();
    OpenReviewCopy(target, chosen);
    return;
  }
  if (created) records::RemoveFile(Local(target));
  const QString text =
      "Error could not Export file.\r\nClick on more info to get more info about this error.";
  // The text also goes to the status line, where it stays after the message is dismissed and
  // points to the log.
  SetStatus(text);
  m_prompter.Message(text);
  SyncFromContainer();
}

// ---- external compare ----

void CDocumentController::ExternalCompare() {
  CWaitCursor wait(m_pView);
  // Brings m_form up to date, since its file path decides the folder in which the chooser starts.
  ReadForm();
  // The hash held in the container is what the outside file is compared with; without one there is
  // nothing to compare.
  if (m_session.File().m_pFileHash.empty()) {
    m_prompter.Message("Please add a file to the signature");
    return;
  }
  const QString path = m_prompter.OpenFile("External compare", kSelectFilter, FolderOf(m_form.sFilePath));
  if (path.isEmpty()) return;
  const records::SHashPlan plan = records::PrepareCompareFile(m_session, Local(path));
  if (plan.kind != records::EHashSource::kReady) {
    m_prompter.Message(QString::fromLocal8Bit(plan.sError.c_str()));
    if (plan.kind == records::EHashSource::kNotFound) m_prompter.Message("File Not found.\r\n");
    return;
  }
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, false);
  BusyOn();
  m_log.AppendLine("Reading external Hash " + Local(path) + "\r\n");
  // Hashing is of the cancellable kind, so closing the window stops it instead of waiting for it.
  // When the start is refused, the prepared digest, the button and the busy state are reset here,
  // because OnCompareHashed will not be called.
  if (!StartTask<bool>(
          ETaskKind::kCancellable, [this] { return m_session.Hash(m_log); },
          [this](bool ok) { OnCompareHashed(ok); })) {
    m_session.ForgetDigest();
    m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
    BusyOff();
  }
}

void CDocumentController::OnCompareHashed(bool ok) {
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
  if (!ok) {
    BusyOff();
    // When a close stopped the hash, the person already knows why it ended, and a message would
    // only hold the close up.
    if (!m_bClosePending) m_prompter.Message("File calculation aborted");
    m_pView->SetEnabled(EDocumentControl::SelectFile, true);
    return;
  }
  // The comparison and the log lines below both read the session's digest, so they must come
  // before ForgetDigest. The message comes last and needs only the result kept here.
  const bool identical = m_session.CompareHash();
  if (!identical) {
    const std::vector<uint8_t>& stored = m_session.File().m_pFileHash;
    for (const std::string& line :
         {std::string("External file Hash:\r\n"), ToBytes(HashText(m_session.Digest())), std::string("\r\n"),
          std::string("Internal signature Hash:\r\n"), ToBytes(HashText(stored)), std::string("\r\n"),
          std::string("External file Hash is not equal to signature embedded file hash!"),
          std::string("The signature is not valid for this file.!")})
      m_log.AppendLine(line);
  } else {
    m_log.AppendLine("File hash are identical");
  }
  // The outside file's digest is no longer needed: only the compare used it. The work has ended
  // before its result is said: no busy wheel turns behind the message.
  m_session.ForgetDigest();
  BusyOff();
  m_prompter.Message(identical ? QString("File hash are identical")
                               : QString("The File Hash Value of the file does not match with the File Hash "
                                         "value of the signature.\r\nThis can happen if the content of the "
                                         "file is changed."));
}

// ---- merge ----

void CDocumentController::MergeSig() {
  CWaitCursor wait(m_pView);
  // Only a signed container can take over signatures from another file; for an unsigned one the
  // command does nothing.
  if (!m_session.IsSigned()) return;
  const QString path = m_prompter.OpenFile("Merge Sig", kLoadFilter, FolderOf(ContainerPath()));
  if (path.isEmpty()) return;
  if (!CanOpenForReading(path)) return;
  // Only kReady goes on to the merge. Every other answer returns before the button is hidden or
  // the busy state begins, so those paths have nothing to restore.
  switch (records::PrepareMergeFile(m_session, Local(path), &m_statusLine)) {
    case records::EMergePrepare::kReady: break;
    case records::EMergePrepare::kNotSameFile:
      m_prompter.Message("Error, the selected Signature is not equal to the loaded one");
      return;
    case records::EMergePrepare::kLoadFailed:
    case records::EMergePrepare::kNotSigned: m_prompter.Message("Error Could not load the Signature"); return;
  }
  m_pView->SetShown(EDocumentControl::MergeSig, false);
  BusyOn();
  m_log.AppendLine("Merging " + Local(path) + " \r\n");
  // On a refused start OnMerged is not called, so the button, the prepared merge and the busy
  // state are all taken back here.
  if (!StartTask<records::EMergeResult>(
          ETaskKind::kWaited, [this] { return m_session.RunMerge(&m_log); },
          [this](records::EMergeResult result) { OnMerged(result); })) {
    m_pView->SetShown(EDocumentControl::MergeSig, true);
    m_session.PrepareMerge(nullptr);
    BusyOff();
  }
}

// Every outcome shows the Merge button again, ends the busy state and refreshes the window from
// the container. The busy state ends before the first message, so that the program does not look
// at work while it waits for an answer.
void CDocumentController::OnMerged(records::EMergeResult result) {
  if (result == records::EMergeResult::kMerged) {
    m_pView->SetShown(EDocumentControl::MergeSig, true);
    SyncFromContainer();
    BusyOff();
    m_prompter.Message("Merge Sucessfull.\r\nPlease save the merged Signature.");
    // The merged signatures are so far only in the open session, so the person is led straight to
    // saving them.
    SaveAs();
    return;
  }
  if (result == records::EMergeResult::kNothingAdded) {
    m_pView->SetShown(EDocumentControl::MergeSig, true);
    BusyOff();
    m_prompter.Message("Nothing was added to the signature");
    SyncFromContainer();
    return;
  }
  BusyOff();
  // This outcome gives two messages: the reason first, then the general failure text that the
  // remaining results share.
  if (result == records::EMergeResult::kUnreadable)
    m_prompter.Message(
        "The merged signature would be larger than a signature file can hold, so nothing was "
        "merged.");
  m_prompter.Message("Merge Failed se more info");
  m_pView->SetShown(EDocumentControl::MergeSig, true);
  SyncFromContainer();
}

// ---- signers ----

void CDocumentController::AddSigner() {
  CWaitCursor wait(m_pView);
  const QString path = m_prompter.OpenFile("Add other Signature",
                                           "Public Signature Info  (*.PSI)|*.PSI|other|*.*|", QString());
  if (path.isEmpty()) return;
  // The window's values go into the container before it is changed, and SyncFromContainer brings
  // the result back after a successful add.
  SyncToContainer();
  if (!CanOpenForReading(path)) return;
  CSignatureData record;
  if (!records::ReadRecordFile(Local(path), record, &m_log)) {
    m_prompter.Message("Error Could not load the Public Signature");
    return;
  }
  // A person listed already is said so; the file stays as it was.
  for (const auto& entry : m_session.File().m_SignatureList) {
    // The first entry that matches ends the command. Whether that entry holds file signatures
    // decides between "already signed" and "already waiting"; the name shown is the one in the
    // chosen file.
    if (!entry->IsSame(record)) continue;
    const QString name = Text(record.m_sName);
    m_prompter.Message(entry->HasFileSignatures() ? "'" + name + "' has already signed this file."
                                                  : "'" + name + "' is already waiting to sign.");
    return;
  }
  BusyOn();
  // This runs on the window's thread, not on the runner, so the result is at hand at once and the
  // busy state is over before an error is shown.
  const bool added = m_session.AddWaitingSigner(record, &m_log);
  BusyOff();
  if (added) {
    SyncFromContainer();
  } else {
    m_prompter.Message("Error Could not add Public Signature, please see more info.");
  }
}

void CDocumentController::RemoveUnsigned() {
  CWaitCursor wait(m_pView);
  SyncToContainer();
  // The window is refreshed only when RemoveWaiting reports a change.
  if (m_session.RemoveWaiting()) SyncFromContainer();
}

// ---- comments ----

void CDocumentController::AddComments() {
  if (!m_pCurrentSignatureData) {
    // A comment is written under its author's name, which comes from the private signature.
    m_prompter.Message(
        "Please load your private signature (*.SIG) first: comments are added under its name.");
    return;
  }
  SCommentsRequest request;
  request.bAddMode = true;
  request.sName = Text(m_pCurrentSignatureData->m_sName);
  request.sText = Text(m_session.File().m_sComments);
  // The dialog edits the request itself: sText goes in with the present comments and is read back
  // below.
  m_prompter.ShowComments(request);
  std::string text;
  QChar bad;
  // Comments are stored as Windows-1252 bytes. A character without a place there, such as a Greek
  // omega, refuses the whole text: the message is built from that character and the stored
  // comments stay as they were.
  if (!text1252::FromQString(request.sText, text, &bad)) {
    m_prompter.Message(text1252::RefusalText(bad));
    return;
  }
  // The button follows the text just stored: clearing the comments disables it. If SetComments
  // returns false, the button is left alone.
  if (m_session.SetComments(text)) m_pView->SetEnabled(EDocumentControl::ShowComments, !text.empty());
}

void CDocumentController::ShowComments() {
  SCommentsRequest request;
  // Outside add mode the request is only shown; what it holds afterwards is dropped.
  request.bAddMode = false;
  request.sText = Text(m_session.File().m_sComments);
  m_prompter.ShowComments(request);
}

// ---- the two check boxes ----

void CDocumentController::EmbedToggled() {
  // The box has already changed when this runs, so the form read here holds the new state. Ticking
  // needs no further step; unticking either warns that the document must stay unchanged or, with
  // an embedded file present, asks before dropping it. Answering no puts the tick back.
  ReadForm();
  if (m_form.bEmbed) return;
  if (!m_session.File().HasEmbeddedFile()) {
    m_prompter.Message(
        "Be aware that if the content of the selected file is changed. The signature will not be valid.\r\n"
        "It is recommended that the file is embedded into signature or be in a non changable format.");
    return;
  }
  if (m_prompter.Question(
          "The signature contains an embedded file. Are you sure that you want to remove it?")) {
    m_session.File().ForgetEmbeddedFile();
  } else {
    m_form.bEmbed = true;
    PutForm();
  }
}

// Three cases follow from the new state of the boxes: encryption without embedding is refused,
// unticking drops the encrypted copy after a question, and ticking asks for a new password. Each
// refusal or cancelled dialog sets the box back through PutForm, so that the window does not show
// a choice that was not carried out.
void CDocumentController::EncryptToggled() {
  ReadForm();
  CSignatureFile& file = m_session.File();
  if (!m_form.bEmbed) {
    m_prompter.Message("You can only encrypt the file if you Embedded in to the file signature");
    // Without a password the box cannot stay ticked: a save would have no key to encrypt with.
    if (m_form.bEncrypt) {
      m_form.bEncrypt = false;
      PutForm();
    }
    return;
  }
  if (!m_form.bEncrypt) {
    if (m_prompter.Question(
            "The signature contains a Encrypted embedded file are you sure that you want to remove it?")) {
      // Unticking does not decrypt: the encrypted copy is dropped, and the session is marked as
      // modified because its content has changed.
      file.ForgetEmbeddedFile();
      SyncToContainer();
      SyncFromContainer();
      m_session.SetModified(true);
    } else {
      m_form.bEncrypt = true;
      PutForm();
    }
    return;
  }
  // The question is asked only when an embedded copy would be lost; with none present, the
  // password dialog follows directly.
  if (file.HasEmbeddedFile() &&
      !m_prompter.Question(
          "The signature contains an embedded file. This will be removed before the ecryption.\r\n"
          "Make sure that you still have access to the original file.\r\n"
          "If you do not have access to it please use review file and make an copy before pressing "
          "YES here.\r\n"
          "\r\n\r\n Do you want to continue? (Embedded file will be lost)")) {
    m_form.bEncrypt = false;
    PutForm();
    return;
  }
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::NewPassword;
  request.sHeading = "Enter File Encryption password";
  request.sText = "Repeat the password to continue. (please use a strong password)";
  SPasswordDialogResult result;
  if (!m_prompter.PasswordDialog(request, result)) {
    m_form.bEncrypt = false;
    PutForm();
    return;
  }
  file.SetEmbeddedPassword(result.sPassword);
  const bool checked = file.CheckEmbeddedPassword(result.sPassword);
  std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
  if (!checked) return;
  m_prompter.Message(
      "The embedded will be encrypted  (AES 256bit with Cipher Block Chaining 256bit) on next save.");
  // The embedded copy is dropped only here, after the password has been set and checked, so
  // cancelling the question or the dialog above loses nothing. The encryption itself waits for the
  // next save, hence the modified mark.
  file.ForgetEmbeddedFile();
  m_session.SetModified(true);
  SyncToContainer();
  SyncFromContainer();
}
