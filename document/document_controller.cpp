#include "document/document_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/prompter.h"
#include "settings/settings_store.h"
#include "settings/text_1252.h"
#include "records/container_file.h"
#include "installation/installation.h"
#include "document/document_view.h"
#include "document/notification.h"
#include "records/record_stream.h"
#include "records/password.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "records/verdict.h"

namespace {

// A view that shows nothing: the controller runs without a window (benchmarks, tests of the
// logic alone).
class CNullDocumentView : public IDocumentView {
 public:
  SDocumentForm ReadForm() const override { return m_form; }
  void ShowForm(const SDocumentForm& form) override { m_form = form; }
  void SetEnabled(EDocumentControl, bool) override {}
  void SetShown(EDocumentControl, bool) override {}
  void SetReadOnly(EDocumentControl, bool) override {}
  void SetMoreInfoCaption(const QString&) override {}
  void ShowBusy(bool) override {}
  void ShowLog(bool, bool) override {}
  void ShowHashes(const QString&, const QString&) override {}
  void ShowCertificate(const QString&, const QString&, const QByteArray&) override {}
  void RefreshStrip(const std::vector<SStripEntry>&) override {}
  void SetWaitCursor(bool) override {}
  void CloseWindow() override {}
  void PrintReport(const CSignatureFile&, const QString&) override {}

 private:
  SDocumentForm m_form;
};

CNullDocumentView g_nullView;

const char* const kNotifyFailedText =
    "Error could not send Email Notification.\r\nClick on more info to get more info about this error.";
const char* const kSaveFailedText =
    "Error could not save file.\r\n Click on more info to get more info about this error.";
const char* const kLoadFilter = "Signed File (*.SF)|*.SF|other|*.*|";
const char* const kSaveFilter = "Signed File (*.SF)|*.SF|";
const char* const kSelectFilter = "All files |*.*|";
// The format stores a document's length in 32 bits.
constexpr uint64_t kLargestDocument = 0xFFFFFFFFull;

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
QString Text(const std::string& bytes) { return text1252::ToQString(bytes); }

bool Exists(const QString& path) {
  struct stat st;
  return !path.isEmpty() && ::stat(Local(path).c_str(), &st) == 0;
}

// Everything before the last '/', empty when there is none.
QString FolderOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The wait cursor for the length of a command on the window's thread.
class CWaitCursor {
 public:
  explicit CWaitCursor(IDocumentView* view) : m_pView(view) { m_pView->SetWaitCursor(true); }
  ~CWaitCursor() { m_pView->SetWaitCursor(false); }

 private:
  IDocumentView* m_pView;
};

}  // namespace

CDocumentController::CDocumentController(CSettingsStore& settings, IPrompter& prompter,
                                         CSignatureData* activeSignature, std::function<time_t()> clock,
                                         QObject* parent)
    : QObject(parent),
      m_pSignatureFile(std::make_unique<CSignatureFile>()),
      m_pCurrentSignatureData(activeSignature),
      m_settings(settings),
      m_prompter(prompter),
      m_pView(&g_nullView),
      m_clock(clock ? std::move(clock) : [] { return time(nullptr); }) {}

CDocumentController::~CDocumentController() {
  // A hash stops at once; any other work has to end before the container goes.
  m_log.SetKeepRunning(false);
  JoinWorker();
  CloseDocumentStream();
}

void CDocumentController::SetView(IDocumentView* view) { m_pView = view ? view : &g_nullView; }

// ---- small helpers ----

QString CDocumentController::Now(const char* format) const {
  const time_t t = m_clock();
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tmv);
  return QString::fromLatin1(buf);
}

bool CDocumentController::IsSigned() const { return validation::IsSigned(*m_pSignatureFile); }

QString CDocumentController::RememberedFolder(const char* key) const { return m_settings.GetFolder(key); }

void CDocumentController::RememberFolder(const char* key, const QString& chosenPath) {
  m_settings.SetFolder(key, FolderOf(chosenPath));
  m_settings.Sync();
}

void CDocumentController::SetStatus(const QString& text) {
  m_bVerdictShown = false;
  m_statusLine.Clear();
  m_statusLine.AppendLine(ToBytes(text));
}

std::string CDocumentController::ToBytes(const QString& text) {
  std::string out;
  if (!text1252::FromQString(text, out)) {
    // Texts of the system are single-byte already; anything else keeps what it can.
    out = text.toLatin1().toStdString();
  }
  return out;
}

void CDocumentController::ReadForm() { m_form = m_pView->ReadForm(); }
void CDocumentController::PutForm() { m_pView->ShowForm(m_form); }

QString CDocumentController::HashText(const std::vector<uint8_t>& digest) {
  QString text = "SHA512: " + QString::fromStdString(records::HashText(digest.data(), digest.size()));
  text.insert(text.size() / 2, "\r\n");
  return text;
}

void CDocumentController::CertificateLines(CSignatureFile& file, QString& line1, QString& line2,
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
  line2 =
      QString::asprintf("CertID %i, %i Bit RSA, Valid to %s", certificate->m_nCertificateID,
                        certificate->m_nKeyWords * 32, records::DateText(certificate->m_tValidTo).c_str());
  logo = QByteArray(reinterpret_cast<const char*>(certificate->m_pPicture.data()),
                    static_cast<qsizetype>(certificate->m_pPicture.size()));
}

QString CDocumentController::SuggestedSaveName() const {
  const std::string name = m_pSignatureFile->m_sFileName + "_" + Now("%y%m%d").toStdString() + ".SF";
  return Text(SafeBaseName(name, "Signature.SF"));
}

// ---- opening ----

void CDocumentController::Open(const QString& pathOrEmpty, bool openMode) {
  m_bOpenMode = openMode;
  m_bNewSignatureMode = !openMode;
  m_sStartPath = pathOrEmpty;
  m_pSignatureFile->Reset();
  // The template's look: embedding ticked, encryption off, compression hidden.
  m_form = SDocumentForm();
  PutForm();
  m_pView->SetEnabled(EDocumentControl::ShowComments, false);
  m_pView->SetEnabled(EDocumentControl::Encrypt, false);
  m_pView->SetEnabled(EDocumentControl::Compress, false);
  m_pView->SetShown(EDocumentControl::Compress, false);
  m_pView->SetMoreInfoCaption("More Info");
  m_pView->RefreshStrip({});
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
    SetDocument(pathOrEmpty, QString(), slash < 0 ? QString() : pathOrEmpty.mid(slash + 1));
  }
}

// ---- commands ----

void CDocumentController::SelectFile() {
  SyncToContainer();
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
  SetDocument(path, info.completeBaseName(), info.fileName());
}

void CDocumentController::SetDocument(const QString& path, const QString& titleDefault,
                                      const QString& fileName) {
  m_bModified = true;
  m_pSignatureFile->ForgetEmbeddedFile();
  m_bDocumentChosen = true;
  ReadForm();
  m_form.sFilePath = path;
  PutForm();
  m_pHASH.clear();
  StartHashing();
  // A missing document lets the person choose another one, which has been set up by now: the
  // missing one's name must not overwrite it.
  ReadForm();
  if (m_form.sFilePath != path) return;
  CSignatureFile& file = *m_pSignatureFile;
  if (!IsSigned()) {
    if (file.m_sFileName.empty()) {
      if (m_form.sTitle.isEmpty()) m_form.sTitle = titleDefault;
      if (m_form.sCreated.isEmpty()) m_form.sCreated = Now("%Y-%m-%d");
      if (m_form.sVersion.isEmpty()) m_form.sVersion = "01";
      if (m_form.sStatus.isEmpty()) m_form.sStatus = "Released";
    }
    file.m_sFileName = ToBytes(fileName);
    PutForm();
  }
  SyncToContainer();
}

void CDocumentController::Load() {
  if (RefuseWhileWorking()) return;
  AskToSave();
  const QString path = m_prompter.OpenFile("Load", kLoadFilter, RememberedFolder(kSaveLoadKey));
  if (path.isEmpty()) return;
  RememberFolder(kSaveLoadKey, path);
  OpenContainer(path);
}

void CDocumentController::SaveAs() {
  const QString path =
      m_prompter.SaveFile("Save as", kSaveFilter, RememberedFolder(kSaveSigKey), SuggestedSaveName());
  if (path.isEmpty()) return;
  RememberFolder(kSaveSigKey, path);
  if (m_pSignatureFile->HasEmbeddedFile()) {
    SaveInPlace(path);
  } else {
    SaveToNewFile(path);
  }
}

void CDocumentController::ToggleLog() {
  m_bLogShown = !m_bLogShown;
  m_pView->SetMoreInfoCaption(m_bLogShown ? "Return" : "More Info");
  m_pView->ShowLog(m_bLogShown, !m_pSignatureFile->m_pFileHash.empty());
}

bool CDocumentController::RequestClose() {
  if (IsWorkerRunning()) {
    // Only a hash can stop early; the other work is waited for.
    if (m_bHashing) m_log.SetKeepRunning(false);
    if (!m_bClosePending) m_log.AppendLine("Closing when the running work has finished..");
    m_bClosePending = true;
    return false;
  }
  m_bClosing = true;
  AskToSave();
  return true;
}

void CDocumentController::FinishClose() {
  if (!m_bClosePending || IsWorkerRunning()) return;
  m_bClosePending = false;
  m_bClosing = true;
  if (m_bBusy) BusyOff();
  AskToSave();
  emit CloseAllowed();
  m_pView->CloseWindow();
}

void CDocumentController::ShowDetails(int index) {
  // The records belong to the container, which a running worker may be changing.
  if (IsWorkerRunning()) return;
  const CRecordList& list = m_pSignatureFile->m_SignatureList;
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
  m_pView->PrintReport(*m_pSignatureFile, text1252::ToQString(m_statusLine.Text()));
}

bool CDocumentController::RefuseWhileWorking() {
  // The running work reads or writes this container (a save may be half written): another file
  // must not take its place before it has finished.
  if (!m_bBusy && !IsWorkerRunning()) return false;
  m_prompter.Message(
      "Please wait until the running work has finished (see the log), then open the file again.");
  return true;
}

void CDocumentController::DropFile(const QString& path) {
  if (path.isEmpty() || RefuseWhileWorking()) return;
  const bool container = QFileInfo(path).suffix().compare("SF", Qt::CaseInsensitive) == 0;
  if (container) {
    AskToSave();
    OpenContainer(path);
    return;
  }
  if (m_pSignatureFile->HasEmbeddedFile() && IsSigned() && m_pSignatureFile->m_bEmbed) {
    m_prompter.Message(
        "This signature holds its signed file already. Open or start another signature to sign a new file.");
    return;
  }
  SyncToContainer();
  const QFileInfo info(path);
  SetDocument(path, info.completeBaseName(), info.fileName());
}

// ---- review ----

QString CDocumentController::TemporaryFolder() {
  QString folder = QDir::tempPath();
  while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
  return folder;
}

bool CDocumentController::OpenWithSystem(const QString& path) {
  return m_prompter.OpenUrl(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

void CDocumentController::Review() {
  CWaitCursor wait(m_pView);
  CSignatureFile& file = *m_pSignatureFile;
  if (file.m_sFilePath.empty()) {
    m_prompter.Message("No file exist");
    return;
  }
  if (file.HasEmbeddedFile() && file.m_bEmbed) {
    ReviewEmbedded();
    return;
  }
  const QString path = FromLocal(file.m_sFilePath);
  if (!Exists(path)) {
    m_prompter.Message("The file " + path + " does not exist.\r\n");
    return;
  }
  if (!OpenWithSystem(path)) m_prompter.Message("Failed to start file: " + path);
}

void CDocumentController::ReviewEmbedded() {
  CSignatureFile& file = *m_pSignatureFile;
  CFileInStream stream;
  uint32_t length = 0;
  if (!file.OpenEmbeddedFile(Local(m_sSignatureFilePath), stream, length, &m_log)) {
    m_prompter.Message("Could not open embeddedFile");
    return;
  }
  const bool encrypted = file.m_bEncrypt != 0;
  if (encrypted && !file.CheckEmbeddedPassword(std::string())) {
    SPasswordDialogRequest request;
    request.mode = EPasswordDialogMode::EnterPassword;
    request.sHeading = "Encrypted File Password.";
    request.sText = "The embedded file is encrypted, Enter the password to decrypt file. ";
    SPasswordDialogResult result;
    if (!m_prompter.PasswordDialog(request, result)) return;
    const bool matches = file.CheckEmbeddedPassword(result.sPassword);
    std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
    if (!matches) {
      m_prompter.Message("Incorrect password");
      return;
    }
  }

  // The review copy in the temporary folder is made here, new and readable by its owner only: a
  // file or link that is there already (another user may have placed it) is never written through.
  const QString name = Text(file.m_sFileName);
  QString target = FromLocal(PathInFolder(Local(TemporaryFolder()), "Temp_", file.m_sFileName));
  bool chosen = false;
  bool mustChoose = false;
  int fd = -1;
  auto createExclusive = [&] {
    fd = ::open(Local(target).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? 0 : errno;
  };
  const QString cannotSave = "Error could not save to " + target + ".\r\nTry to save in a different path.";
  int error = createExclusive();
  if (error == EEXIST) {
    if (m_prompter.Question(
            "The file already exist in the temporary folder.\r\nDo you want to overwrite the file?\r\n" +
            target)) {
      ::unlink(Local(target).c_str());
      error = createExclusive();
      if (error != 0) {
        m_prompter.Message(cannotSave);
        mustChoose = true;
      }
    } else {
      mustChoose = true;
    }
  } else if (error != 0) {
    m_prompter.Message(cannotSave);
    mustChoose = true;
  }
  if (mustChoose) {
    chosen = true;
    target = m_prompter.SaveFile("Open file for review", "All files (*.*)|*.*|", QString(),
                                 Text(SafeBaseName("TMP_" + SafeBaseName(file.m_sFileName))));
    if (target.isEmpty()) return;
    if (std::string refusal; !OutputLinkAllowed(Local(target), &refusal)) {
      m_prompter.Message(FromLocal(refusal));
      return;
    }
  }
  // Only the empty file made here is removed again when nothing can be written into it.
  const QString created = chosen ? QString() : target;

  if (encrypted) {
    stream.Close();
    if (fd >= 0) ::close(fd);
    m_sReviewTarget = target;
    m_bReviewTargetChosen = chosen;
    m_sReviewTargetCreated = created;
    BusyOn();
    m_pView->SetShown(EDocumentControl::Review, false);
    // A copy in the temporary folder is only looked at and offered for deletion: it need not
    // survive a crash, so it is not synced; one the person placed is.
    if (!StartWorker([this, target, chosen] {
          return m_pSignatureFile->AESDecryptEmbeddedFile(Local(m_sSignatureFilePath), Local(target), &m_log,
                                                          chosen)
                     ? int(kExported)
                     : int(kExportFailed);
        })) {
      m_pView->SetShown(EDocumentControl::Review, true);
      BusyOff();
      if (!created.isEmpty()) ::unlink(Local(created).c_str());
      m_sReviewTarget.clear();
      m_sReviewTargetCreated.clear();
    }
    return;
  }

  // A plain copy, on this thread, readable by its owner only even where it replaces a file. A file
  // the person named is written whole and renamed into place, so that the link rule checked above
  // holds for the very write (no link can be put there in between).
  CAtomicFileOutStream chosenOut;
  if (fd < 0) {
    std::string why;
    if (!chosenOut.Open(Local(target), &why, EFileAccess::kOwnerOnly)) {
      stream.Close();
      m_log.AppendLine(why);
      m_prompter.Message(chosenOut.LinkRefused()
                             ? FromLocal(why)
                             : "Error could not save to " + target + ".\r\nTry to save in a different path.");
      return;
    }
  }
  bool ok = true;
  std::vector<uint8_t> piece(64 * 1024);
  try {
    for (uint64_t done = 0; ok && done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done));
      stream.Read(piece.data(), n);
      if (chosenOut.IsOpen()) {
        chosenOut.Write(piece.data(), n);
        done += n;
        continue;
      }
      for (size_t off = 0; ok && off < n;) {
        const ssize_t w = ::write(fd, piece.data() + off, n - off);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        off += w > 0 ? static_cast<size_t>(w) : 0;
      }
      done += n;
    }
  } catch (const CStreamError& e) {
    m_log.AppendLine(e.what());
    ok = false;
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && chosenOut.IsOpen()) {
    std::string why;
    ok = chosenOut.Commit(&why);
    if (!ok) m_log.AppendLine(why);
  }
  stream.Close();
  if (!ok) {
    if (!created.isEmpty()) ::unlink(Local(created).c_str());
    m_prompter.Message("Error could not save to " + target + ".\r\nTry to save in a different path.");
    return;
  }
  OpenReviewCopy(target, chosen);
}

void CDocumentController::OpenReviewCopy(const QString& path, bool chosen) {
  if (!OpenWithSystem(path)) {
    m_prompter.Message("Failed to start the file.\r\n Please try to open it manually in address: " + path);
    return;
  }
  if (chosen) {
    m_prompter.Message("File created in : " + path);
    return;
  }
  if (!Exists(path)) return;
  if (m_prompter.Question(
          "Appropriate software is used to open the temporary file (for review) in a separate "
          "window.\r\nFile Path: " +
          path + "\r\n\r\nDo you want to delete the temporary file (for privacy reasons)?")) {
    ::unlink(Local(path).c_str());
  } else {
    m_prompter.Message("Temporary file not deleted and remains in: " + path);
  }
}

void CDocumentController::OnExportFinished(int code) {
  BusyOff();
  m_pView->SetShown(EDocumentControl::Review, true);
  const QString target = m_sReviewTarget;
  const bool chosen = m_bReviewTargetChosen;
  const QString created = m_sReviewTargetCreated;
  m_sReviewTarget.clear();
  m_bReviewTargetChosen = false;
  m_sReviewTargetCreated.clear();
  if (code == kExported) {
    SyncFromContainer();
    // The decrypted copy matched the signed hash before it was written: the document is checked
    // now, as verify checks it with the password.
    if (m_nDocumentMatches < 0) {
      m_nDocumentMatches = 1;
      if (m_bVerdictShown) ShowVerdict();
    }
    OpenReviewCopy(target, chosen);
    return;
  }
  if (!created.isEmpty()) ::unlink(Local(created).c_str());
  const QString text =
      "Error could not Export file.\r\nClick on more info to get more info about this error.";
  SetStatus(text);
  m_prompter.Message(text);
  SyncFromContainer();
}

// ---- external compare ----

void CDocumentController::ExternalCompare() {
  CWaitCursor wait(m_pView);
  ReadForm();
  CSignatureFile& file = *m_pSignatureFile;
  if (file.m_pFileHash.empty()) {
    m_prompter.Message("Please add a file to the signature");
    return;
  }
  const QString path = m_prompter.OpenFile("External compare", kSelectFilter, FolderOf(m_form.sFilePath));
  if (path.isEmpty()) return;
  m_pHASH.clear();
  CloseDocumentStream();
  const int fd = ::open(Local(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    m_prompter.Message(QString::fromLocal8Bit(std::strerror(error)));
    if (error == ENOENT) m_prompter.Message("File Not found.\r\n");
    return;
  }
  m_nFileLength = static_cast<uint64_t>(st.st_size);
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, false);
  m_bCompareMode = true;
  BusyOn();
  m_log.AppendLine("Reading external Hash " + Local(path) + "\r\n");
  if (!StartHashWorker(fd, m_nFileLength, true)) {
    m_bCompareMode = false;
    m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
    BusyOff();
  }
}

void CDocumentController::OnCompareHashed() {
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
  m_bCompareMode = false;
  CSignatureFile& file = *m_pSignatureFile;
  const std::vector<uint8_t>& stored = file.m_pFileHash;
  const bool differs = !stored.empty() && (m_pHASH.size() < stored.size() ||
                                           std::memcmp(m_pHASH.data(), stored.data(), stored.size()) != 0);
  if (differs) {
    for (const std::string& line :
         {std::string("External file Hash:\r\n"), ToBytes(HashText(m_pHASH)), std::string("\r\n"),
          std::string("Internal signature Hash:\r\n"), ToBytes(HashText(stored)), std::string("\r\n"),
          std::string("External file Hash is not equal to signature embedded file hash!"),
          std::string("The signature is not valid for this file.!")})
      m_log.AppendLine(line);
    m_prompter.Message(
        "The File Hash Value of the file does not match with the File Hash value of the signature.\r\n"
        "This can happen if the content of the file is changed.");
  } else {
    m_prompter.Message("File hash are identical");
    m_log.AppendLine("File hash are identical");
    file.m_bHashConfirmed = 1;
  }
  // The outside file's digest is no longer needed: only the compare used it.
  m_pHASH.clear();
  BusyOff();
}

// ---- merge ----

void CDocumentController::MergeSig() {
  CWaitCursor wait(m_pView);
  if (!IsSigned()) return;
  auto other = std::make_unique<CSignatureFile>();
  const QString path = m_prompter.OpenFile("Merge Sig", kLoadFilter, FolderOf(m_sSignatureFilePath));
  if (path.isEmpty()) return;
  if (!CanOpenForReading(path)) return;
  if (!other->LoadFile(Local(path), &m_statusLine)) {
    m_prompter.Message("Error Could not load the Signature");
    return;
  }
  if (!validation::IsSameFile(*m_pSignatureFile, *other)) {
    m_prompter.Message("Error, the selected Signature is not equal to the loaded one");
    return;
  }
  m_pMergeFile = std::move(other);
  m_bMergeRefused = false;
  m_pView->SetShown(EDocumentControl::MergeSig, false);
  BusyOn();
  m_log.AppendLine("Merging " + Local(path) + " \r\n");
  if (!StartWorker([this] { return RunMerge(); })) {
    m_pView->SetShown(EDocumentControl::MergeSig, true);
    m_pMergeFile.reset();
    BusyOff();
  }
}

// On the worker. A merge that fails after adding something is taken back whole: the container never
// holds less (or other) than before it.
int CDocumentController::RunMerge() {
  CSignatureFile& file = *m_pSignatureFile;
  m_log.AppendLine("Validating File to merge");
  if (!validation::ValidateContainer(*m_pMergeFile, &m_log)) {
    m_log.AppendLine("Validation failed");
    m_log.AppendLine("Error File not valid!");
    return kMergeFailed;
  }
  m_log.AppendLine("Merging Files..");
  const size_t signatures = file.m_SignatureList.size();
  const size_t certificates = file.m_CertificateList.size();
  const std::string comments = file.m_sComments;
  auto takeBack = [&] {
    // Merge puts what it adds in front of both lists.
    file.m_SignatureList.erase(
        file.m_SignatureList.begin(),
        file.m_SignatureList.begin() + static_cast<ptrdiff_t>(file.m_SignatureList.size() - signatures));
    file.m_CertificateList.erase(file.m_CertificateList.begin(),
                                 file.m_CertificateList.begin() +
                                     static_cast<ptrdiff_t>(file.m_CertificateList.size() - certificates));
    file.m_sComments = comments;
    validation::CountSigned(file);
  };
  const int added = validation::Merge(file, m_pMergeFile.get(), &m_log);
  if (added < 0) {
    takeBack();
    return kMergeFailed;
  }
  if (added == 0) {
    m_log.AppendLine("No Signatures were added.");
    takeBack();  // certificates alone are not kept either: nothing was merged
    return kMergedNothing;
  }
  // The merged signature must be one that can be read back.
  {
    CMemoryOutStream body;
    CSignatureFile probe;
    bool readable = file.SerializeBody(body, &m_log);
    if (readable) {
      CMemoryInStream in(body.Data());
      readable = probe.SerializeBody(in, &m_log) &&
                 probe.m_SignatureList.size() == file.m_SignatureList.size() &&
                 probe.m_CertificateList.size() == file.m_CertificateList.size();
    }
    if (!readable) {
      m_log.AppendLine("The merged signature could not be read back; nothing was merged.");
      takeBack();
      m_bMergeRefused = true;
      return kMergeFailed;
    }
  }
  m_log.AppendLine("Validating after Merge");
  if (!validation::ValidateContainer(file, &m_log)) {
    m_log.AppendLine("Validation failed");
    takeBack();
    return kMergeFailed;
  }
  // Whoever signed one of the merged copies is no longer waited for here.
  CRecordList& list = file.m_SignatureList;
  for (auto it = list.begin(); it != list.end();) {
    if (!(*it)->HasFileSignatures() && validation::HasSignedBy(file, **it)) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return kMerged;
}

void CDocumentController::OnMergeFinished(int code) {
  switch (code) {
    case kMerged:
      m_pView->SetShown(EDocumentControl::MergeSig, true);
      SyncFromContainer();
      BusyOff();
      m_prompter.Message("Merge Sucessfull.\r\nPlease save the merged Signature.");
      SaveAs();
      break;
    case kMergedNothing:
      m_pView->SetShown(EDocumentControl::MergeSig, true);
      BusyOff();
      m_prompter.Message("Nothing was added to the signature");
      SyncFromContainer();
      break;
    default:
      if (m_bMergeRefused)
        m_prompter.Message(
            "The merged signature would be larger than a signature file can hold, so nothing was "
            "merged.");
      m_prompter.Message("Merge Failed se more info");
      BusyOff();
      m_pView->SetShown(EDocumentControl::MergeSig, true);
      SyncFromContainer();
      break;
  }
  m_pMergeFile.reset();
  m_bMergeRefused = false;
}

// ---- signers ----

void CDocumentController::AddSigner() {
  CWaitCursor wait(m_pView);
  const QString path = m_prompter.OpenFile("Add other Signature",
                                           "Public Signature Info  (*.PSI)|*.PSI|other|*.*|", QString());
  if (path.isEmpty()) return;
  SyncToContainer();
  if (!CanOpenForReading(path)) return;
  CSignatureData record;
  if (!records::ReadRecordFile(Local(path), record, &m_log)) {
    m_prompter.Message("Error Could not load the Public Signature");
    return;
  }
  BusyOn();
  const bool added = validation::AddWaitingSigner(*m_pSignatureFile, record, &m_log);
  BusyOff();
  if (added) {
    m_bSignerRequested = true;
    m_bModified = true;
    SyncFromContainer();
  } else {
    m_prompter.Message("Error Could not add Public Signature, please see more info.");
  }
}

void CDocumentController::RemoveUnsigned() {
  CWaitCursor wait(m_pView);
  SyncToContainer();
  if (validation::RemoveAllWaiting(*m_pSignatureFile)) {
    m_bModified = true;
    SyncFromContainer();
  }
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
  request.sText = Text(m_pSignatureFile->m_sComments);
  m_prompter.ShowComments(request);
  std::string text;
  QChar bad;
  if (!text1252::FromQString(request.sText, text, &bad)) {
    m_prompter.Message(text1252::RefusalText(bad));
    return;
  }
  if (text != m_pSignatureFile->m_sComments) {
    m_pSignatureFile->m_sComments = text;
    m_bModified = true;
    m_bCommentAdded = true;
    m_pView->SetEnabled(EDocumentControl::ShowComments, !text.empty());
  }
}

void CDocumentController::ShowComments() {
  SCommentsRequest request;
  request.bAddMode = false;
  request.sText = Text(m_pSignatureFile->m_sComments);
  m_prompter.ShowComments(request);
}

// ---- the two check boxes ----

void CDocumentController::EmbedToggled() {
  ReadForm();
  if (m_form.bEmbed) return;
  if (!m_pSignatureFile->HasEmbeddedFile()) {
    m_prompter.Message(
        "Be aware that if the content of the selected file is changed. The signature will not be valid.\r\n"
        "It is recommended that the file is embedded into signature or be in a non changable format.");
    return;
  }
  if (m_prompter.Question(
          "The signature contains an embedded file. Are you sure that you want to remove it?")) {
    m_pSignatureFile->ForgetEmbeddedFile();
  } else {
    m_form.bEmbed = true;
    PutForm();
  }
}

void CDocumentController::EncryptToggled() {
  ReadForm();
  CSignatureFile& file = *m_pSignatureFile;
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
      file.ForgetEmbeddedFile();
      SyncToContainer();
      SyncFromContainer();
      m_bModified = true;
    } else {
      m_form.bEncrypt = true;
      PutForm();
    }
    return;
  }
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
  file.ForgetEmbeddedFile();
  m_bModified = true;
  SyncToContainer();
  SyncFromContainer();
}

// ---- syncs ----

void CDocumentController::SyncToContainer() {
  ReadForm();
  CSignatureFile& file = *m_pSignatureFile;
  file.m_sFilePath = Local(m_form.sFilePath);
  if (!IsSigned()) {
    struct SField {
      const QString& text;
      std::string& target;
    } fields[] = {{m_form.sVersion, file.m_sVersion}, {m_form.sCreated, file.m_sCreated},
                  {m_form.sStatus, file.m_sStatus},   {m_form.sTitle, file.m_sTitle},
                  {m_form.sOther, file.m_sOther},     {m_form.sProjectID, file.m_sProjectID}};
    bool refused = false;
    for (SField& field : fields) {
      std::string bytes;
      QChar bad;
      if (text1252::FromQString(field.text, bytes, &bad)) {
        field.target = bytes;
      } else if (!refused) {
        // The field keeps its previous text in the container.
        m_prompter.Message(text1252::RefusalText(bad));
        refused = true;
      }
    }
    file.m_bCompress = m_form.bCompress ? 1 : 0;
    file.m_bEmbed = m_form.bEmbed ? 1 : 0;
    file.m_bEncrypt = m_form.bEncrypt ? 1 : 0;
    file.ComputeFullHash();
  }
  CommonTail();
}

void CDocumentController::SyncFromContainer() {
  CSignatureFile& file = *m_pSignatureFile;
  m_form.sFilePath = FromLocal(file.m_sFilePath);
  m_form.sVersion = Text(file.m_sVersion);
  m_form.sCreated = Text(file.m_sCreated);
  m_form.sStatus = Text(file.m_sStatus);
  m_form.sTitle = Text(file.m_sTitle);
  m_form.sOther = Text(file.m_sOther);
  m_form.sProjectID = Text(file.m_sProjectID);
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

void CDocumentController::CommonTail() {
  CSignatureFile& file = *m_pSignatureFile;
  const bool hasHash = !file.m_pFileHash.empty();
  m_pView->SetEnabled(EDocumentControl::ExternalCompare, hasHash);
  m_pView->SetShown(EDocumentControl::ExternalCompare, hasHash);
  const bool isSigned = IsSigned();
  m_pView->SetEnabled(EDocumentControl::SelectFile, !(file.HasEmbeddedFile() && isSigned && file.m_bEmbed));
  Lock(isSigned);
}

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
  m_log.SetKeepRunning(true);
  m_bLogShown = true;
  m_pView->ShowBusy(true);
  m_pView->ShowLog(true, !m_pSignatureFile->m_pFileHash.empty());
  m_pView->SetEnabled(EDocumentControl::MoreInfo, false);
  m_pView->SetMoreInfoCaption("Return");
}

void CDocumentController::BusyOff() {
  m_bBusy = false;
  m_log.SetKeepRunning(false);
  m_pView->ShowBusy(false);
  m_pView->SetEnabled(EDocumentControl::MoreInfo, true);
  m_pView->SetMoreInfoCaption("More Info");
  m_bLogShown = false;
  m_pView->ShowLog(false, !m_pSignatureFile->m_pFileHash.empty());
}

// ---- worker ----

bool CDocumentController::IsWorkerRunning() const {
  std::lock_guard<std::mutex> lock(m_workerLock);
  return m_worker.joinable();
}

void CDocumentController::JoinWorker() {
  std::lock_guard<std::mutex> lock(m_workerLock);
  if (m_worker.joinable()) m_worker.join();
}

void CDocumentController::PostCompletion(int code) {
  QMetaObject::invokeMethod(
      this, [this, code] { OnWorkerCompletion(code); }, Qt::QueuedConnection);
}

bool CDocumentController::StartWorker(std::function<int()> work) {
  std::lock_guard<std::mutex> lock(m_workerLock);
  if (m_worker.joinable()) {
    m_prompter.Message("You are already calculating please wait until it is finished");
    return false;
  }
  try {
    m_worker = std::thread([this, work = std::move(work)] { PostCompletion(work()); });
  } catch (const std::system_error&) {
    m_prompter.Message("Error could not start the worker thread.");
    return false;
  }
  return true;
}

void CDocumentController::CloseDocumentStream() {
  if (m_hDocumentStream >= 0) {
    ::close(m_hDocumentStream);
    m_hDocumentStream = -1;
  }
}

// ---- hashing and validation ----

void CDocumentController::StartHashing() {
  CloseDocumentStream();
  CSignatureFile& file = *m_pSignatureFile;
  ReadForm();
  const QString path = m_form.sFilePath;
  // Where the embedded copy is, by the rule verify follows: header sizes that do not fit make it
  // not valid, and no file named elsewhere is checked in its place.
  uint64_t embeddedOffset = 0, embeddedLength = 0;
  std::string misplaced;
  if (!validation::EmbeddedBytes(file, embeddedOffset, embeddedLength, misplaced)) {
    m_log.AppendLine(misplaced);
    file.m_bHashConfirmed = 0;
    m_nDocumentMatches = 0;
    ReportDocumentMismatch();
    return;
  }
  if (embeddedLength != 0) {
    m_log.AppendLine("Loading Embedded file.");
    CFileInStream stream;
    uint32_t length = 0;
    int fd = -1;
    if (file.OpenEmbeddedFile(Local(m_sSignatureFilePath), stream, length, &m_log)) {
      stream.Close();
      fd = ::open(Local(m_sSignatureFilePath).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::lseek(fd, static_cast<off_t>(embeddedOffset), SEEK_SET) < 0) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      const QString text = "Error could not open embedded file. Press more info button.";
      m_prompter.Message(text);
      SetStatus(text);
      m_pView->SetEnabled(EDocumentControl::SelectFile, true);
      return;
    }
    m_hDocumentStream = fd;
    m_nFileLength = length;
  } else {
    const int fd = path.isEmpty() ? -1 : ::open(Local(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EISDIR);
      if (fd >= 0) ::close(fd);
      m_prompter.Message(QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : error)));
      if (path.isEmpty() || error == ENOENT) {
        QString text = "File Not found, Please Select file.\r\n";
        if (!file.m_sFileName.empty()) text += "(Original file name : " + Text(file.m_sFileName) + ").";
        m_prompter.Message(text);
        SetStatus("File Not found, Please Select file.");
        SelectFile();
      }
      m_pView->SetEnabled(EDocumentControl::SelectFile, true);
      return;
    }
    if (static_cast<uint64_t>(st.st_size) > kLargestDocument) {
      ::close(fd);
      const QString text = "The file " + path +
                           " is 4 GiB or larger.\r\nSigned files can hold documents smaller than 4 GiB only.";
      m_prompter.Message(text);
      SetStatus("The file is too large to sign.");
      m_pView->SetEnabled(EDocumentControl::SelectFile, true);
      return;
    }
    m_hDocumentStream = fd;
    m_nFileLength = static_cast<uint64_t>(st.st_size);
  }
  BusyOn();
  m_log.AppendLine("Hashing " + Local(path) + "\r\n");
  const int fd = m_hDocumentStream;
  m_hDocumentStream = -1;  // the worker closes it
  if (!StartHashWorker(fd, m_nFileLength, m_bCompareMode)) BusyOff();
}

bool CDocumentController::StartHashWorker(int fd, uint64_t length, bool compare) {
  m_pHASH.assign(kSha512DigestSize, 0);
  m_bHashing = true;
  uint8_t* digest = m_pHASH.data();
  if (!StartWorker([this, fd, length, compare, digest] {
        const bool ok = HashFile(fd, length, m_log, digest);
        return ok ? (compare ? kCompareHashed : kHashed) : kHashFailed;
      })) {
    ::close(fd);
    m_bHashing = false;
    m_pHASH.clear();
    return false;
  }
  return true;
}

void CDocumentController::HashCheck() {
  CSignatureFile& file = *m_pSignatureFile;
  bool matches = file.m_pFileHash.empty() ||
                 (m_pHASH.size() >= file.m_pFileHash.size() &&
                  std::memcmp(m_pHASH.data(), file.m_pFileHash.data(), file.m_pFileHash.size()) == 0);
  if (file.HasEmbeddedFile() && m_pHASH.size() == kSha512DigestSize) {
    // The stored bytes of the embedded copy, judged as verify judges them: the encryption flag is
    // unsigned, so bytes that are the document count whatever it claims.
    std::string reason;
    m_nDocumentMatches = validation::StoredBytesCheck(file, m_pHASH.data(), reason);
    matches = m_nDocumentMatches == 1;
    if (m_nDocumentMatches < 0) {
      // Encrypted: only the decrypted copy tells (at review). The digest is not the document's.
      m_pHASH.clear();
      PutForm();
      SyncToContainer();
      return;
    }
  } else {
    m_nDocumentMatches = matches ? 1 : 0;
  }
  const bool isSigned = IsSigned();
  if (matches) {
    file.m_bHashConfirmed = 1;
  } else if (isSigned) {
    file.m_bHashConfirmed = 0;
    ReportDocumentMismatch();
  }
  if (!isSigned && m_pHASH.size() == kSha512DigestSize) {
    file.SetFileHash(m_pHASH.data(), m_pHASH.size());
    m_nDocumentMatches = 1;
    m_pHASH.clear();
    m_pView->ShowHashes(HashText(file.m_pFileHash),
                        file.m_pFileInfoHash.empty() ? QString() : HashText(file.m_pFileInfoHash));
  }
  PutForm();
  SyncToContainer();
}

void CDocumentController::ReportDocumentMismatch() {
  const CSignatureFile& file = *m_pSignatureFile;
  QString text =
      "Error the File Hash Value of the file does not match with the File Hash value of the signature.\r\n"
      "This can happen if the content of the file is changed. Please try to select the correct file.\r\n";
  if (!file.m_sFileName.empty()) text += "(Original file name : " + Text(file.m_sFileName) + ").";
  m_prompter.Message(text);
  const QString line = "Signature is not valid for selected file. Hash value mismatch.";
  m_log.AppendLine(ToBytes(line));
  SetStatus(line);
}

void CDocumentController::ShowVerdict() {
  const QString text = Text(records::SecurityStatusText(
      validation::VerdictOf(*m_pSignatureFile, true, m_nDocumentMatches), ToBytes(Now("%Y-%m-%d %H:%M"))));
  m_log.AppendLine(ToBytes(text));
  SetStatus(text);
  m_bVerdictShown = true;
}

void CDocumentController::StartValidation() {
  BusyOn();
  m_pView->SetEnabled(EDocumentControl::Load, false);
  ReadForm();
  const std::string path = Local(m_form.sFilePath);
  if (m_pSignatureFile->HasEmbeddedFile()) {
    m_log.AppendLine("Validating Signature file, original path= " + path + ".\r\n");
  } else {
    m_log.AppendLine("Validating " + path + "\r\n");
  }
  if (!StartWorker([this] {
        if (validation::ValidateContainer(*m_pSignatureFile, &m_log)) return int(kValid);
        m_log.AppendLine("Validation failed");
        return int(kNotValid);
      })) {
    m_pView->SetEnabled(EDocumentControl::Load, true);
    BusyOff();
  }
}

bool CDocumentController::CanOpenForReading(const QString& path) {
  const int fd = ::open(Local(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) m_prompter.Message("File Not found");
    m_prompter.Message(QString::fromLocal8Bit(std::strerror(error)));
    return false;
  }
  ::close(fd);
  return true;
}

void CDocumentController::OpenContainer(const QString& path) {
  if (!CanOpenForReading(path)) return;
  m_sSignatureFilePath = path;
  m_bDocumentChosen = false;
  CSignatureFile& file = *m_pSignatureFile;
  file.Reset();
  file.m_nFormatVersion = CSignatureFile::kFormatVersion;
  m_pHASH.clear();
  m_nDocumentMatches = -1;
  m_bVerdictShown = false;
  if (!file.LoadFile(Local(path), &m_statusLine)) {
    if (file.m_nFormatVersion > 1) {
      m_prompter.Message("This file is created by a newer version of Quillora. Please download it from " +
                         QString::fromStdString(installation::DownloadAddress()) + " .");
    }
    m_prompter.Message("Error Could not load the Signature please see the log. ");
    file.Reset();
    // A refused newer file must not make this window write its format byte.
    file.m_nFormatVersion = CSignatureFile::kFormatVersion;
    SyncFromContainer();
    return;
  }
  m_bModified = false;
  SyncFromContainer();
  // The document is hashed (an embedded copy whatever the flags claim), but for an encrypted copy:
  // only its decrypted bytes can tell (at review), so it is validated on its saved hash. Header sizes
  // that do not fit are reported by the hashing step.
  uint64_t embeddedOffset = 0, embeddedLength = 0;
  std::string misplaced;
  if (file.m_bEncrypt && validation::EmbeddedBytes(file, embeddedOffset, embeddedLength, misplaced) &&
      embeddedLength != 0) {
    m_log.AppendLine("Embedded file is encrypted, Hashvalue of file is checked later (at review).");
    m_log.AppendLine("Validating using saved HASH only.");
    StartValidation();
  } else {
    StartHashing();
  }
}

// ---- saving ----

bool CDocumentController::SaveContainer(const QString& path, const QString& embeddedSource) {
  // Every save of this window: the container's atomic save, which holds the file's edit lock from
  // its start to the rename and refuses to replace a file that changed since it was read here. It
  // embeds a document only when it is the one chosen in this window or when its bytes are the
  // signed ones.
  SSaveOptions options;
  options.documentChosen = m_bDocumentChosen;
  options.embeddedSource = embeddedSource.isEmpty() ? std::string() : Local(embeddedSource);
  return m_pSignatureFile->Save(Local(path), &m_log, options);
}

void CDocumentController::ExplainRefusedSave(const QString& path) {
  switch (m_pSignatureFile->LastSaveError()) {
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
    case ESaveError::kUnsafeLink: m_prompter.Message(FromLocal(m_pSignatureFile->LastSaveRefusal())); return;
    case ESaveError::kDamagedEntry:
      m_prompter.Message("The signed file holds a damaged signature entry (the log names it), so " + path +
                         " was not saved.");
      return;
    case ESaveError::kDocumentMismatch:
      m_prompter.Message(
          "The file " + m_form.sFilePath +
          " is not the signed file any more (its hash value differs), so it cannot be embedded.");
      return;
    default: return;
  }
}

bool CDocumentController::WriteContainer(const QString& path) { return SaveContainer(path, QString()); }

void CDocumentController::SaveToNewFile(const QString& path) {
  m_bModified = false;
  // No deletion first: the save replaces the file only once the new one is complete.
  SyncToContainer();
  m_log.AppendLine("Saving file '" + Local(path) + "'.");
  m_sPreviousSignatureFilePath = m_sSignatureFilePath;
  m_sSignatureFilePath = path;
  BusyOn();
  if (!m_bClosing) {
    m_pView->SetShown(EDocumentControl::SaveAs, false);
    if (!StartWorker([this, path] { return WriteContainer(path) ? int(kSaved) : int(kSaveFailed); })) {
      m_pView->SetShown(EDocumentControl::SaveAs, true);
      m_sSignatureFilePath = m_sPreviousSignatureFilePath;
      BusyOff();
    }
    return;
  }
  const bool saved = WriteContainer(path);
  if (!saved) ExplainRefusedSave(path);
  if (saved) {
    NotifyAfterSave();
  } else {
    m_sSignatureFilePath = m_sPreviousSignatureFilePath;
    m_prompter.Message("fatal Error Could not Save");
  }
  BusyOff();
}

bool CDocumentController::SaveInPlace(const QString& path) {
  CWaitCursor wait(m_pView);
  m_bModified = false;
  CSignatureFile& file = *m_pSignatureFile;
  QString embeddedSource;
  if (file.HasEmbeddedFile() && path != m_sSignatureFilePath && !m_sSignatureFilePath.isEmpty()) {
    if (!Exists(m_sSignatureFilePath)) {
      m_prompter.Message(
          "Error previous file " + m_sSignatureFilePath +
          " does not exist.\r\nCannot save the embedded file, since the previous signature file "
          "is moved/deleted.");
      return false;
    }
    // The embedded data comes straight from the previous file into the new one (no copy first):
    // the container reads it from that file as it was opened here, even if it was replaced since.
  } else if (!Exists(path)) {
    m_prompter.Message("Error file " + path + " does not exist");
    return false;
  }
  SyncToContainer();
  const bool saved = SaveContainer(path, embeddedSource);
  if (!saved) ExplainRefusedSave(path);
  if (!saved) {
    SetStatus(kSaveFailedText);
    m_prompter.Message(kSaveFailedText);
    return false;
  }
  m_sSignatureFilePath = path;
  SyncFromContainer();
  NotifyAfterSave();
  return true;
}

void CDocumentController::NotifyAfterSave() {
  if (!m_pCurrentSignatureData || !(m_bCommentAdded || m_bSignatureAdded || m_bSignerRequested)) return;
  CEmailSettings settings;
  settings.LoadEmailSettings(m_settings);
  if (settings.m_iRadioSettings == kEmailModeNone) return;
  if (notification::CollectContacts(*m_pSignatureFile, m_pCurrentSignatureData).empty()) return;
  notification::SEvents events;
  events.bCommentAdded = m_bCommentAdded;
  events.bSignatureAdded = m_bSignatureAdded;
  events.bSignerRequested = m_bSignerRequested;
  const std::string savedPath = Local(m_sSignatureFilePath);
  const int timeoutMs = m_nSmtpReplyTimeoutMs;
  auto deliver = [this, settings, events, savedPath, timeoutMs] {
    return notification::ComposeAndDeliver(
        settings, *m_pSignatureFile, m_pCurrentSignatureData, events, savedPath, &m_log,
        [this](const std::string& url) { return OpenUrlOnWindowThread(url); }, timeoutMs);
  };
  if (m_bClosing || m_bNotifyInline) {
    BusyOn();
    const bool sent = deliver();
    BusyOff();
    if (sent) {
      m_bCommentAdded = m_bSignatureAdded = m_bSignerRequested = false;
    } else {
      m_prompter.Message(kNotifyFailedText);
    }
    return;
  }
  BusyOn();
  m_log.AppendLine("Sending Email Notifications..\r\n");
  if (!StartWorker([deliver] { return deliver() ? int(kNotified) : int(kNotifyFailed); })) BusyOff();
}

bool CDocumentController::OpenUrlOnWindowThread(const std::string& url) {
  // The person is reached from this object's thread only: a worker waits for the hand-over.
  bool opened = false;
  auto open = [this, &url, &opened] {
    opened = m_prompter.OpenUrl(QString::fromLatin1(url.data(), qsizetype(url.size())));
  };
  if (QThread::currentThread() == thread()) {
    open();
  } else {
    QMetaObject::invokeMethod(this, open, Qt::BlockingQueuedConnection);
  }
  return opened;
}

void CDocumentController::AskToSave() {
  if (m_bModified && m_prompter.Question("You have made changes to the Signature. Do you want to save?")) {
    if (!m_sSignatureFilePath.isEmpty()) {
      // What follows (another container loaded into this window, the window closing) must not meet
      // a notification still reading this one: it is sent before going on.
      m_bNotifyInline = true;
      SaveInPlace(m_sSignatureFilePath);
      m_bNotifyInline = false;
    } else {
      SaveAs();
    }
  }
  m_bModified = false;
}

// ---- signing ----

void CDocumentController::Sign(bool approved) {
  CWaitCursor wait(m_pView);
  m_bApproved = approved;
  CSignatureData* signer = m_pCurrentSignatureData;
  if (!signer) {
    m_prompter.Message("You do not have a Signature (*.SIG) loaded.");
    return;
  }
  SyncToContainer();
  CSignatureFile& file = *m_pSignatureFile;
  if (validation::HasSignedBy(file, *signer) &&
      !m_prompter.Question("You have already signed this document. Do you want to sign it again?"))
    return;
  if (validation::CountSigned(file) == 0) {
    QString question =
        " Once you have signed the document you cannot change the content of the signature.\r\n"
        " It is however possible for others to sign and review the file.\r\n";
    if (!file.m_bEmbed)
      question +=
          " If you are not embedding the file to be signed (recommended). Please make sure that the content "
          "of the "
          "signed file is not changed.\r\n";
    question += "\r\n\r\n Are you sure that you want to sign? \r\n";
    if (!m_prompter.Question(question)) return;
  }
  {
    SPasswordDialogRequest request;
    request.mode = EPasswordDialogMode::ConfirmDate;
    request.sHeading = "Date & time check";
    request.sText = "Check that local computer time is correct.";
    SPasswordDialogResult result;
    if (!m_prompter.PasswordDialog(request, result)) return;
    signer->m_tSignatureDate = result.tTime;
    signer->m_sTimeZone = result.sTimeZone;
    signer->m_nGMTDifference = result.nGMTDifference;
    signer->m_bExtraInfo = 1;
  }
  if (!signer->m_bPrivateKeysLoaded) {
    if (signer->m_pPasswordHASH.empty()) {
      SPasswordDialogRequest request;
      request.mode = EPasswordDialogMode::EnterPassword;
      request.sHeading = "Enter your password";
      request.sText = "Enter password for '" + Text(signer->m_sName) + "'.";
      SPasswordDialogResult result;
      if (m_prompter.PasswordDialog(request, result)) {
        signer->m_bSavePasswordHash = 0;
        records::SetPassword(*signer, result.sPassword);
      }
      std::fill(result.sPassword.begin(), result.sPassword.end(), '\0');
    }
    if (!records::DecryptPrivateKey(*signer)) {
      m_prompter.Message("Incorrect Password.");
      signer->ClearPasswordHash();
      return;
    }
  }
  m_pView->SetEnabled(EDocumentControl::SignApproved, false);
  m_pView->SetEnabled(EDocumentControl::SignNotApproved, false);
  BusyOn();
  ReadForm();
  m_log.AppendLine("Signing " + Local(m_form.sFilePath) + "\r\n");
  const int verdict = approved ? 1 : 0;
  if (!StartWorker([this, signer, verdict] {
        if (!validation::SignContainer(*m_pSignatureFile, *signer, verdict, &m_log)) {
          m_log.AppendLine("Signing failed.");
          return int(kSignFailed);
        }
        if (!validation::ValidateContainer(*m_pSignatureFile, &m_log)) {
          m_log.AppendLine("Validation failed");
          return int(kSignFailed);
        }
        return int(kSigned);
      })) {
    m_pView->SetEnabled(EDocumentControl::SignApproved, true);
    m_pView->SetEnabled(EDocumentControl::SignNotApproved, true);
    BusyOff();
  }
}

void CDocumentController::OnSignFailed() {
  const QString text = "Error Could not sign.";
  m_prompter.Message(text);
  SetStatus(text);
  BusyOff();
  // The sign buttons stay disabled until the window opens again.
}

void CDocumentController::OnSigned() {
  m_pView->SetEnabled(EDocumentControl::SignApproved, true);
  m_pView->SetEnabled(EDocumentControl::SignNotApproved, true);
  m_bSignatureAdded = true;
  ShowVerdict();  // the worker validated the signed file
  BusyOff();
  SyncFromContainer();
  // Save where the container lives when that file can be written, else under a new name. A save on
  // the worker runs the validation after it.
  m_bValidateAfterSave = true;
  bool writable = false;
  if (!m_sSignatureFilePath.isEmpty() && Exists(m_sSignatureFilePath)) {
    const int fd = ::open(Local(m_sSignatureFilePath).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      // The save replaces the file through its folder.
      writable = ::access(Local(FolderOf(m_sSignatureFilePath)).c_str(), W_OK) == 0;
    }
    if (writable) {
      SaveInPlace(m_sSignatureFilePath);
    } else {
      m_prompter.Message("Error could not save to " + m_sSignatureFilePath +
                         ".\r\nTry to save in a different path.");
      SaveAs();
    }
  } else {
    SaveAs();
  }
  if (IsWorkerRunning()) return;  // the save's completion starts the validation
  m_bValidateAfterSave = false;
  if (!m_bClosePending) StartValidation();
}

// ---- completion dispatch ----

void CDocumentController::OnWorkerCompletion(int code) {
  JoinWorker();  // it has posted its code and is ending
  m_bHashing = false;
  switch (code) {
    case kHashFailed:
      BusyOff();
      m_pHASH.clear();
      if (!m_bClosePending) m_prompter.Message("File calculation aborted");
      m_pView->SetEnabled(EDocumentControl::SelectFile, true);
      m_pView->SetEnabled(EDocumentControl::ExternalCompare, true);
      m_bCompareMode = false;
      break;
    case kHashed:
      m_pView->SetEnabled(EDocumentControl::SelectFile, true);
      ReadForm();
      HashCheck();
      if (m_nDocumentMatches < 0) {
        m_log.AppendLine("Embedded file is encrypted, Hashvalue of file is checked later (at review).");
        m_log.AppendLine("Validating using saved HASH only.");
        if (m_bClosePending) {
          BusyOff();
        } else {
          StartValidation();
        }
      } else if (!m_pSignatureFile->m_bHashConfirmed) {
        BusyOff();
      } else if (IsSigned() && !m_bClosePending) {
        StartValidation();
      } else {
        BusyOff();
        if (!IsSigned()) SetStatus("Document unsigned.");
      }
      break;
    case kNotValid: {
      BusyOff();
      m_pView->SetEnabled(EDocumentControl::Load, true);
      const QString text = "The signature is not valid.";
      m_prompter.Message(text);
      SetStatus(text);
      SyncFromContainer();
      break;
    }
    case kValid: {
      m_pView->SetEnabled(EDocumentControl::Load, true);
      // The verdict's words as verify and the report give them for what this window checked.
      ShowVerdict();
      BusyOff();
      SyncFromContainer();
      break;
    }
    case kSignFailed: OnSignFailed(); break;
    case kSigned: OnSigned(); break;
    case kCompareHashed: OnCompareHashed(); break;
    case kMerged:
    case kMergedNothing:
    case kMergeFailed: OnMergeFinished(code); break;
    case kSaved:
      BusyOff();
      m_pView->SetShown(EDocumentControl::SaveAs, true);
      SyncFromContainer();
      NotifyAfterSave();
      break;
    case kSaveFailed: {
      BusyOff();
      m_pView->SetShown(EDocumentControl::SaveAs, true);
      const QString target = m_sSignatureFilePath;
      // The container still lives where it lived before.
      m_sSignatureFilePath = m_sPreviousSignatureFilePath;
      ExplainRefusedSave(target);
      SetStatus(kSaveFailedText);
      m_prompter.Message(kSaveFailedText);
      SyncFromContainer();
      break;
    }
    case kExported:
    case kExportFailed: OnExportFinished(code); break;
    case kNotified:
      BusyOff();
      m_bCommentAdded = m_bSignatureAdded = m_bSignerRequested = false;
      break;
    case kNotifyFailed:
      BusyOff();
      m_prompter.Message(kNotifyFailedText);
      break;
    default: break;
  }
  // After a save that follows signing the validation runs, once any notification it started is done.
  if ((code == kSaved || code == kSaveFailed || code == kNotified || code == kNotifyFailed) &&
      m_bValidateAfterSave && !IsWorkerRunning()) {
    m_bValidateAfterSave = false;
    if (!m_bClosePending) StartValidation();
  }
  emit WorkerFinished(code);
  FinishClose();
}
