// The main window's records: the two loaders, the status text, the program's own signature and the
// self-contained copy.
#include <QFile>
#include <QFileInfo>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/main_controller.h"
#include "app/main_view.h"
#include "settings/prompter.h"
#include "settings/text_1252.h"

#include "records/byte_stream.h"
#include "records/key_generation.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/validation.h"

namespace {

// Last four bytes of a program file that carries a signature. MakeSignatureExecutable writes it
// and LoadInternalFile looks for it, both low byte first, so on disk it reads BE BA AD DE. A
// changed value makes existing copies look like plain programs.
constexpr uint32_t kExecutableMarker = 0xDEADBABE;

std::string Local8(const QString& s) { return s.toLocal8Bit().toStdString(); }

// The attribute makes the compiler check the arguments against the format. It stands on a
// declaration of its own because GCC rejects it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut without notice, since vsnprintf ends the buffer with a zero in any
// case. Long names from a record can therefore shorten a log or status line but not overrun the
// buffer.
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The day is that of the local time zone: time 0 gives 1970-01-01 in UTC but 1969-12-31 in zones
// west of it.
std::string DateText(time_t t) {
  struct tm tmLocal {};
  localtime_r(&t, &tmLocal);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d", &tmLocal);
  return buffer;
}

// Keeps at most 300 UTF-16 units. The cut comes before the conversion, so the result can be longer
// than 300 bytes.
std::string ErrorText(const QString& error) { return Local8(error.left(300)); }

}  // namespace

// Runs whenever a RecordPtr is reset, overwritten or leaves scope, so early returns in the loaders
// wipe a half-read record too. Clear must come before delete, as the fields are gone afterwards.
void CRecordDeleter::operator()(CSignatureData* record) const {
  if (!record) return;
  record->Clear();
  delete record;
}

// The move assignment destroys the slot's former record, so a raw pointer lent out earlier by
// ActiveSignature or CompanyCertificate dangles after this call.
void CMainController::ReplaceRecord(RecordPtr& slot, RecordPtr record) { slot = std::move(record); }

namespace {

bool ValidateRecord(CSignatureData& record, ILogSink* log) {
  return validation::Validate(record, nullptr, log);
}

}  // namespace

// Reads into a fresh record and touches no slot, so a null result leaves the active records as
// they were. Each failure has already been shown to the person when null comes back; callers add
// no message.
RecordPtr CMainController::ReadRecordFile(const QString& path, bool certificate) {
  RecordPtr record;
  try {
    record.reset(new CSignatureData);
  } catch (const std::bad_alloc&) {
    m_prompter.Message("Error could not create CSignatureData()");
    m_log.AppendLine("Error could not create CSignatureData().\r\n");
    return nullptr;
  }
  {
    // A trial opening that serves only to show the system's own reason, such as a missing file.
    // The block closes the file again before the record reader opens it by path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      ShowFileError(path, file.errorString());
      return nullptr;
    }
  }
  // Must be set before reading, because the flag selects the certificate layout.
  if (certificate) record->m_bIsCertificate = 1;
  if (!records::ReadRecordFile(Local8(path), *record, &m_log)) {
    m_prompter.Message("Error Could not load the Signature");
    return nullptr;
  }
  return record;
}

// True says that the file was read and its record is now active. An invalid signature also gives
// true; the person learns of it from the message in ActivateSignature.
bool CMainController::LoadPrivateSignature(const QString& path) {
  RecordPtr record = ReadRecordFile(path, false);
  if (!record) return false;
  ActivateSignature(std::move(record), "Signature valid.", "Error The signature is not valid");
  return true;
}

// Shared end of LoadPrivateSignature and LoadInternalFile. The record goes into its slot before
// validation and stays there when that fails.
void CMainController::ActivateSignature(RecordPtr record, const char* validLine, const char* invalidMessage) {
  ReplaceRecord(m_pCurrentSignatureData, std::move(record));
  // Taken from the slot because record is empty after the move.
  CSignatureData& active = *m_pCurrentSignatureData;
  if (active.m_nCertificateID == 0) return;  // a demonstration signature has nothing to validate
  // The key size is kept in 32-bit words: 64 words are logged as 2048 bits.
  m_log.AppendLine(
      Format("Validating Signature '%s', %ibit RSA key.", active.m_sName.c_str(), active.m_nKeyWords * 32));
  if (ValidateRecord(active, &m_log)) {
    m_log.AppendLine(validLine);
  } else {
    m_prompter.Message(invalidMessage);
  }
}

// A failed read keeps the former certificate. A failed validation ends with no company certificate
// at all, since the slot was already overwritten and is then reset.
bool CMainController::LoadCompanyCertificate(const QString& path) {
  RecordPtr record = ReadRecordFile(path, true);
  if (!record) return false;
  ReplaceRecord(m_pCurrentCertificateData, std::move(record));
  CSignatureData& active = *m_pCurrentCertificateData;
  m_log.AppendLine(Format("Validating Certificate '%s' Serialnumber %i:", active.m_sCertificateName.c_str(),
                          static_cast<int>(active.m_nCertificateID)));
  if (ValidateRecord(active, &m_log)) {
    m_log.AppendLine(Format("Certificate Valid to %s.", DateText(active.m_tValidTo).c_str()));
    return true;
  }
  m_log.AppendLine("Certificate invalid");
  m_pCurrentCertificateData.reset();
  m_prompter.Message("Certificate invalid");
  return false;
}

// The signature line replaces the opening text while the certificate line is appended, so a
// certificate alone shows "No signatures Loaded." followed by its own line. Pieces are joined as
// bytes and converted once at the end.
QString CMainController::StatusText() const {
  std::string text = "No signatures Loaded.\r\n";
  if (m_pCurrentSignatureData) {
    text = Format("Active signature : %s, %s.\r\n", m_pCurrentSignatureData->m_sName.c_str(),
                  m_pCurrentSignatureData->m_sTitle.c_str());
  }
  if (m_pCurrentCertificateData) {
    text += Format("Active certificate: %s, ID %i, Responsible: %s",
                   m_pCurrentCertificateData->m_sCertificateName.c_str(),
                   static_cast<int>(m_pCurrentCertificateData->m_nCertificateID),
                   m_pCurrentCertificateData->m_sResponsible.c_str());
  }
  if (m_pCurrentSignatureData)
    text += "\r\nDrag a file (*.*) or file signature (*.SF) to this dialog to open it.";
  return text1252::ToQString(text);
}

// Does nothing until a view is set. Without a signature or picture the view gets an empty array,
// which also removes the picture shown before.
void CMainController::RefreshStatusText() {
  if (!m_pView) return;
  QByteArray picture;
  if (m_pCurrentSignatureData && !m_pCurrentSignatureData->m_pPicture.empty()) {
    const auto& bytes = m_pCurrentSignatureData->m_pPicture;
    // This constructor copies the bytes, so the view's picture survives the replacement of the
    // record.
    picture = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  }
  m_pView->ShowStatus(StatusText(), picture);
}

// Builds the file as program bytes, record, record length, marker. LoadInternalFile reads it
// backwards from the end, so the two methods must change together.
bool CMainController::MakeSignatureExecutable(CSignatureData* record) {
  if (!record) {
    m_log.AppendLine("Signature file does not exist. ");
    return false;
  }
  QFile program(ProgramFile());
  if (!program.open(QIODevice::ReadOnly)) {
    m_log.AppendLine("Could not open file for reading");
    return false;
  }
  const qint64 programSize = program.size();
  // A program that already ends in the marker is refused, because a second record would be stacked
  // behind the first. A file under four bytes cannot hold the marker and skips the test.
  if (programSize >= 4) {
    uint8_t tail[4];
    if (!program.seek(programSize - 4) || program.read(reinterpret_cast<char*>(tail), 4) != 4) {
      m_log.AppendLine("Error during reading MakeSignatureExecutable\r\n " +
                       ErrorText(program.errorString()));
      return false;
    }
    const uint32_t marker =
        tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint32_t>(tail[3]) << 24);
    if (marker == kExecutableMarker) {
      m_log.AppendLine(
          "Cannot make a signed exe file from an signed exe file, please use the original exe file");
      return false;
    }
  }
  m_log.AppendLine(Format("Creating a exe file with embedded signature '%s'", record->m_sName.c_str()));
  // Suggested name only: "Test User/QA" becomes "Test_User_QA_QV". The slash has to go because it
  // would separate folders in a path.
  QString name = text1252::ToQString(record->m_sName) + "_QV";
  name.replace(' ', '_');
  name.replace('/', '_');
  const QString target = m_prompter.SaveFile("Save the program with the embedded signature",
                                             "Private Quillora Embedded exe|*|", QString(), name);
  if (target.isEmpty()) {
    m_log.AppendLine("MakeSignatureExecutable Aborted..");
    return false;
  }

  // The record first, so that nothing is written when it cannot be serialized.
  record->m_bSavePasswordHash = 0;
  std::vector<uint8_t> buffer;
  if (!records::WriteRecord(*record, buffer, &m_log)) m_prompter.Message("error during save");
  if (buffer.empty()) {
    m_log.AppendLine("MakeSignatureExecutable: error dwSizeOfSignature <= 0  ||  pBuffSig ==NULL");
    return false;
  }

  // It carries the encrypted private key: its owner's alone, written all at once, and never through
  // a link another user planted (the stream judges the link and writes in one step).
  CAtomicFileOutStream out;
  std::string error;
  if (!out.Open(QFile::encodeName(target).toStdString(), &error, EFileAccess::kOwnerProgram)) {
    // A refused link or target is shown to the person as well as logged; other opening errors go
    // to the log alone.
    if (out.LinkRefused() || out.TargetRefused()) {
      m_log.AppendLine("Error " + error);
      m_prompter.Message(QFile::decodeName(error.c_str()));
    } else {
      m_log.AppendLine("Error during reading MakeSignatureExecutable\r\n " + error.substr(0, 300));
    }
    return false;
  }
  // For failures between opening and Commit: gives up the output, logs the reason and returns
  // false, so each caller can return its result directly.
  auto fail = [&](const QString& why) {
    out.Abandon();
    m_log.AppendLine("Error during reading MakeSignatureExecutable\r\n " + ErrorText(why));
    return false;
  };
  // The marker test left the read position at the end of the file, so copying has to go back to
  // the start.
  if (!program.seek(0)) return fail(program.errorString());
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  uint8_t trailer[8];
  // Shifting writes both words low byte first on any host. A record of 500 bytes gives F4 01 00
  // 00, followed by the marker.
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<uint8_t>(length >> (8 * i));
    trailer[4 + i] = static_cast<uint8_t>(kExecutableMarker >> (8 * i));
  }
  try {
    QByteArray piece;
    qint64 copied = 0;
    while (copied < programSize) {
      // Copies in pieces of 64 KiB to keep memory use small: 150000 bytes go as 65536, 65536 and
      // 18928.
      piece = program.read(std::min<qint64>(1 << 16, programSize - copied));
      // An empty piece before programSize is reached means a read error or a file that shrank.
      // Without this exit the loop would never end.
      if (piece.isEmpty()) return fail(program.errorString());
      out.Write(piece.constData(), static_cast<size_t>(piece.size()));
      copied += piece.size();
    }
    out.Write(buffer.data(), buffer.size());
    out.Write(trailer, sizeof trailer);
  } catch (const CStreamError& e) {
    return fail(QString::fromLocal8Bit(e.what()));
  }
  if (!out.Commit(&error)) {
    m_log.AppendLine("Error during reading MakeSignatureExecutable\r\n " + error.substr(0, 300));
    return false;
  }
  m_log.AppendLine("Created exe with embedded signature in '" + Local8(target) + "'");
  return true;
}

// False without a log line is the ordinary case of a program that carries no signature. Once the
// marker is found, each failure is logged or shown.
bool CMainController::LoadInternalFile() {
  QFile program(ProgramFile());
  if (!program.open(QIODevice::ReadOnly)) {
    m_log.AppendLine("Could not open file for reading");
    return false;
  }
  const qint64 size = program.size();
  // Reads four bytes, low byte first, matching the trailer's writer. A failed seek or short read
  // gives false and leaves value unchanged.
  auto readWord = [&](qint64 offset, uint32_t& value) {
    uint8_t b[4];
    if (!program.seek(offset) || program.read(reinterpret_cast<char*>(b), 4) != 4) return false;
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  };
  uint32_t marker = 0;
  if (size < 4 || !readWord(size - 4, marker) || marker != kExecutableMarker) return false;
  m_log.AppendLine("Loading internal signature.. ");
  uint32_t length = 0;
  // The length stands just before the marker. With 10000 program bytes and a 500-byte record the
  // file has 10508 bytes: length at 10500, marker at 10504, record at 10000.
  if (size < 8 || !readWord(size - 8, length)) {
    m_log.AppendLine("Error during LoadInternalFile file.\r\n " + ErrorText(program.errorString()));
    return false;
  }
  if (length == 0) {
    m_log.AppendLine("Bad size of signature <= 0, aborting..");
    return false;
  }
  // The record and the trailer must both lie inside the file.
  if (static_cast<qint64>(length) > size - 8) {
    m_log.AppendLine("Bad size of signature (too big), aborting..");
    return false;
  }
  RecordPtr record;
  try {
    record.reset(new CSignatureData);
  } catch (const std::bad_alloc&) {
    m_log.AppendLine("Error could not create CSignatureData().\r\n");
    return false;
  }
  QByteArray bytes;
  // If the seek fails, bytes stays empty, and the size test below catches that as well as a short
  // read.
  if (program.seek(size - 8 - length)) bytes = program.read(length);
  if (bytes.size() != static_cast<qsizetype>(length)) {
    m_log.AppendLine("Error during LoadInternalFile file.\r\n " + ErrorText(program.errorString()));
    return false;
  }
  if (!records::ReadRecord(*record, reinterpret_cast<const uint8_t*>(bytes.constData()), length, &m_log)) {
    m_prompter.Message("Error Could not load the Signature");
    return false;
  }
  ActivateSignature(std::move(record), "Signature valid and loaded..",
                    "Error The embedded signature is not valid");
  return true;
}

// The record and pool addresses are taken here, on the window's thread, and used by the worker.
// Neither SetCertifyingRecord nor AllocateRandomPool may run until the work ends, or the worker
// would use freed memory.
bool CMainController::StartKeyGenerationWorker() {
  CSignatureData* record = m_pCertifyingData.get();
  const uint8_t* pool = m_pRandomPool.data();
  const size_t poolLength = m_pRandomPool.size();
  return StartWorker<bool>(
      [this, record, pool, poolLength] {
        // Cleared inside the work, so a start refused because other work is running leaves that
        // work's log intact.
        m_log.Clear();
        return keygen::GenerateKeyPairWithLog(&m_log, record, kNewSignatureWords, pool, poolLength);
      },
      [this](bool generated) { FinishKeyGeneration(generated); });
}
