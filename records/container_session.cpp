#include "records/container_session.h"

#include <cstring>

#include "progress/log_sink.h"
#include "records/comment_text.h"
#include "records/local_files.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/text_encoding.h"
#include "records/validation.h"
#include "records/verdict.h"

namespace records {
namespace {

// The format stores a document's length in 32 bits.
constexpr uint64_t kLargestDocument = 0xFFFFFFFFull;
// The longest name of a file in a folder, in bytes (NAME_MAX).
constexpr size_t kLongestFileName = 255;

}  // namespace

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

EOpenResult CContainerSession::Open(std::shared_ptr<const IByteSource> container, const std::string& name,
                                    ILogSink* statusLog) {
  m_sSignatureFilePath = name;
  m_bDocumentChosen = false;
  m_bModified = false;
  CSignatureFile& file = *m_pSignatureFile;
  file.Reset();
  file.m_nFormatVersion = CSignatureFile::kFormatVersion;
  m_pHASH.clear();
  m_nDocumentMatches = -1;
  // Only a header of the format (a format byte above ours before the header marker) is a newer
  // version; any other first byte above ours is a damaged file or none of ours.
  uint8_t head[2] = {0, 0};
  std::string error;
  const bool header = container && container->Size() >= 2 && container->ReadAt(0, head, 2, error) &&
                      head[1] == CSignatureFile::kHeaderMarker;
  bool loaded = false;
  if (head[0] <= CSignatureFile::kFormatVersion || header) {
    loaded = file.Load(std::move(container), statusLog);
  } else {
    Log(statusLog, "Error this file is not a signed file, or it is damaged.");
  }
  if (!loaded) {
    const bool newer = header && head[0] > CSignatureFile::kFormatVersion;
    file.Reset();
    // A refused newer file must not make this session write its format byte.
    file.m_nFormatVersion = CSignatureFile::kFormatVersion;
    // Nothing was read: no later save may replace the unreadable file.
    m_sSignatureFilePath.clear();
    return newer ? EOpenResult::kNewerVersion : EOpenResult::kFailed;
  }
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

SDescription CContainerSession::NewDocumentDescription(const std::string& fileName) const {
  SDescription d;
  const size_t dot = fileName.rfind('.');
  d.sTitle = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
  d.sCreated = Now("%Y-%m-%d");
  d.sVersion = "01";
  d.sStatus = "Released";
  return d;
}

std::vector<std::string> CContainerSession::SigningQuestions(const CSignatureData& signer) {
  CSignatureFile& file = *m_pSignatureFile;
  std::vector<std::string> questions;
  if (validation::HasSignedBy(file, signer))
    questions.push_back("You have already signed this document. Do you want to sign it again?");
  if (validation::CountSigned(file) == 0) {
    std::string question =
        " Once you have signed the document you cannot change the content of the signature.\r\n"
        " It is however possible for others to sign and review the file.\r\n";
    if (!file.m_bEmbed)
      question +=
          " If you are not embedding the file to be signed (recommended). Please make sure that the content "
          "of the signed file is not changed.\r\n";
    question += "\r\n\r\n Are you sure that you want to sign? \r\n";
    questions.push_back(question);
  }
  return questions;
}

std::string CContainerSession::SuggestedSaveName() const {
  const std::string suffix = "_" + Now("%y%m%d") + ".SF";
  // A name on disk is UTF-8, where a character of the files' set takes up to three bytes: the
  // document's name is cut so that the whole name, date and extension kept, fits the longest name
  // a folder holds.
  std::string name = SafeBaseName(m_pSignatureFile->m_sFileName, "");
  size_t bytes = suffix.size(), keep = 0;
  for (; keep < name.size(); ++keep) {
    bytes += Windows1252ToUtf8(name.substr(keep, 1)).size();
    if (bytes > kLongestFileName) break;
  }
  name.resize(keep);
  return SafeBaseName(name + suffix, "Signature.SF");
}

validation::SVerdictSummary CContainerSession::Summary(bool signaturesValid) const {
  return validation::Summarize(*m_pSignatureFile,
                               validation::VerdictOf(*m_pSignatureFile, signaturesValid, m_nDocumentMatches),
                               Now("%Y-%m-%d %H:%M"));
}

// ---- hashing ----

SHashPlan CContainerSession::PrepareHash(const FOpenDocument& openDocument, ILogSink* log) {
  CSignatureFile& file = *m_pSignatureFile;
  SHashPlan plan;
  m_pHashSource.reset();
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
    plan.nLength = length;
    if (!CanOpenEmbedded(log)) {
      plan.kind = EHashSource::kEmbeddedUnreadable;
      return plan;
    }
    m_pHashSource = file.Source();
    m_nHashOffset = offset;
    m_nHashLength = length;
    return plan;
  }
  SDocumentSource document = openDocument ? openDocument() : SDocumentSource{};
  if (!document.source && document.kind == EHashSource::kReady) document.kind = EHashSource::kNotFound;
  plan = PrepareCompare(std::move(document));
  if (plan.kind == EHashSource::kReady && plan.nLength > kLargestDocument) {
    m_pHashSource.reset();
    plan.kind = EHashSource::kTooLarge;
  }
  return plan;
}

SHashPlan CContainerSession::PrepareCompare(SDocumentSource document) {
  SHashPlan plan;
  m_pHASH.clear();
  m_pHashSource = std::move(document.source);
  if (!m_pHashSource) {
    plan.kind = document.kind == EHashSource::kReady ? EHashSource::kNotFound : document.kind;
    plan.sError = document.sError;
    return plan;
  }
  m_nHashOffset = 0;
  m_nHashLength = plan.nLength = m_pHashSource->Size();
  return plan;
}

bool CContainerSession::Hash(ILogSink& log) {
  m_pHASH.assign(kDigestSize, 0);
  std::string error;
  const bool ok = m_pHashSource && HashSource(*m_pHashSource, m_nHashOffset, m_nHashLength, m_pHASH.data(),
                                              error, &log) == EHashResult::kDone;
  m_pHashSource.reset();
  if (!ok) m_pHASH.clear();
  return ok;
}

void CContainerSession::ForgetDigest() {
  m_pHASH.clear();
  m_pHashSource.reset();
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
  // A person already listed, signed or waited for, adds nothing: the file has not changed.
  if (validation::HasSigner(*m_pSignatureFile, record)) return true;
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
  SetComments(comments::AddEntry(m_pSignatureFile->m_sComments, name, Now("%Y-%m-%d"), text));
}

// ---- merging ----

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
  const CSignatureFile& file = *m_pSignatureFile;
  if (!file.HasEmbeddedFile() || !file.Source()) return false;
  if (file.Source()->Size() < uint64_t{file.m_dwHeaderSize} + file.m_dwEmbeddedSize) {
    Log(log, "Error unexpected end of file.");
    return false;
  }
  return true;
}

bool CContainerSession::ExportPlain(COutStream& out, ILogSink* log) const {
  if (!CanOpenEmbedded(log)) return false;
  // The stored bytes as they are: a copy that does not match is still the one to look at. No log:
  // a copy made on the owner's thread is not cancelled by its flag, and a plain copy has no
  // progress lines.
  std::string error;
  const EExportResult result =
      ExportEmbedded(*m_pSignatureFile, *m_pSignatureFile->Source(), &out, nullptr, error);
  if (result == EExportResult::kDone || result == EExportResult::kMismatch) return true;
  Log(log, error);
  return false;
}

EExportResult CContainerSession::Export(COutStream* sink, ILogSink* log, std::string& error) const {
  const CSignatureFile& file = *m_pSignatureFile;
  if (file.HasEmbeddedFile() && !file.Source()) {
    Log(log, "Could not open embedded file.");
    return EExportResult::kReadFailed;
  }
  if (!file.Source()) return ExportEmbedded(file, CMemorySource({}), sink, log, error);  // nothing embedded
  return ExportEmbedded(file, *file.Source(), sink, log, error);
}

ESignDocument DocumentForSigning(int documentMatches) {
  if (documentMatches == 1) return ESignDocument::kReady;
  return documentMatches == 0 ? ESignDocument::kMismatch : ESignDocument::kNotChecked;
}

bool CContainerSession::NoteDocumentChecked() {
  if (m_nDocumentMatches >= 0) return false;
  m_nDocumentMatches = 1;
  return true;
}

// ---- saving ----

bool CContainerSession::Save(COutStream& out, const SWriteSources& sources, ILogSink* log,
                             SSaveOptions options) {
  // It embeds a document only when it is the one chosen here or when its bytes are the signed ones.
  options.documentChosen = options.documentChosen || m_bDocumentChosen;
  return m_pSignatureFile->Write(out, sources, log, options);
}

void CContainerSession::SavedAs(const std::string& name, std::shared_ptr<const IByteSource> source) {
  m_sSignatureFilePath = name;
  if (source) m_pSignatureFile->SetSource(std::move(source));
}

}  // namespace records
