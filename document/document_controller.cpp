/*
 * Drives one window over one signed file: it moves texts between the view's form and the session,
 * starts the background work and reports the outcome. Opening a signed file normally runs from
 * hashing through the comparison of hashes to validation, while an unsigned document stops after
 * its hash. SyncToContainer carries the form into the session and SyncFromContainer goes the other
 * way; both end by setting the controls from the session. Busy mode brackets the work and opens
 * the log meanwhile. A close requested during work is put off until the running task has finished.
 */
#include "document/document_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "document/document_controller_parts.h"
#include "document/document_view.h"
#include "installation/installation.h"
#include "records/local_files.h"
#include "records/report_text.h"
#include "records/session_files.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "settings/prompter.h"
#include "settings/settings_store.h"
#include "settings/text_1252.h"

using namespace document_parts;

namespace {

// A view that shows nothing: the controller runs without a window (benchmarks, tests of the
// logic alone).
class CNullDocumentView : public IDocumentView {
 public:
  // Gives back the form last shown, because the controller writes values with ShowForm and reads
  // them again later; SetDocument, for one, compares the path after such a round trip.
  SDocumentForm ReadForm() const override { return m_form; }
  void ShowForm(const SDocumentForm& form) override { m_form = form; }
  void SetEnabled(EDocumentControl, bool) override {}
  void SetShown(EDocumentControl, bool) override {}
  void SetReadOnly(EDocumentControl, bool) override {}
  void SetDisabledReason(EDocumentControl, const QString&) override {}
  void ShowSigner(const QString&) override {}
  void SetMoreInfoCaption(const QString&) override {}
  void ShowBusy(bool) override {}
  void ShowLog(bool, bool) override {}
  void ShowHashes(const QString&, const QString&) override {}
  void ShowCertificate(const QString&, const QString&, const QByteArray&) override {}
  void RefreshStrip(const std::vector<SStripEntry>&) override {}
  void SetWaitCursor(bool) override {}
  void ShowModified(bool) override {}
  void CloseWindow() override {}
  void PrintReport(const CSignatureFile&, const QString&) override {}

 private:
  SDocumentForm m_form;
};

const char* const kLoadFilter = "Signed File (*.SF)|*.SF|other|*.*|";
const char* const kSaveFilter = "Signed File (*.SF)|*.SF|";

}  // namespace

namespace document_parts {

// Paths cross between Qt and byte strings in the system's file name encoding. The signed file's
// own texts go through Text instead; mixing the two would garble names outside ASCII.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
QString Text(const std::string& bytes) { return text1252::ToQString(bytes); }

// "/a/b.SF" gives "/a", "/b.SF" gives "/" and "b.SF" gives an empty string.
QString FolderOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace document_parts

// m_pView starts at the null view, so the controller works before SetView is called.
CDocumentController::CDocumentController(CSettingsStore& settings, IPrompter& prompter,
                                         CSignatureData* activeSignature, std::function<time_t()> clock,
                                         QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_prompter(prompter),
      m_pNullView(std::make_unique<CNullDocumentView>()),
      m_pView(m_pNullView.get()),
      m_pCurrentSignatureData(activeSignature),
      m_session(std::move(clock)),
      m_runner(m_log) {
  connect(&m_runner, &CTaskRunner::Finished, this, &CDocumentController::AfterTask);
}

CDocumentController::~CDocumentController() {
  // A hash stops at once; any other work has to end before the signed file goes.
  m_log.SetKeepRunning(false);
  m_runner.Wait();
}

// Null puts the null view back; m_pView therefore never becomes null and is used without a test.
void CDocumentController::SetView(IDocumentView* view) { m_pView = view ? view : m_pNullView.get(); }

// Runs after each finished task. FinishClose returns at once unless a close is waiting and no
// further task is running.
void CDocumentController::AfterTask() {
  emit WorkerFinished();
  FinishClose();
}

// ---- small helpers ----

QString CDocumentController::RememberedFolder(const char* key) const { return m_settings.GetFolder(key); }

void CDocumentController::RememberFolder(const char* key, const QString& chosenPath) {
  m_settings.SetFolder(key, FolderOf(chosenPath));
  m_settings.Sync();
}

// Replaces the status and also empties the counts line and drops the verdict flag. A caller that
// wants counts or the flag has to set them after this call.
void CDocumentController::SetStatus(const QString& text) {
  m_bVerdictShown = false;
  m_statusLine.Clear();
  m_statusLine.AppendLine(ToBytes(text));
  m_countsLine.Clear();
}

// Has no way to report a failure, so it suits messages and file names; SyncToContainer converts
// the typed fields itself in order to refuse what does not fit.
std::string CDocumentController::ToBytes(const QString& text) {
  std::string out;
  if (!text1252::FromQString(text, out)) {
    // Texts of the system are single-byte already; anything else keeps what it can.
    out = text.toLatin1().toStdString();
  }
  return out;
}

// m_form is only a copy and goes stale when the person types. Read it before relying on a field,
// and put it back after a change, or the next read discards that change.
void CDocumentController::ReadForm() { m_form = m_pView->ReadForm(); }
void CDocumentController::PutForm() { m_pView->ShowForm(m_form); }
QString CDocumentController::ContainerPath() const { return FromLocal(m_session.ContainerPath()); }

QString CDocumentController::HashText(const std::vector<uint8_t>& digest) {
  QString text = "SHA512: " + QString::fromStdString(records::HashText(digest.data(), digest.size()));
  // The midpoint counts the 8 characters of the label: a digest text of 128 characters makes 136
  // in all, split after 68, so the first line shows 60 of them and the second 68.
  text.insert(text.size() / 2, "\r\n");
  return text;
}

// There are three outcomes: placeholder lines when the file names no certificate, the bare name
// when the certificate's record is not found, and otherwise the full details with the logo. Logo
// and second line are set in each, so nothing of an earlier file remains.
void CDocumentController::CertificateLines(const CSignatureFile& file, QString& line1, QString& line2,
                                           QByteArray& logo) {
  logo.clear();
  if (file.m_sCertificateName.empty() || file.m_nCertificateID == 0) {
    line1 = "Dummy Company";
    line2 = "Demo only";
    return;
  }
  line1 = Text(file.m_sCertificateName);
  line2.clear();
  const CSignatureData* certificate = file.SigningCertificate();
  if (!certificate) return;
  line1 = Text(certificate->m_sCertificateName);
  // The key length is held in 32-bit words: 64 words are shown as 2048 Bit.
  line2 =
      QString::asprintf("CertID %i, %i Bit RSA, Valid to %s", certificate->m_nCertificateID,
                        certificate->m_nKeyWords * 32, records::DateText(certificate->m_tValidTo).c_str());
  // QByteArray copies the bytes, so the logo does not depend on the certificate's lifetime.
  logo = QByteArray(reinterpret_cast<const char*>(certificate->m_pPicture.data()),
                    static_cast<qsizetype>(certificate->m_pPicture.size()));
}

QString CDocumentController::SuggestedSaveName() const { return Text(m_session.SuggestedSaveName()); }

// Trailing slashes are cut so that a name can be joined with one slash: "/tmp/" becomes "/tmp".
// The loop stops at one character, which keeps a plain "/".
QString CDocumentController::TemporaryFolder() {
  QString folder = QDir::tempPath();
  while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
  return folder;
}

// Tells the person the reason before it returns false, so callers just return. A missing file
// brings two messages, the second with the system's text.
bool CDocumentController::CanOpenForReading(const QString& path) {
  const int error = records::ReadableError(Local(path));
  if (error == 0) return true;
  if (records::IsNotFound(error)) m_prompter.Message("File Not found");
  m_prompter.Message(QString::fromLocal8Bit(records::ErrorText(error).c_str()));
  return false;
}

// ---- opening ----

void CDocumentController::Open(const QString& pathOrEmpty, bool openMode) {
  // With openMode the path names a signed file, otherwise a document to be signed; an empty path
  // asks the person in both cases. The session is reset before the form, so nothing of an earlier
  // file shows through.
  m_session.Reset();
  // The template's look: embedding ticked, encryption off, compression hidden.
  m_form = SDocumentForm();
  PutForm();
  m_pView->SetEnabled(EDocumentControl::ShowComments, false);
  m_pView->SetEnabled(EDocumentControl::Encrypt, false);
  m_pView->SetEnabled(EDocumentControl::Compress, false);
  m_pView->SetShown(EDocumentControl::Compress, false);
  m_pView->SetMoreInfoCaption("More Info");
  m_pView->RefreshStrip({});
  ShowSigner();
  if (openMode) {
    if (pathOrEmpty.isEmpty()) {
      Load();
    } else {
      OpenContainer(pathOrEmpty);
    }
  } else if (pathOrEmpty.isEmpty()) {
    SelectFile();
  } else {
    const int slash = pathOrEmpty.lastIndexOf('/');
    // The title default is left empty here, while SelectFile and DropFile propose the base name.
    SetDocument(pathOrEmpty, QString(), slash < 0 ? QString() : pathOrEmpty.mid(slash + 1));
  }
}

void CDocumentController::OpenContainer(const QString& path) {
  // Checked before the session is touched: a path that cannot be read leaves the current signed
  // file in place.
  if (!CanOpenForReading(path)) return;
  m_bVerdictShown = false;
  const records::EOpenResult opened = records::OpenSessionFile(m_session, Local(path), &m_statusLine);
  if (opened != records::EOpenResult::kOpened) {
    if (opened == records::EOpenResult::kNewerVersion) {
      m_prompter.Message("This file is created by a newer version of Quillora. Please download it from " +
                         QString::fromStdString(installation::DownloadAddress()) + " .");
    }
    m_prompter.Message("Error Could not load the Signature please see the log. ");
    // Back to a clean start: nothing of the unreadable file is kept, and there is nothing to save
    // until a document or a signed file is loaded.
    m_bNothingLoaded = true;
    // The flag above has to be set first, because the sync ends in CommonTail, which disables
    // SaveAs by it. The sync also refreshes hashes, certificate and strip; the form is blanked
    // only afterwards, since the sync fills it.
    SyncFromContainer();
    m_form = SDocumentForm();
    PutForm();
    return;
  }
  m_bNothingLoaded = false;
  // Puts the file's path into the view; StartHashing and StartValidation both read the form again
  // and take the path from there.
  SyncFromContainer();
  // The document is hashed (an embedded copy whatever the flags claim), but for an encrypted copy:
  // only its decrypted bytes can tell (at review), so it is validated on its saved hash. Header sizes
  // that do not fit are reported by the hashing step.
  if (m_session.EmbeddedCopyEncrypted()) {
    m_log.AppendLine("Embedded file is encrypted, Hashvalue of file is checked later (at review).");
    m_log.AppendLine("Validating using saved HASH only.");
    StartValidation();
  } else {
    StartHashing();
  }
}

// ---- commands ----

void CDocumentController::SelectFile() {
  // Saves what has been typed to the session before a new document is set up.
  SyncToContainer();
  // Stays disabled during the dialog. Cancelling enables it again below; after a choice, the syncs
  // and the hashing steps decide its state.
  m_pView->SetEnabled(EDocumentControl::SelectFile, false);
  const QString folder =
      !m_form.sFilePath.isEmpty() ? FolderOf(m_form.sFilePath) : RememberedFolder(kAddFileKey);
  const QString path = m_prompter.OpenFile("Select file", kSelectFilter, folder);
  if (path.isEmpty()) {
    m_pView->SetEnabled(EDocumentControl::SelectFile, true);
    return;
  }
  RememberFolder(kAddFileKey, path);
  const QFileInfo info(path);
  // For "plan.v2.pdf" the proposed title is "plan.v2" and the file name "plan.v2.pdf".
  SetDocument(path, info.completeBaseName(), info.fileName());
}

// Makes path the session's document, starts its hash and then fills in the description. On a
// signed file only the path reaches the session, as its description is fixed.
void CDocumentController::SetDocument(const QString& path, const QString& titleDefault,
                                      const QString& fileName) {
  m_session.ChooseDocument();
  m_bNothingLoaded = false;
  ReadForm();
  m_form.sFilePath = path;
  // The path has to be in the view before hashing starts, because StartHashing reads the form
  // anew.
  PutForm();
  StartHashing();
  // A missing document lets the person choose another one, which has been set up by now: the
  // missing one's name must not overwrite it.
  ReadForm();
  if (m_form.sFilePath != path) return;
  CSignatureFile& file = m_session.File();
  if (!m_session.IsSigned()) {
    // Defaults are for a first document only. When an unsigned document is replaced, the name
    // changes but the fields stay as they are, even the empty ones.
    if (file.m_sFileName.empty()) {
      // The new document's defaults, as the CLI and the page take them; the title is the window's.
      const records::SDescription defaults = m_session.NewDocumentDescription(ToBytes(fileName));
      // Only empty fields are filled, so typed text wins over the defaults.
      if (m_form.sTitle.isEmpty()) m_form.sTitle = titleDefault;
      if (m_form.sCreated.isEmpty()) m_form.sCreated = Text(defaults.sCreated.value_or(""));
      if (m_form.sVersion.isEmpty()) m_form.sVersion = Text(defaults.sVersion.value_or(""));
      if (m_form.sStatus.isEmpty()) m_form.sStatus = Text(defaults.sStatus.value_or(""));
    }
    file.m_sFileName = ToBytes(fileName);
    PutForm();
  }
  SyncToContainer();
}

void CDocumentController::Load() {
  // The order matters: the offer to save comes only when no work is using the signed file.
  if (RefuseWhileWorking() || !AskToSave()) return;
  const QString path = m_prompter.OpenFile("Load", kLoadFilter, RememberedFolder(kSaveLoadKey));
  if (path.isEmpty()) return;
  RememberFolder(kSaveLoadKey, path);
  OpenContainer(path);
}

void CDocumentController::SaveAs() { SaveUnderNewName(); }

// Returns false when the person cancels the dialog, and then no folder is remembered. A file with
// an embedded document takes a different save path from one without.
bool CDocumentController::SaveUnderNewName() {
  const QString path =
      m_prompter.SaveFile("Save as", kSaveFilter, RememberedFolder(kSaveSigKey), SuggestedSaveName());
  if (path.isEmpty()) return false;
  RememberFolder(kSaveSigKey, path);
  if (m_session.File().HasEmbeddedFile()) return SaveInPlace(path);
  return SaveToNewFile(path);
}

// Shares m_bLogShown with BusyOn and BusyOff, which open and close the log themselves, so the
// caption stays in step.
void CDocumentController::ToggleLog() {
  m_bLogShown = !m_bLogShown;
  m_pView->SetMoreInfoCaption(m_bLogShown ? "Return" : "More Info");
  m_pView->ShowLog(m_bLogShown, !m_session.File().m_pFileHash.empty());
}

// True means the window may close now. While work runs the answer is false, and FinishClose
// completes the close later; asking again meanwhile adds no second log line.
bool CDocumentController::RequestClose() {
  if (m_runner.IsRunning()) {
    // Only a hash can stop early; the other work is waited for.
    m_runner.Cancel();
    if (!m_bClosePending) m_log.AppendLine("Closing when the running work has finished..");
    m_bClosePending = true;
    return false;
  }
  // Set before the question about saving and taken back when that question ends the close.
  m_bClosing = true;
  if (!AskToSave()) {
    m_bClosing = false;
    return false;
  }
  return true;
}

// Completes a close that RequestClose put off. If another task is running, the request stays
// pending until that one finishes.
void CDocumentController::FinishClose() {
  if (!m_bClosePending || m_runner.IsRunning()) return;
  // Cleared before the question, so a person who decides to stay has to ask for the close again.
  m_bClosePending = false;
  m_bClosing = true;
  if (m_bBusy) BusyOff();
  if (!AskToSave()) {
    m_bClosing = false;
    return;
  }
  emit CloseAllowed();
  m_pView->CloseWindow();
}

void CDocumentController::ShowDetails(int index) {
  // The records belong to the signed file, which running work may be changing.
  if (m_runner.IsRunning()) return;
  const CRecordList& list = m_session.File().m_SignatureList;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  SCommentsRequest request;
  request.bAddMode = false;
  request.sBannerTitle = "Digital Signature Info";
  request.sBannerSubtitle = "Detailed Digital Signature Info";
  request.sText = Text(records::GetReportText(*list[static_cast<size_t>(index)]));
  m_prompter.ShowComments(request);
}

void CDocumentController::Print() {
  // The report carries the status line's text as its security status.
  m_pView->PrintReport(m_session.File(), text1252::ToQString(m_statusLine.Text()));
}

// True means refused, and the caller must return. Both conditions are needed: between the end of a
// hash and the start of validation no task need be running, yet busy mode is still on.
bool CDocumentController::RefuseWhileWorking() {
  // The running work reads or writes this signed file (a save may be half written): another file
  // must not take its place before it has finished.
  if (!m_bBusy && !m_runner.IsRunning()) return false;
  m_prompter.Message(
      "Please wait until the running work has finished (see the log), then open the file again.");
  return true;
}

void CDocumentController::DropFile(const QString& path) {
  if (path.isEmpty() || RefuseWhileWorking()) return;
  // The suffix alone decides, in either case of letters: "a.sf" is opened as a signed file,
  // "a.pdf" is taken as a document to sign.
  const bool container = QFileInfo(path).suffix().compare("SF", Qt::CaseInsensitive) == 0;
  if (container) {
    if (AskToSave()) OpenContainer(path);
    return;
  }
  const CSignatureFile& file = m_session.File();
  // The same condition under which CommonTail disables SelectFile; a drop does not pass through
  // that button, so it is tested here too.
  if (file.HasEmbeddedFile() && m_session.IsSigned() && file.m_bEmbed) {
    m_prompter.Message(
        "This signature holds its signed file already. Open or start another signature to sign a new file.");
    return;
  }
  SyncToContainer();
  const QFileInfo info(path);
  SetDocument(path, info.completeBaseName(), info.fileName());
}

// ---- syncs ----

void CDocumentController::SyncToContainer() {
  ReadForm();
  if (!m_session.IsSigned()) {
    // Each field the file's single-byte texts cannot hold keeps its previous text; the first
    // refusal is said.
    records::SDescription description;
    // The pairs hold references, so assigning to a target in the loop writes straight into
    // description. A refused text leaves its optional empty.
    const std::pair<const QString&, std::optional<std::string>&> fields[] = {
        {m_form.sVersion, description.sVersion}, {m_form.sCreated, description.sCreated},
        {m_form.sStatus, description.sStatus},   {m_form.sTitle, description.sTitle},
        {m_form.sOther, description.sOther},     {m_form.sProjectID, description.sProjectID}};
    bool refused = false;
    for (const auto& [text, target] : fields) {
      std::string bytes;
      QChar bad;
      if (text1252::FromQString(text, bytes, &bad)) {
        target = std::move(bytes);
      } else if (!refused) {
        m_prompter.Message(text1252::RefusalText(bad));
        refused = true;
      }
    }
    description.bCompress = m_form.bCompress;
    description.bEmbed = m_form.bEmbed;
    description.bEncrypt = m_form.bEncrypt;
    m_session.ApplyDescription(Local(m_form.sFilePath), description);
  } else {
    // Once signed, the description passed on is empty and only the path is updated.
    m_session.ApplyDescription(Local(m_form.sFilePath), records::SDescription());
  }
  CommonTail();
}

// Overwrites the form's texts and flags with the session's. Anything typed since the last
// SyncToContainer is lost, so call that first where edits matter.
void CDocumentController::SyncFromContainer() {
  const CSignatureFile& file = m_session.File();
  m_form.sFilePath = FromLocal(file.m_sFilePath);
  m_form.sVersion = Text(file.m_sVersion);
  m_form.sCreated = Text(file.m_sCreated);
  m_form.sStatus = Text(file.m_sStatus);
  m_form.sTitle = Text(file.m_sTitle);
  m_form.sOther = Text(file.m_sOther);
  m_form.sProjectID = Text(file.m_sProjectID);
  // An empty digest is shown as an empty text; HashText would still produce the label.
  m_pView->ShowHashes(file.m_pFileHash.empty() ? QString() : HashText(file.m_pFileHash),
                      file.m_pFileInfoHash.empty() ? QString() : HashText(file.m_pFileInfoHash));
  m_form.bCompress = file.m_bCompress != 0;
  m_form.bEmbed = file.m_bEmbed != 0;
  m_form.bEncrypt = file.m_bEncrypt != 0;
  QString line1, line2;
  QByteArray logo;
  CertificateLines(file, line1, line2, logo);
  m_pView->ShowCertificate(line1, line2, logo);
  m_pView->SetEnabled(EDocumentControl::ShowComments, !file.m_sComments.empty());
  m_pView->RefreshStrip(strip::Entries(file.m_SignatureList));
  PutForm();
  CommonTail();
}

// Derives the controls from the session, not from the form, so the session must be up to date when
// this runs.
void CDocumentController::CommonTail() {
  const CSignatureFile& file = m_session.File();
  const bool hasHash = !file.m_pFileHash.empty();
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, hasHash);
  m_pView->SetShown(EDocumentControl::ExternalCompare, hasHash);
  m_pView->SetEnabled(EDocumentControl::SaveAs, !m_bNothingLoaded);
  const bool isSigned = m_session.IsSigned();
  // Choosing a document is blocked only when all three hold. A signed file whose document lies
  // outside it keeps the button, so that the document can be located.
  m_pView->SetEnabled(EDocumentControl::SelectFile, !(file.HasEmbeddedFile() && isSigned && file.m_bEmbed));
  Lock(isSigned);
  m_pView->ShowModified(m_session.Modified());
}

// Also called with false, which unlocks the fields again when an unsigned file follows a signed
// one. MergeSig works the other way round and needs a signed file.
void CDocumentController::Lock(bool isSigned) {
  for (EDocumentControl c : {EDocumentControl::Embed, EDocumentControl::Encrypt, EDocumentControl::Version,
                             EDocumentControl::Status, EDocumentControl::Title})
    m_pView->SetEnabled(c, !isSigned);
  for (EDocumentControl c : {EDocumentControl::ProjectID, EDocumentControl::Other, EDocumentControl::Created,
                             EDocumentControl::FilePath})
    m_pView->SetReadOnly(c, isSigned);
  m_pView->SetEnabled(EDocumentControl::MergeSig, isSigned);
}

// ---- busy mode ----

void CDocumentController::BusyOn() {
  m_bBusy = true;
  // Has to be on before a task starts: BusyOff leaves it off, and a hash stops when it is off.
  m_log.SetKeepRunning(true);
  m_bLogShown = true;
  m_pView->ShowBusy(true);
  m_pView->ShowLog(true, !m_session.File().m_pFileHash.empty());
  // Keeps the log in view during the work, as its toggle cannot be used until BusyOff.
  m_pView->SetEnabled(EDocumentControl::MoreInfo, false);
  m_pView->SetMoreInfoCaption("Return");
}

void CDocumentController::BusyOff() {
  // Hides the log even if the person had opened it before the work began.
  m_bBusy = false;
  m_log.SetKeepRunning(false);
  m_pView->ShowBusy(false);
  m_pView->SetEnabled(EDocumentControl::MoreInfo, true);
  m_pView->SetMoreInfoCaption("More Info");
  m_bLogShown = false;
  m_pView->ShowLog(false, !m_session.File().m_pFileHash.empty());
}

// ---- hashing and validation ----

void CDocumentController::StartHashing() {
  ReadForm();
  const QString path = m_form.sFilePath;
  // The plan settles whether there is something to hash. Any kind but kReady is reported and ends
  // here, before busy mode is entered.
  const records::SHashPlan plan = records::PrepareHashFile(m_session, Local(path), &m_log);
  if (plan.kind != records::EHashSource::kReady) {
    ReportHashSource(plan, path);
    return;
  }
  BusyOn();
  m_log.AppendLine("Hashing " + Local(path) + "\r\n");
  // Hashing is the cancellable kind, which lets RequestClose cut it short. If the task does not
  // start, the digest is dropped and busy mode is ended here instead of in OnHashed.
  if (!StartTask<bool>(
          ETaskKind::kCancellable, [this] { return m_session.Hash(m_log); },
          [this](bool ok) { OnHashed(ok); })) {
    m_session.ForgetDigest();
    BusyOff();
  }
}

// Tells the person why no hash was started. Apart from a mismatch, the failures end by enabling
// SelectFile, which may still be disabled from the choice that led here.
void CDocumentController::ReportHashSource(const records::SHashPlan& plan, const QString& path) {
  const CSignatureFile& file = m_session.File();
  switch (plan.kind) {
    case records::EHashSource::kMisplaced: ReportDocumentMismatch(); return;
    case records::EHashSource::kEmbeddedUnreadable: {
      const QString text = "Error could not open embedded file. Press more info button.";
      m_prompter.Message(text);
      SetStatus(text);
      break;
    }
    case records::EHashSource::kNotFound:
    case records::EHashSource::kUnreadable:
      m_prompter.Message(QString::fromLocal8Bit(plan.sError.c_str()));
      if (plan.kind == records::EHashSource::kNotFound) {
        QString text = "File Not found, Please Select file.\r\n";
        if (!file.m_sFileName.empty()) text += "(Original file name : " + Text(file.m_sFileName) + ").";
        m_prompter.Message(text);
        SetStatus("File Not found, Please Select file.");
        // Nested call: a new choice runs through SetDocument and StartHashing before this returns
        // to the SetDocument of the missing file, which then sees a different path and stops.
        SelectFile();
      }
      break;
    case records::EHashSource::kTooLarge:
      m_prompter.Message("The file " + path +
                         " is 4 GiB or larger.\r\nSigned files can hold documents smaller than 4 GiB only.");
      SetStatus("The file is too large to sign.");
      break;
    case records::EHashSource::kReady: return;
  }
  m_pView->SetEnabled(EDocumentControl::SelectFile, true);
}

void CDocumentController::OnHashed(bool ok) {
  if (!ok) {
    BusyOff();
    // No message when a close is pending, because that request is what cancelled the hash.
    if (!m_bClosePending) m_prompter.Message("File calculation aborted");
    m_pView->SetEnabled(EDocumentControl::SelectFile, true);
    m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
    return;
  }
  m_pView->SetEnabled(EDocumentControl::SelectFile, true);
  // Fetches what was typed during the hash; HashCheck puts m_form back into the view and would
  // otherwise overwrite it with older text.
  ReadForm();
  HashCheck();
}

// Decides what follows a completed hash: validation for a signed file that matches or cannot be
// compared yet, a message for a mismatch, and the unsigned status otherwise.
void CDocumentController::HashCheck() {
  const records::EDocumentCheck check = m_session.HashCheck();
  const CSignatureFile& file = m_session.File();
  if (check == records::EDocumentCheck::kMismatch) {
    BusyOff();  // the work has ended: no busy wheel behind the message
    ReportDocumentMismatch();
  }
  // This path runs no SyncFromContainer afterwards, so the new hash has to be shown here.
  if (check == records::EDocumentCheck::kUnsigned)
    m_pView->ShowHashes(HashText(file.m_pFileHash),
                        file.m_pFileInfoHash.empty() ? QString() : HashText(file.m_pFileInfoHash));
  PutForm();
  SyncToContainer();
  switch (check) {
    case records::EDocumentCheck::kNotChecked:
      m_log.AppendLine("Embedded file is encrypted, Hashvalue of file is checked later (at review).");
      m_log.AppendLine("Validating using saved HASH only.");
      // With a close pending, no validation is started, as it would have to be waited for; ending
      // busy mode is enough.
      if (m_bClosePending) {
        BusyOff();
      } else {
        StartValidation();
      }
      return;
    case records::EDocumentCheck::kMismatch: return;
    case records::EDocumentCheck::kSignedMatch:
      if (m_bClosePending) {
        BusyOff();
      } else {
        StartValidation();
      }
      return;
    case records::EDocumentCheck::kUnsigned:
      BusyOff();
      SetStatus("Document unsigned.");
      return;
  }
}

// Reached from ReportHashSource before busy mode starts, or from HashCheck after it has ended. The
// log and the status get the same line; the message box adds the original file name when it is
// known.
void CDocumentController::ReportDocumentMismatch() {
  const CSignatureFile& file = m_session.File();
  QString text =
      "Error the File Hash Value of the file does not match with the File Hash value of the signature.\r\n"
      "This can happen if the content of the file is changed. Please try to select the correct file.\r\n";
  if (!file.m_sFileName.empty()) text += "(Original file name : " + Text(file.m_sFileName) + ").";
  m_prompter.Message(text);
  const QString line = "Signature is not valid for selected file. Hash value mismatch.";
  m_log.AppendLine(ToBytes(line));
  SetStatus(line);
}

// SetStatus comes before the counts and the flag because it clears both.
void CDocumentController::ShowVerdict() {
  const validation::SVerdictSummary summary = m_session.Summary();
  m_log.AppendLine(summary.headline);
  SetStatus(Text(summary.headline));
  m_countsLine.AppendLine(validation::CountsLine(summary));
  m_bVerdictShown = true;
}

void CDocumentController::StartValidation() {
  // Busy mode is already on when HashCheck leads here, but not when OpenContainer starts
  // validation directly for an encrypted copy.
  BusyOn();
  // Both ways out, OnValidated and the failed start below, have to enable Load again.
  m_pView->SetEnabled(EDocumentControl::Load, false);
  ReadForm();
  const std::string path = Local(m_form.sFilePath);
  if (m_session.File().HasEmbeddedFile()) {
    m_log.AppendLine("Validating Signature file, original path= " + path + ".\r\n");
  } else {
    m_log.AppendLine("Validating " + path + "\r\n");
  }
  // Validation is the waited kind: a close request during it takes effect only when it has ended.
  if (!StartTask<bool>(
          ETaskKind::kWaited, [this] { return m_session.Validate(&m_log); },
          [this](bool valid) { OnValidated(valid); })) {
    m_pView->SetEnabled(EDocumentControl::Load, true);
    BusyOff();
  }
}

void CDocumentController::OnValidated(bool valid) {
  m_pView->SetEnabled(EDocumentControl::Load, true);
  if (!valid) {
    // Ended before the message box, so no busy display stands behind it.
    BusyOff();
    const QString text = "The signature is not valid.";
    m_prompter.Message(text);
    SetStatus(text);
    // Comes after SetStatus, which would empty the counts line again.
    m_countsLine.AppendLine(validation::CountsLine(m_session.Summary(false)));
    SyncFromContainer();
    return;
  }
  // The verdict's words as verify and the report give them for what this window checked.
  ShowVerdict();
  BusyOff();
  // Redraws strip, certificate and hashes from the session as validation left it; the failed case
  // above does the same.
  SyncFromContainer();
}
