/*
 * Holds the state behind the main window and carries out its commands. Initialise loads the
 * settings and key files and registers the file type, then queues the part of start-up that may
 * open windows. Commands go on to the view or to the flows object, either of which may be absent.
 * Long work is framed by a busy flag, and the Finish methods decide whether it drops or the flows
 * carry on. A close requested during work is held back until both the worker and the busy flag are
 * idle.
 */
#include "app/main_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "app/file_type.h"
#include "app/main_view.h"
#include "installation/installation.h"
#include "settings/prompter.h"
#include "settings/settings_store.h"

namespace {

const char* const kPathSection = "PATH";
const char* const kSupportSection = "SUPPORT";

}  // namespace

CMainController::CMainController(CSettingsStore& settings, IPrompter& prompter, QObject* parent)
    : QObject(parent), m_settings(settings), m_prompter(prompter) {}

CMainController::~CMainController() {
  // Running work uses the records, the pool and the log: it must end before they go.
  m_runner.Wait();
  // Stores the folders remembered during this run. The support value is not among them, since
  // SetSupported writes it at once.
  SaveSettings();
  if (!m_pRandomPool.empty()) {
    std::fill(m_pRandomPool.begin(), m_pRandomPool.end(), 0);
    m_pRandomPool.clear();
  }
  m_pCurrentSignatureData.reset();
  m_pCurrentCertificateData.reset();
  m_pCertifyingData.reset();
}

// ---- program file and local key folder ----

QString CMainController::ProgramFile() const {
  // A path set in m_sProgramFile takes precedence. The fallback is the kernel's link to the
  // running executable, which Initialise resolves to a real path before registering it.
  if (!m_sProgramFile.isEmpty()) return m_sProgramFile;
  return QStringLiteral("/proc/self/exe");
}

QString CMainController::ProgramFolder() const {
  if (!m_sProgramFile.isEmpty()) return QFileInfo(m_sProgramFile).absolutePath();
  // Resolving the link means that a program started through a symbolic link looks for keys beside
  // the real executable, not beside the link. Qt's own answer serves when the link cannot be
  // resolved.
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!self.isEmpty()) return QFileInfo(self).absolutePath();
  return QCoreApplication::applicationDirPath();
}

QString CMainController::FindInProgramFolder(const QString& pattern) const {
  return FindInFolder(ProgramFolder(), pattern);
}

// The program's folder is searched first and the first match ends the search, so a key there wins
// over one in the user's own folder. The text in "what" completes the log line and therefore
// begins with the closing quote of the folder name.
QString CMainController::FindKeyFile(const QString& pattern, const char* what) {
  QStringList folders{ProgramFolder()};
  const QString own = UserKeyFolder();
  // Canonical paths are compared so that one folder reached by two spellings is not searched and
  // logged twice.
  if (QFileInfo(own).isDir() &&
      QFileInfo(own).canonicalFilePath() != QFileInfo(folders[0]).canonicalFilePath())
    folders << own;
  for (const QString& folder : folders) {
    m_log.AppendLine("Searching in local folder '" + folder.toStdString() + what);
    QString found = FindInFolder(folder, pattern);
    if (!found.isEmpty()) return found;
  }
  return {};
}

QString CMainController::FindInFolder(const QString& folder, const QString& pattern) {
  // Subfolders are not entered, hidden files count, and the pattern ignores case because
  // QDir::CaseSensitive is not set: "*.SIG" also finds "a.sig". The iterator does not sort, so
  // among several matches no particular one is promised.
  QDirIterator it(folder, QStringList{pattern}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  if (!it.hasNext()) return QString();
  it.next();
  return folder + "/" + it.fileName();
}

namespace {

// Whether a file can be made in the folder: asked by making one, which also holds for root and
// for read-only mounts.
bool CanWriteInto(const QString& folder) {
  // Qt replaces the XXXXXX with a unique name and deletes the file when the probe goes out of
  // scope.
  QTemporaryFile probe(folder + "/.quillora-write-probe-XXXXXX");
  return probe.open();
}

}  // namespace

QString CMainController::UserKeyFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quillora";
}

// Asking for the folder can also create it: when the program's folder refuses the probe file, the
// user's own folder is made and limited to its owner. The path comes back even if it could not be
// made, so a caller must still handle a failed save.
QString CMainController::KeyFolderForSaving() const {
  QString program = ProgramFolder();
  if (CanWriteInto(program)) return program;
  QString own = UserKeyFolder();
  // The key files are their owner's alone.
  if (QDir().mkpath(own))
    QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return own;
}

// ---- settings ----

void CMainController::LoadSettings() {
  // The key strings are the names under which the values are stored. Renaming a member is
  // harmless, but changing a string here or in SaveSettings loses what was saved before.
  m_sLastSignaturePath = m_settings.GetString(kPathSection, "m_sLastSignaturePath");
  m_sLastPublicKeyPath = m_settings.GetString(kPathSection, "m_sLastPublicKeyPath");
  m_sLastCertificatePath = m_settings.GetString(kPathSection, "m_sLastCertificatePath");
  m_iSupported = m_settings.GetInt(kSupportSection, "m_iSupported", 0);
}

void CMainController::SaveSettings() {
  m_settings.SetString(kPathSection, "m_sLastSignaturePath", m_sLastSignaturePath);
  m_settings.SetString(kPathSection, "m_sLastPublicKeyPath", m_sLastPublicKeyPath);
  m_settings.SetString(kPathSection, "m_sLastCertificatePath", m_sLastCertificatePath);
  m_settings.Sync();
}

void CMainController::SetSupported() {
  m_iSupported = kSupportedValue;
  m_settings.SetInt(kSupportSection, "m_iSupported", m_iSupported);
  m_settings.Sync();
}

// "/home/a/x.SIG" gives "/home/a", "/x.SIG" gives "/", and a bare "x.SIG" gives an empty string.
QString CMainController::FolderOf(const QString& filePath) {
  const int slash = filePath.lastIndexOf('/');
  if (slash < 0) return QString();
  if (slash == 0) return QStringLiteral("/");
  return filePath.left(slash);
}

namespace {

// Applied both when a folder is remembered and when it is read back, because a folder may vanish
// in between, for instance with a removed drive.
QString ExistingOrEmpty(const QString& folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QString();
  return folder;
}

}  // namespace

void CMainController::RememberSignatureFolder(const QString& filePath) {
  // A path without an existing folder clears the remembered one instead of keeping the old value.
  // The change reaches the disk with SaveSettings.
  m_sLastSignaturePath = ExistingOrEmpty(FolderOf(filePath));
}
void CMainController::RememberPublicKeyFolder(const QString& filePath) {
  m_sLastPublicKeyPath = ExistingOrEmpty(FolderOf(filePath));
}
void CMainController::RememberCertificateFolder(const QString& filePath) {
  m_sLastCertificatePath = ExistingOrEmpty(FolderOf(filePath));
}
QString CMainController::SignatureFolder() const { return ExistingOrEmpty(m_sLastSignaturePath); }
QString CMainController::PublicKeyFolder() const { return ExistingOrEmpty(m_sLastPublicKeyPath); }
QString CMainController::CertificateFolder() const { return ExistingOrEmpty(m_sLastCertificatePath); }

QString CMainController::SignaturePattern() const {
  const QString folder = SignatureFolder();
  return folder.isEmpty() ? QStringLiteral("*.SIG") : folder + "/*.SIG";
}

QString CMainController::CertificatePattern() const {
  const QString folder = CertificateFolder();
  return folder.isEmpty() ? QStringLiteral("*.QVT") : folder + "/*.QVT";
}

// ---- start-up ----

void CMainController::Initialise(const QString& commandLineArgument) {
  // The order matters: the settings come first, and m_bSelfContained must be known before the
  // pages are created from it and before the search for key files, which a self-contained program
  // skips.
  m_sCommandLineArgument = commandLineArgument;
  LoadSettings();
  m_bSelfContained = LoadInternalFile();
  if (m_pView) m_pView->CreatePages(m_bSelfContained);
  if (!m_bSelfContained) {
    QString found = FindKeyFile("*.SIG", "' for *.SIG (Private Signature File).\r\n");
    if (!found.isEmpty()) {
      m_log.AppendLine("Loading '" + found.toStdString() + "'.\r\n");
      LoadPrivateSignature(found);
    } else {
      m_log.AppendLine("No signatures found in local folder. ");
    }
    found = FindKeyFile("*.QVT", "' for *.QVT (Private Quillora Certificate File).\r\n");
    if (!found.isEmpty()) {
      m_log.AppendLine("Loading '" + found.toStdString() + "'.\r\n");
      LoadCompanyCertificate(found);
    } else {
      m_log.AppendLine("No Certificate found in local folder. ");
    }
  }
  const QString program = QFileInfo(ProgramFile()).canonicalFilePath();
  // A known extension is registered again all the same: this renews the program path in the
  // per-user entry, or clears per-user copies once the program is installed. The result is ignored
  // here because the type is already known; a failure is reported when it was not.
  if (filetype::IsExtensionRegistered("SF")) {
    filetype::RegisterExtension("SF", "SignatureFile", program);
  } else if (!filetype::RegisterExtension("SF", "SignatureFile", program)) {
    m_prompter.Message(
        "Could not register extension *.SF Signature File.\r\nPlease run this software again, this time as "
        "administrator. (needed only one time)");
  }
  RefreshStatusText();
  // The rest runs from the event loop, once the window is shown.
  QMetaObject::invokeMethod(
      this,
      [this] {
        StartupContinuation();
        // A close may have been put off while the start-up dialogues were open, so it is looked at
        // again once they are done.
        FinishPendingClose();
      },
      Qt::QueuedConnection);
}

void CMainController::StartupContinuation() {
  QString argument = m_sCommandLineArgument;
  // Quotes are dropped wherever they stand in the argument. "--Install" arrives here as if it were
  // a file name and must not be opened as one.
  argument.remove('"');
  if (!argument.isEmpty() && argument != "--Install") OpenGivenFile(argument);
  // Tested after the given file has been dealt with, so the offer of a demo depends on whether a
  // signature is loaded by then.
  if (!m_pCurrentSignatureData) {
    // An installed program's folder cannot be written: the person's own key folder is named too.
    if (m_prompter.Question(
            "You do not have a valid signature loaded.\r\nPlease put your signature in the same "
            "folder as this program." +
            OwnKeyFolderNote() +
            "\r\n\r\nDo you want to go through a step by step demo to obtain a demo "
            "signature?")) {
      DemonstrationWalkthrough();
    }
  }
  emit StartupFinished();
}

void CMainController::ShowFileError(const QString& path, const QString& error) {
  // A missing file produces two messages, this one and then the system's error text.
  if (!QFileInfo::exists(path)) m_prompter.Message("File Not found");
  m_prompter.Message(error);
}

void CMainController::OpenGivenFile(const QString& path) {
  if (!QFileInfo::exists(path)) {
    m_prompter.Message("File does not exist");
    return;
  }
  {
    // Opened just to learn whether it can be read. The block closes it again before the document
    // window gets the path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      ShowFileError(path, file.errorString());
      return;
    }
  }
  // The dot is sought in the file name alone, so "/a.b/readme" has no extension. "report.pdf.SF"
  // yields "SF" and counts as a container, as does "report.sf".
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf('.');
  const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
  const bool container = extension.compare("SF", Qt::CaseInsensitive) == 0;
  if (m_pView) m_pView->RunDocumentWindow(path, container);
}

// ---- commands ----

void CMainController::SignNewFile() {
  // The flag is the one OpenGivenFile derives from the extension: false for a file to be signed,
  // true for a signed container.
  if (m_pView) m_pView->RunDocumentWindow(QString(), false);
}

void CMainController::OpenFileSignature() {
  if (m_pView) m_pView->RunDocumentWindow(QString(), true);
}

namespace {
const char* const kNotYet = "This command is not available in this version yet.";
}

void CMainController::CreateUncertifiedSignature() {
  if (!m_pFlows) {
    m_prompter.Message(kNotYet);
    return;
  }
  if (m_pFlows->CreateUncertifiedSignature()) {
    m_prompter.Message(
        "Please send this file to your quality responsible to obtain a valid private signature file "
        "(*.SIG).\r\nYou can also sign it yourself using the 'Demo Company' for demo purpose under "
        "(Signature/certificate Maintainance) tab.");
  }
}

void CMainController::OpenPrivateSignature() {
  const QString path = m_prompter.OpenFile("Open private signature", "Private Signature file (*.SIG)|*.SIG|",
                                           SignatureFolder());
  // An empty path means nothing was chosen, and both the loaded signature and the remembered
  // folder stay as they are. After a choice the folder is remembered before loading, whatever the
  // load then brings.
  if (path.isEmpty()) return;
  RememberSignatureFolder(path);
  LoadPrivateSignature(path);
  RefreshStatusText();
}

void CMainController::SavePublicSignature() {
  // The record is dereferenced below, so this test has to come first.
  if (!m_pCurrentSignatureData) {
    m_prompter.Message("Error m_pCurrentSignatureData == NULL.");
    return;
  }
  if (!m_pFlows) {
    m_prompter.Message(kNotYet);
    return;
  }
  m_pFlows->SavePublicSignatureInformation(*m_pCurrentSignatureData);
}

void CMainController::ApplyForCertificate() {
  if (m_pFlows) {
    m_pFlows->ApplyForCertificate();
  } else {
    m_prompter.Message(kNotYet);
  }
}

void CMainController::OpenPrivateCertificate() {
  const QString path = m_prompter.OpenFile(
      "Open private certificate", "Private Quillora Certificate File (*.QVT)|*.QVT", CertificateFolder());
  if (path.isEmpty()) return;
  RememberCertificateFolder(path);
  LoadCompanyCertificate(path);
  RefreshStatusText();
}

void CMainController::CertifySignature() {
  if (m_pFlows) {
    m_pFlows->CertifySignature();
  } else {
    m_prompter.Message(kNotYet);
  }
}

void CMainController::ReCertify() {
  if (m_pFlows) {
    m_pFlows->ReCertify();
  } else {
    m_prompter.Message(kNotYet);
  }
}

void CMainController::AutoEmailSettings() {
  if (m_pView) m_pView->RunEmailSettings();
}

void CMainController::Support() {
  if (m_pView) m_pView->RunSupportScreen();
}

QString CMainController::OwnKeyFolderNote() const {
  // KeyFolderForSaving probes and may create the user's folder, so composing this note can do so
  // too. The note is empty when keys can be saved beside the program.
  const QString folder = KeyFolderForSaving();
  if (folder == ProgramFolder()) return QString();
  return "\r\n\r\nThis program's folder cannot be written to, so the private signature is offered a place in "
         "your own key folder " +
         folder + ", where Quillora looks for it at start-up as well.";
}

void CMainController::DemonstrationWalkthrough() {
  m_prompter.Message(
      QString("For simple step by step videos and tutorials, please visit our home page ") +
      QString::fromStdString(installation::HomeAddress()) +
      ".\r\n\r\n"
      "This is a step by step demo that allows you to create a signature using the 'Demo Company' "
      "Certificate, "
      "that can be used by everyone.\r\n"
      "The first step consists of you entering information about yourself and create an unsigned signature "
      "file. Press Ok to continue.");
  // Each message explains the step that follows it, so messages and steps must keep this order.
  CreateUncertifiedSignature();
  m_prompter.Message(
      "Now we are going to pretend that we are Quality responsible.\r\n"
      "Please choose 'Demo Company' in the next question and save the private signature file, (*.SIG) in the "
      "same Folder as this program."
      "\r\nAfter the next step you can sign any file. Enjoy and please do not forget to Donate!" +
      OwnKeyFolderNote());
  CertifySignature();
}

// ---- worker and busy mode ----

void CMainController::ShowAlreadyCalculating() {
  m_prompter.Message("You are already calculating please wait until it is finished");
}

// Turns the outcome of a start into a yes or no for the caller. When work is already running, busy
// mode is left alone because it belongs to that work. When no thread could be started, nothing
// will finish later and end busy mode, so it is ended here.
bool CMainController::Started(ETaskStart start) {
  switch (start) {
    case ETaskStart::kStarted: return true;
    case ETaskStart::kBusy: ShowAlreadyCalculating(); return false;
    case ETaskStart::kNoThread: break;
  }
  m_prompter.Message("Error could not start ComputhingThread");
  LeaveBusyMode();
  return false;
}

void CMainController::EnterBusyMode() {
  // A second call while busy changes nothing, so a flow may enter busy mode again between its
  // steps. Calls are not counted: one LeaveBusyMode ends it.
  if (m_bBusy) return;  // only the wheel's timer restarts, which the view keeps running
  m_bBusy = true;
  m_log.SetKeepRunning(true);
  if (m_pView) m_pView->ShowBusy(true);
}

void CMainController::LeaveBusyMode() {
  m_bBusy = false;
  m_log.SetKeepRunning(false);
  if (m_pView) m_pView->ShowBusy(false);
}

void CMainController::FinishKeyGeneration(bool succeeded) {
  if (!succeeded) {
    LeaveBusyMode();
    m_prompter.Message("Key Generation failed, please try again.");
  } else if (m_pFlows) {
    // Busy mode is not left on this branch, since the flows carry on from here. For as long as it
    // stays on, RequestClose holds back a close.
    m_pFlows->ContinueAfterKeyGeneration();
  } else {
    LeaveBusyMode();
  }
}

void CMainController::FinishCertification(bool succeeded) {
  if (!succeeded) {
    LeaveBusyMode();
    m_prompter.Message("Error could not certify signature");
    // After a failure the half-finished record is dropped. On success it is not released here, and
    // the flows take over.
    m_pCertifyingData.reset();
  } else if (m_pFlows) {
    m_pFlows->ClosingDialogue();
  } else {
    LeaveBusyMode();
  }
}

void CMainController::AfterWork() {
  // The signal goes first because a directly connected handler may start further work. The check
  // for a pending close then sees that work and waits for it.
  emit WorkerFinished();
  FinishPendingClose();
}

bool CMainController::RequestClose() {
  // The worker can be idle while a flow is still between two steps, so both conditions are needed.
  // False tells the caller to stay open and wait for CloseAllowed.
  if (IsWorkerRunning() || m_bBusy) {
    m_bClosePending = true;
    m_log.AppendLine("Closing when the running work has finished..");
    return false;
  }
  return true;
}

void CMainController::FinishPendingClose() {
  if (m_bClosePending && !IsWorkerRunning() && !m_bBusy) {
    // Cleared before the signal, so a handler that comes back here does not emit it a second time.
    m_bClosePending = false;
    emit CloseAllowed();
  }
}

bool CMainController::AllocateRandomPool(size_t size) {
  try {
    // The new pool is built first, so a failed allocation leaves the old pool and its contents
    // untouched. The old bytes are zeroed before the swap and freed when the local vector goes out
    // of scope.
    std::vector<uint8_t> pool(size, 0);
    if (!m_pRandomPool.empty()) std::fill(m_pRandomPool.begin(), m_pRandomPool.end(), 0);
    m_pRandomPool.swap(pool);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
