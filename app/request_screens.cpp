/*
 * Runs the two request screens, one for a company certificate and one for a personal signature,
 * without any widgets. Each screen edits the record behind m_pRecord, either the caller's or one
 * it owns. Texts move from the screen to the record through FieldsToRecord, which changes nothing
 * unless every text is accepted, and back through FieldsFromRecord. Saving follows a fixed order:
 * take the texts, choose the file, ask for a password, take the texts again, set the save flags,
 * write. The chosen folders are kept in the settings, and messages and questions go through the
 * prompter.
 */
#include "app/request_screens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "crypto/secure_buffer.h"
#include "installation/installation.h"
#include "progress/log_sink.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "settings/settings_store.h"
#include "settings/text_1252.h"

namespace request_texts {

// Turns "%s_%s.UCI" and the text "A/B C" into "A_B_C_yymmdd.UCI", with the local date in place of
// yymmdd. Spaces, slashes and null characters become underscores, so the text cannot add a folder
// to the name. The pattern needs both %s markers.
QString DefaultFileName(const char* pattern, const std::string& text, time_t now) {
  QString name = text1252::ToQString(text);
  for (QChar& c : name)
    if (c == ' ' || c == '/' || c == QChar(0)) c = '_';
  struct tm local {};
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof date, "%y%m%d", &local);
  QString result = QString::fromLatin1(pattern);
  const int first = result.indexOf("%s");
  result.replace(first, 2, name);
  // The search starts behind the inserted name, so a "%s" typed into the name itself stays as it
  // is.
  const int second = result.indexOf("%s", first + name.size());
  result.replace(second, 2, QString::fromLatin1(date));
  return result;
}

QString FolderOf(const QString& path) {
  const int cut = path.lastIndexOf('/');
  return cut < 0 ? QString() : path.left(cut);
}

QString TooManyCharacters(int limit) {
  return QString("Please enter no more than %1 characters.").arg(limit);
}

bool CheckReadable(IPrompter& prompter, const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Kept at once, because showing a message may change errno. A missing file brings two messages,
  // the short one and the system's.
  const int error = errno;
  if (error == ENOENT) prompter.Message("File Not found");
  prompter.Message(QString::fromLocal8Bit(strerror(error)));
  return false;
}

QString EscapeMailto(const QString& text) {
  std::string bytes;
  if (!text1252::FromQString(text, bytes)) bytes = text.toLatin1().toStdString();
  static const char kReserved[] = "\"<>%\\^[]`+$,@:;/!#?=&";
  QString out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 128 up are negative as signed char, so they are escaped along with controls and
    // space: a space becomes %20 and byte E9 becomes %E9. Testing the range first also covers the
    // zero byte, which strchr would find at the end of kReserved.
    const bool escape = static_cast<signed char>(c) <= 32 || u > 122 || std::strchr(kReserved, c) != nullptr;
    if (escape)
      out += QString::asprintf("%%%02X", u);
    else
      out += QChar(u);
  }
  return out;
}

QString OpenFailedText(const QString& link) {
  return "The program for this link could not be started:\r\n" + link +
         "\r\nPlease check that an e-mail program is installed and set as the default.";
}

}  // namespace request_texts

namespace {

// Screen text into record text: refused (with the notice) when too long or not storable.
bool TakeText(IPrompter& prompter, const QString& text, int limit, std::string& out) {
  // A limit of 0 means no limit. On a refusal out keeps its old value.
  if (limit > 0 && text.size() > limit) {
    prompter.Message(request_texts::TooManyCharacters(limit));
    return false;
  }
  std::string bytes;
  QChar bad;
  if (!text1252::FromQString(text, bytes, &bad)) {
    prompter.Message(text1252::RefusalText(bad));
    return false;
  }
  out = std::move(bytes);
  return true;
}

// Writes the record all at once; a failure is shown, as `failure` or, for a link another user
// planted, as the refusal that names it.
bool WriteRecord(IPrompter& prompter, ILogSink* log, const QString& path, CSignatureData& record,
                 const QString& failure) {
  CMemoryLog local;
  ILogSink* sink = log ? log : &local;
  const std::string file = QFile::encodeName(path).toStdString();
  std::string refusal;
  if (records::WriteRecordFile(file, record, sink, &refusal)) return true;
  prompter.Message(refusal.empty() ? failure : QFile::decodeName(refusal.c_str()));
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CRequestScreenBase::CRequestScreenBase(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                                       QSize pictureBox, Clock clock)
    : m_prompter(prompter),
      m_settings(settings),
      m_pLog(log),
      m_pictureBox(pictureBox),
      m_clock(std::move(clock)) {}

// Only an owned record is cleared; one passed in belongs to the caller and keeps its contents.
CRequestScreenBase::~CRequestScreenBase() {
  if (m_pOwnRecord) m_pOwnRecord->Clear();
}

// False only when the chooser was cancelled. A file that fails to load gives true with a null
// image, so callers have to test the image too. An unknown extension brings a notice, but loading
// is still tried.
bool CRequestScreenBase::ChoosePictureFile(QImage& image) {
  image = QImage();
  const QString path =
      m_prompter.OpenFileWithPattern("Open picture", picture::kOpenFilter, QString(), picture::kOpenPattern);
  if (path.isEmpty()) return false;
  if (picture::FormatForPath(path).isEmpty()) m_prompter.Message(picture::kUnsupportedFormatText);
  image = picture::LoadFile(path);
  return true;
}

bool CRequestScreenBase::AcceptPicture(const QImage& image) {
  // A null image is refused here without a question, and the record keeps its picture.
  auto bytes = picture::Accept(m_prompter, Screen(), image, m_pictureBox);
  if (!bytes) return false;
  m_pRecord->SetPicture(bytes->data(), bytes->size());
  return true;
}

QImage CRequestScreenBase::RecordPicture() const {
  if (m_pRecord->m_pPicture.empty()) return {};
  return picture::DecodeJpeg(m_pRecord->m_pPicture);
}

void CRequestScreenBase::AskPassword() {
  // A record without a password hash goes straight to the password dialog; one that has a hash
  // keeps it on No or on a cancelled dialog.
  if (!m_pRecord->m_pPasswordHASH.empty() && !m_prompter.Question("Do you want to set a new password?"))
    return;
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::NewPassword;
  SPasswordDialogResult result;
  if (m_prompter.PasswordDialog(request, result)) records::SetPassword(*m_pRecord, result.sPassword);
  // Runs after a cancel as well, so that no typed password stays in this string's memory.
  SecureWipe(result.sPassword.data(), result.sPassword.size());
}

// ---------------------------------------------------------------------------------------------

const QSize CCertificateRequestScreen::kPictureBox(312, 80);

// With a null record the screen makes its own, which lives as long as the screen. A record passed
// in must outlive the screen, as only its pointer is kept.
CCertificateRequestScreen::CCertificateRequestScreen(IPrompter& prompter, CSettingsStore& settings,
                                                     ILogSink* log, CSignatureData* record, Clock clock)
    : CRequestScreenBase(prompter, settings, log, kPictureBox, std::move(clock)) {
  if (!record) {
    m_pOwnRecord = std::make_unique<CSignatureData>();
    record = m_pOwnRecord.get();
  }
  m_pRecord = record;
}

QString CCertificateRequestScreen::Caption() const { return "Apply for Certificate"; }

QString CCertificateRequestScreen::BannerText() const {
  return "Create your unsigned certificate here, and send it to '" +
         QString::fromStdString(installation::SubmissionMailbox()) + "'";
}

CCertificateRequestScreen::SFields CCertificateRequestScreen::FieldsFromRecord() const {
  return {text1252::ToQString(m_pRecord->m_sCertificateName),
          text1252::ToQString(m_pRecord->m_sCompanyAddress), text1252::ToQString(m_pRecord->m_sContact),
          text1252::ToQString(m_pRecord->m_sResponsible), text1252::ToQString(m_pRecord->m_sIssuerContact)};
}

bool CCertificateRequestScreen::FieldsToRecord(const SFields& f) {
  // Everything is collected in locals first, so a late refusal cannot leave the record half
  // changed. The checks stop at the first refusal, so the person sees one message at a time.
  std::string name, address, info, responsible, contact;
  if (!TakeText(m_prompter, f.sCompanyName, kNameLimit, name) ||
      !TakeText(m_prompter, f.sCompanyAddress, kTextLimit, address) ||
      !TakeText(m_prompter, f.sCompanyInformation, kTextLimit, info) ||
      !TakeText(m_prompter, f.sResponsible, kNameLimit, responsible) ||
      !TakeText(m_prompter, f.sIssuerContact, kTextLimit, contact))
    return false;
  m_pRecord->m_sCertificateName = std::move(name);
  m_pRecord->m_sCompanyAddress = std::move(address);
  m_pRecord->m_sContact = std::move(info);
  m_pRecord->m_sResponsible = std::move(responsible);
  m_pRecord->m_sIssuerContact = std::move(contact);
  m_pRecord->m_bIsCertificate = 1;
  return true;
}

// False means cancelled, with the record untouched. True means the record was cleared, even if the
// file could then not be read.
bool CCertificateRequestScreen::Load() {
  const QString path =
      m_prompter.OpenFile("Load unsigned certificate", "Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*|",
                          m_settings.GetFolder("sUCIPath"));
  if (path.isEmpty()) return false;
  m_settings.SetFolder("sUCIPath", request_texts::FolderOf(path));
  m_pRecord->Clear();
  if (!request_texts::CheckReadable(m_prompter, path)) return true;
  m_pRecord->m_bIsCertificate = 1;
  if (!records::ReadRecordFile(QFile::encodeName(path).toStdString(), *m_pRecord, m_pLog))
    m_prompter.Message("Error could not load the Signature");
  return true;
}

// False only when the first check of the texts refuses one. True does not prove a saved file: a
// cancelled chooser and a failed write return it too.
bool CCertificateRequestScreen::Ok(const SFields& fields) {
  // Comes before the chooser because the proposed file name is built from the record's
  // m_sCertificateName.
  if (!FieldsToRecord(fields)) return false;
  const QString path =
      m_prompter.SaveFile("Save unsigned certificate", "Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*|",
                          m_settings.GetFolder("sUCIPath"),
                          request_texts::DefaultFileName("%s_%s.UCI", m_pRecord->m_sCertificateName, Now()));
  if (path.isEmpty()) return true;
  m_settings.SetFolder("sUCIPath", request_texts::FolderOf(path));
  AskPassword();
  // Puts the screen's texts into the record again, so the file holds them whatever the password
  // step changed.
  if (!FieldsToRecord(fields)) return true;
  m_pRecord->m_bSavePasswordHash = 1;
  m_pRecord->m_bSavePrivateKey = 1;
  // The file replaces an older one only once it is completely written.
  if (!WriteRecord(m_prompter, m_pLog, path, *m_pRecord,
                   "Error could not save the unsigned certificate '" + path + "'."))
    return true;
  const QString mailbox = QString::fromStdString(installation::SubmissionMailbox());
  m_prompter.Message("Please send this file to " + mailbox +
                     " to obtain a valid ceritifcate.\r\nIf you make donations, do not forget to put your "
                     "references in the email.\r\nVisit " +
                     QString::fromStdString(installation::WebAddress()) + " for more information.");
  // One arg call fills all three markers together, so an escape such as %2C inside the subject is
  // not mistaken for marker %2, as it could be with chained calls. The subject becomes
  // Certificate%20Submission and the body stays empty.
  const QString link = QString("mailto:%1?subject=%2&body=%3")
                           .arg(mailbox, request_texts::EscapeMailto("Certificate Submission"), QString());
  // The file is already saved, so a link that cannot be opened only brings a message with the
  // link.
  if (!m_prompter.OpenUrl(link)) m_prompter.Message(request_texts::OpenFailedText(link));
  return true;
}

// ---------------------------------------------------------------------------------------------

const QSize CSignatureRequestScreen::kPictureBox(162, 54);

// requestSettings is held by reference: Save reports through its bSaved, and it must outlive the
// screen.
CSignatureRequestScreen::CSignatureRequestScreen(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                                                 SSignatureRequestSettings& requestSettings,
                                                 CSignatureData* record, Clock clock)
    : CRequestScreenBase(prompter, settings, log, kPictureBox, std::move(clock)),
      m_requestSettings(requestSettings) {
  if (!record) {
    m_pOwnRecord = std::make_unique<CSignatureData>();
    record = m_pOwnRecord.get();
  }
  m_pRecord = record;
}

CSignatureRequestScreen::SFields CSignatureRequestScreen::FieldsFromRecord() const {
  return {text1252::ToQString(m_pRecord->m_sName), text1252::ToQString(m_pRecord->m_sTitle),
          text1252::ToQString(m_pRecord->m_sEmail), text1252::ToQString(m_pRecord->m_sContact)};
}

bool CSignatureRequestScreen::FieldsToRecord(const SFields& f) {
  std::string name, title, email, contact;
  if (!TakeText(m_prompter, f.sName, 0, name) || !TakeText(m_prompter, f.sTitle, 0, title) ||
      !TakeText(m_prompter, f.sEmail, 0, email) || !TakeText(m_prompter, f.sContact, 0, contact))
    return false;
  m_pRecord->m_sName = std::move(name);
  m_pRecord->m_sTitle = std::move(title);
  m_pRecord->m_sEmail = std::move(email);
  m_pRecord->m_sContact = std::move(contact);
  return true;
}

bool CSignatureRequestScreen::Load(const std::function<void()>& showDashes) {
  const QString path = m_prompter.OpenFile("Load uncertified signature",
                                           "Uncertified Signature Information (*.USI)|*.USI|other|*.*|",
                                           m_settings.GetFolder("sUSIPath"));
  if (path.isEmpty()) return false;
  m_settings.SetFolder("sUSIPath", request_texts::FolderOf(path));
  if (showDashes) showDashes();
  m_pRecord->Clear();
  if (!request_texts::CheckReadable(m_prompter, path)) return true;
  records::ReadRecordFile(QFile::encodeName(path).toStdString(), *m_pRecord, m_pLog);
  return true;
}

// True only when the file was written. E-mail, name and contact must be filled in, while the title
// may stay empty. A cancelled chooser returns false although the record already holds the new
// texts.
bool CSignatureRequestScreen::Save(const SFields& fields) {
  if (fields.sEmail.isEmpty()) {
    m_prompter.Message("Your email address is empty, please enter it.");
    return false;
  }
  if (fields.sName.isEmpty()) {
    m_prompter.Message("Your name field is empty, please enter it.");
    return false;
  }
  if (fields.sContact.isEmpty()) {
    m_prompter.Message("Your contact info is empty, please enter it.");
    return false;
  }
  if (!FieldsToRecord(fields)) return false;
  const QString path =
      m_prompter.SaveFile("Save uncertified signature", "Uncertified Signature Information (*.USI)|*.USI|",
                          m_settings.GetFolder("sUSIPath"),
                          request_texts::DefaultFileName("%s_%s.USI", m_pRecord->m_sName, Now()));
  if (path.isEmpty()) return false;
  m_settings.SetFolder("sUSIPath", request_texts::FolderOf(path));
  AskPassword();
  if (!FieldsToRecord(fields)) return false;
  m_pRecord->m_bSavePasswordHash = 1;
  m_pRecord->m_bSavePrivateKey = 1;
  if (!WriteRecord(m_prompter, m_pLog, path, *m_pRecord, "Error could not save signature")) return false;
  m_requestSettings.bSaved = true;
  return true;
}

bool CSignatureRequestScreen::Ok(const SFields& fields) {
  if (!FieldsToRecord(fields)) return false;
  if (!m_requestSettings.bSaveOnOk) return true;
  Save(fields);
  // Reads the flag, not Save's result: after an earlier successful Save, Ok returns true even if
  // this save is cancelled.
  return m_requestSettings.bSaved;
}
