#include "records/container_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/container_file.h"
#include "progress/log_sink.h"
#include "records/local_files.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/validation.h"
#include "records/verdict.h"

namespace records {
namespace {

// The format stores a document's length in 32 bits.
constexpr uint64_t kLargestDocument = 0xFFFFFFFFull;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Appends a piece as the log view does: a line break first when the text is not empty.
void AppendPiece(std::string& text, const std::string& piece) {
  if (!text.empty()) text += "\r\n";
  text += piece;
}

}  // namespace

// The bytes Hash reads: an open file from a position on. The one place where the session opens
// files by path.
class CContainerSession::CDocumentReader {
 public:
  ~CDocumentReader() {
    if (m_hDocumentStream >= 0) ::close(m_hDocumentStream);
  }
  // 0, or the system's error number; EISDIR for anything but a regular file.
  int OpenFile(const std::string& path, uint64_t& length) {
    m_hDocumentStream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_hDocumentStream < 0) return errno;
    struct stat st {};
    if (::fstat(m_hDocumentStream, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = S_ISREG(st.st_mode) ? errno : EISDIR;
      return Fail(error);
    }
    length = m_nFileLength = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  bool OpenRange(const std::string& path, uint64_t offset, uint64_t length) {
    m_hDocumentStream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_hDocumentStream >= 0 && ::lseek(m_hDocumentStream, static_cast<off_t>(offset), SEEK_SET) < 0)
      Fail(0);
    m_nFileLength = length;
    return m_hDocumentStream >= 0;
  }
  bool Hash(ILogSink& log, uint8_t* digest) {
    const int fd = m_hDocumentStream;
    m_hDocumentStream = -1;  // HashFile closes it
    return HashFile(fd, m_nFileLength, log, digest);
  }

 private:
  int Fail(int error) {
    ::close(m_hDocumentStream);
    m_hDocumentStream = -1;
    return error;
  }
  int m_hDocumentStream = -1;
  uint64_t m_nFileLength = 0;
};

CContainerSession::CContainerSession(std::function<time_t()> clock)
    : m_clock(clock ? std::move(clock) : [] { return time(nullptr); }),
      m_pSignatureFile(std::make_unique<CSignatureFile>()) {}

CContainerSession::~CContainerSession() = default;

bool CContainerSession::IsSigned() const { return validation::IsSigned(*m_pSignatureFile); }

std::string CContainerSession::Now(const char* format) const {
  const time_t t = m_clock();
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tmv);
  return buf;
}

// ---- opening ----

void CContainerSession::Reset() { m_pSignatureFile->Reset(); }

EOpenResult CContainerSession::Open(const std::string& path, ILogSink* statusLog) {
  m_sSignatureFilePath = path;
  m_bDocumentChosen = false;
  CSignatureFile& file = *m_pSignatureFile;
  file.Reset();
  file.m_nFormatVersion = CSignatureFile::kFormatVersion;
  m_pHASH.clear();
  m_nDocumentMatches = -1;
  if (!file.LoadFile(path, statusLog)) {
    const bool newer = file.m_nFormatVersion > 1;
    file.Reset();
    // A refused newer file must not make this session write its format byte.
    file.m_nFormatVersion = CSignatureFile::kFormatVersion;
    return newer ? EOpenResult::kNewerVersion : EOpenResult::kFailed;
  }
  m_bModified = false;
  return EOpenResult::kOpened;
}

bool CContainerSession::EmbeddedCopyEncrypted() const {
  uint64_t offset = 0, length = 0;
  std::string misplaced;
  return m_pSignatureFile->m_bEncrypt &&
         validation::EmbeddedBytes(*m_pSignatureFile, offset, length, misplaced) && length != 0;
}

void CContainerSession::ChooseDocument() {
  m_bModified = true;
  m_pSignatureFile->ForgetEmbeddedFile();
  m_bDocumentChosen = true;
  m_pHASH.clear();
}

// ---- the description ----

bool CContainerSession::ApplyDescription(const std::string& documentPath, const SDescription& description) {
  CSignatureFile& file = *m_pSignatureFile;
  file.m_sFilePath = documentPath;
  if (IsSigned()) return false;
  const std::pair<const std::optional<std::string>&, std::string&> fields[] = {
      {description.sVersion, file.m_sVersion}, {description.sCreated, file.m_sCreated},
      {description.sStatus, file.m_sStatus},   {description.sTitle, file.m_sTitle},
      {description.sOther, file.m_sOther},     {description.sProjectID, file.m_sProjectID}};
  for (const auto& [text, target] : fields)
    if (text) target = *text;
  file.m_bCompress = description.bCompress ? 1 : 0;
  file.m_bEmbed = description.bEmbed ? 1 : 0;
  file.m_bEncrypt = description.bEncrypt ? 1 : 0;
  file.ComputeFullHash();
  return true;
}

std::string CContainerSession::SuggestedSaveName() const {
  return SafeBaseName(m_pSignatureFile->m_sFileName + "_" + Now("%y%m%d") + ".SF", "Signature.SF");
}

std::string CContainerSession::VerdictLine() const {
  return SecurityStatusText(validation::VerdictOf(*m_pSignatureFile, true, m_nDocumentMatches),
                            Now("%Y-%m-%d %H:%M"));
}

// ---- hashing ----

SHashPlan CContainerSession::PrepareHash(const std::string& documentPath, ILogSink* log) {
  CSignatureFile& file = *m_pSignatureFile;
  SHashPlan plan;
  m_pReader = std::make_unique<CDocumentReader>();
  // Where the embedded copy is, by the rule verify follows: header sizes that do not fit make it
  // not valid, and no file named elsewhere is checked in its place.
  uint64_t offset = 0, length = 0;
  std::string misplaced;
  if (!validation::EmbeddedBytes(file, offset, length, misplaced)) {
    Log(log, misplaced);
    file.m_bHashConfirmed = 0;
    m_nDocumentMatches = 0;
    plan.kind = EHashSource::kMisplaced;
    return plan;
  }
  if (length != 0) {
    Log(log, "Loading Embedded file.");
    CFileInStream stream;
    uint32_t stored = 0;
    bool opened = file.OpenEmbeddedFile(m_sSignatureFilePath, stream, stored, log);
    stream.Close();
    if (!opened || !m_pReader->OpenRange(m_sSignatureFilePath, offset, stored))
      plan.kind = EHashSource::kEmbeddedUnreadable;
    plan.nLength = stored;
    return plan;
  }
  const int error = documentPath.empty() ? ENOENT : m_pReader->OpenFile(documentPath, plan.nLength);
  if (error != 0) {
    plan.kind = error == ENOENT ? EHashSource::kNotFound : EHashSource::kUnreadable;
    plan.sError = std::strerror(error);
  } else if (plan.nLength > kLargestDocument) {
    plan.kind = EHashSource::kTooLarge;
  }
  return plan;
}

SHashPlan CContainerSession::PrepareCompare(const std::string& path) {
  SHashPlan plan;
  m_pHASH.clear();
  m_pReader = std::make_unique<CDocumentReader>();
  if (const int error = m_pReader->OpenFile(path, plan.nLength); error != 0) {
    plan.kind = error == ENOENT ? EHashSource::kNotFound : EHashSource::kUnreadable;
    plan.sError = std::strerror(error);
  }
  return plan;
}

bool CContainerSession::Hash(ILogSink& log) {
  m_pHASH.assign(kDigestSize, 0);
  const bool ok = m_pReader && m_pReader->Hash(log, m_pHASH.data());
  m_pReader.reset();
  if (!ok) m_pHASH.clear();
  return ok;
}

void CContainerSession::ForgetDigest() {
  m_pHASH.clear();
  m_pReader.reset();
}

EDocumentCheck CContainerSession::HashCheck() {
  CSignatureFile& file = *m_pSignatureFile;
  bool matches = file.m_pFileHash.empty() ||
                 (m_pHASH.size() >= file.m_pFileHash.size() &&
                  std::memcmp(m_pHASH.data(), file.m_pFileHash.data(), file.m_pFileHash.size()) == 0);
  if (file.HasEmbeddedFile() && m_pHASH.size() == kDigestSize) {
    // The stored bytes of the embedded copy, judged as verify judges them: the encryption flag is
    // unsigned, so bytes that are the document count whatever it claims.
    std::string reason;
    m_nDocumentMatches = validation::StoredBytesCheck(file, m_pHASH.data(), reason);
    matches = m_nDocumentMatches == 1;
    if (m_nDocumentMatches < 0) {
      // Encrypted: only the decrypted copy tells. The digest is not the document's.
      m_pHASH.clear();
      return EDocumentCheck::kNotChecked;
    }
  } else {
    m_nDocumentMatches = matches ? 1 : 0;
  }
  const bool isSigned = IsSigned();
  if (matches) {
    file.m_bHashConfirmed = 1;
  } else if (isSigned) {
    file.m_bHashConfirmed = 0;
  }
  if (!isSigned && m_pHASH.size() == kDigestSize) {
    file.SetFileHash(m_pHASH.data(), m_pHASH.size());
    m_nDocumentMatches = 1;
    m_pHASH.clear();
  }
  if (!file.m_bHashConfirmed) return EDocumentCheck::kMismatch;
  return isSigned ? EDocumentCheck::kSignedMatch : EDocumentCheck::kUnsigned;
}

bool CContainerSession::CompareHash() {
  CSignatureFile& file = *m_pSignatureFile;
  const std::vector<uint8_t>& stored = file.m_pFileHash;
  const bool differs = !stored.empty() && (m_pHASH.size() < stored.size() ||
                                           std::memcmp(m_pHASH.data(), stored.data(), stored.size()) != 0);
  if (!differs) file.m_bHashConfirmed = 1;
  return !differs;
}

// ---- validation and signing ----

bool CContainerSession::Validate(ILogSink* log) {
  if (validation::ValidateContainer(*m_pSignatureFile, log)) return true;
  Log(log, "Validation failed");
  return false;
}

bool CContainerSession::Sign(CSignatureData& signer, bool approved, ILogSink* log) {
  if (!validation::SignContainer(*m_pSignatureFile, signer, approved ? 1 : 0, log)) {
    Log(log, "Signing failed.");
    return false;
  }
  if (!Validate(log)) return false;
  m_events.bSignatureAdded = true;
  return true;
}

// ---- signers and comments ----

bool CContainerSession::AddWaitingSigner(CSignatureData& record, ILogSink* log) {
  if (!validation::AddWaitingSigner(*m_pSignatureFile, record, log)) return false;
  m_events.bSignerRequested = true;
  m_bModified = true;
  return true;
}

bool CContainerSession::RemoveWaiting() {
  if (!validation::RemoveAllWaiting(*m_pSignatureFile)) return false;
  m_bModified = true;
  return true;
}

int CContainerSession::CountWaiting() { return validation::CountWaiting(*m_pSignatureFile); }

bool CContainerSession::SetComments(const std::string& text) {
  if (text == m_pSignatureFile->m_sComments) return false;
  m_pSignatureFile->m_sComments = text;
  m_bModified = true;
  m_events.bCommentAdded = true;
  return true;
}

void CContainerSession::AddComment(const std::string& name, const std::string& text) {
  std::string comments = m_pSignatureFile->m_sComments;
  AppendPiece(comments, name + " " + Now("%Y-%m-%d") + ">");
  AppendPiece(comments, text);
  AppendPiece(comments, "----------------------\r\n");
  SetComments(comments);
}

// ---- merging ----

EMergePrepare CContainerSession::PrepareMerge(const std::string& path, ILogSink* statusLog) {
  auto other = std::make_unique<CSignatureFile>();
  if (!other->LoadFile(path, statusLog)) return EMergePrepare::kLoadFailed;
  return PrepareMerge(std::move(other));
}

EMergePrepare CContainerSession::PrepareMerge(std::unique_ptr<CSignatureFile> other) {
  m_pMergeFile.reset();
  if (!other) return EMergePrepare::kLoadFailed;
  if (!IsSigned()) return EMergePrepare::kNotSigned;
  if (!validation::IsSameFile(*m_pSignatureFile, *other)) return EMergePrepare::kNotSameFile;
  m_pMergeFile = std::move(other);
  return EMergePrepare::kReady;
}

EMergeResult CContainerSession::RunMerge(ILogSink* log) {
  std::unique_ptr<CSignatureFile> other = std::move(m_pMergeFile);
  m_nMerged = 0;
  if (!other) return EMergeResult::kFailed;
  CSignatureFile& file = *m_pSignatureFile;
  Log(log, "Validating File to merge");
  if (!validation::ValidateContainer(*other, log)) {
    Log(log, "Validation failed");
    Log(log, "Error File not valid!");
    return EMergeResult::kFailed;
  }
  Log(log, "Merging Files..");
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
  const int added = validation::Merge(file, other.get(), log);
  if (added < 0) {
    takeBack();
    return EMergeResult::kFailed;
  }
  if (added == 0) {
    Log(log, "No Signatures were added.");
    takeBack();  // certificates alone are not kept either: nothing was merged
    return EMergeResult::kNothingAdded;
  }
  // The merged signature must be one that can be read back.
  {
    CMemoryOutStream body;
    CSignatureFile probe;
    bool readable = file.SerializeBody(body, log);
    if (readable) {
      CMemoryInStream in(body.Data());
      readable = probe.SerializeBody(in, log) &&
                 probe.m_SignatureList.size() == file.m_SignatureList.size() &&
                 probe.m_CertificateList.size() == file.m_CertificateList.size();
    }
    if (!readable) {
      Log(log, "The merged signature could not be read back; nothing was merged.");
      takeBack();
      return EMergeResult::kUnreadable;
    }
  }
  Log(log, "Validating after Merge");
  if (!Validate(log)) {
    takeBack();
    return EMergeResult::kFailed;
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
  m_nMerged = added;
  return EMergeResult::kMerged;
}

// ---- the embedded document ----

bool CContainerSession::CanOpenEmbedded(ILogSink* log) const {
  CFileInStream stream;
  uint32_t length = 0;
  return m_pSignatureFile->OpenEmbeddedFile(m_sSignatureFilePath, stream, length, log);
}

bool CContainerSession::ExportPlain(COutStream& out, ILogSink* log) const {
  CFileInStream stream;
  uint32_t length = 0;
  if (!m_pSignatureFile->OpenEmbeddedFile(m_sSignatureFilePath, stream, length, log)) return false;
  std::vector<uint8_t> piece(64 * 1024);
  try {
    for (uint64_t done = 0; done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done));
      stream.Read(piece.data(), n);
      out.Write(piece.data(), n);
      done += n;
    }
  } catch (const CStreamError& e) {
    Log(log, e.what());
    return false;
  }
  return true;
}

bool CContainerSession::ExportDecrypted(const std::string& target, bool syncTarget, ILogSink* log) {
  return m_pSignatureFile->AESDecryptEmbeddedFile(m_sSignatureFilePath, target, log, syncTarget);
}

bool CContainerSession::NoteDocumentChecked() {
  if (m_nDocumentMatches >= 0) return false;
  m_nDocumentMatches = 1;
  return true;
}

// ---- saving ----

ESaveCheck CContainerSession::CheckInPlaceSave(const std::string& target) const {
  if (m_pSignatureFile->HasEmbeddedFile() && target != m_sSignatureFilePath &&
      !m_sSignatureFilePath.empty()) {
    // The embedded data comes straight from the previous file into the new one.
    return FileExists(m_sSignatureFilePath) ? ESaveCheck::kReady : ESaveCheck::kPreviousMissing;
  }
  return FileExists(target) ? ESaveCheck::kReady : ESaveCheck::kTargetMissing;
}

bool CContainerSession::ContainerWritable() const {
  if (m_sSignatureFilePath.empty() || !FileExists(m_sSignatureFilePath)) return false;
  const int fd = ::open(m_sSignatureFilePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  // The save replaces the file through its folder.
  return ::access(FolderOf(m_sSignatureFilePath).c_str(), W_OK) == 0;
}

bool CContainerSession::Save(const std::string& target, ILogSink* log, SSaveOptions options) {
  // Every save: the container's atomic save, which holds the file's edit lock from its start to the
  // rename and refuses to replace a file that changed since it was read here. It embeds a document
  // only when it is the one chosen here or when its bytes are the signed ones.
  options.documentChosen = options.documentChosen || m_bDocumentChosen;
  if (!m_pSignatureFile->Save(target, log, options)) return false;
  m_sSignatureFilePath = target;
  return true;
}

}  // namespace records
