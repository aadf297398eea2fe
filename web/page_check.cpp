#include "web/page_check.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "crypto/secure_wipe.h"
#include "records/byte_stream.h"
#include "records/printout_code.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/text_encoding.h"
#include "records/validation.h"

namespace web {

// The signed file as far as the page has read it: pieces at their offsets within a stream as long
// as the file. A read of bytes not read yet notes where they start and fails like a file error, so
// that the loader asks for exactly the bytes the container's reader goes to.
class CPageCheck::CWindowStream : public CInStream {
 public:
  explicit CWindowStream(uint64_t size) : m_nSize(size) {}
  void Add(uint64_t offset, std::vector<uint8_t> bytes) { m_pieces[offset] = std::move(bytes); }
  bool HasMiss() const { return m_bMiss; }
  uint64_t Miss() const { return m_nMiss; }
  bool Empty() const { return m_pieces.empty(); }
  void ClearMiss() { m_bMiss = false; }

  void Read(void* out, size_t n) override {
    if (n > m_nSize - m_nPos) throw CStreamError(CStreamError::kEndOfData, "unexpected end of file");
    if (n == 0) return;
    auto it = m_pieces.upper_bound(m_nPos);
    if (it != m_pieces.begin()) {
      --it;
      const uint64_t start = it->first, size = it->second.size();
      if (m_nPos >= start && m_nPos - start <= size && n <= size - (m_nPos - start)) {
        std::memcpy(out, it->second.data() + (m_nPos - start), n);
        m_nPos += n;
        return;
      }
    }
    m_bMiss = true;
    m_nMiss = m_nPos;
    throw CStreamError(CStreamError::kFileError, "not read yet");
  }
  uint64_t Remaining() const override { return m_nSize - m_nPos; }
  uint64_t Tell() const override { return m_nPos; }
  void Seek(uint64_t offset) override {
    if (offset > m_nSize) throw CStreamError(CStreamError::kEndOfData, "unexpected end of file");
    m_nPos = offset;
  }

 private:
  uint64_t m_nSize;
  uint64_t m_nPos = 0;
  std::map<uint64_t, std::vector<uint8_t>> m_pieces;
  bool m_bMiss = false;
  uint64_t m_nMiss = 0;
};

CPageCheck::CPageCheck(uint64_t fileSize)
    : m_nFileSize(fileSize),
      m_pStream(std::make_unique<CWindowStream>(fileSize)),
      m_pFile(std::make_unique<CSignatureFile>()) {}

CPageCheck::~CPageCheck() {
  if (!m_plain.empty()) SecureWipe(m_plain.data(), m_plain.size());
}

bool CPageCheck::NextRead(uint64_t& offset, uint64_t& length) {
  if (m_bDone) return false;
  if (m_pStream->Empty()) {
    // The header first: it says where the body is.
    offset = 0;
    length = std::min<uint64_t>(m_nFileSize, CSignatureFile::kHeaderSize);
    if (length != 0) return true;
  }
  m_log.Clear();
  m_pStream->ClearMiss();
  m_bLoaded = m_pFile->Load(*m_pStream, &m_log);
  if (!m_bLoaded && m_pStream->HasMiss()) {
    // The bytes the reader went to, up to the end: the body ends only where the file ends.
    offset = m_pStream->Miss();
    length = m_nFileSize - offset;
    return true;
  }
  m_bDone = true;
  m_pStream.reset();  // the pieces are read into the records now
  return false;
}

void CPageCheck::Supply(uint64_t offset, std::vector<uint8_t> bytes) {
  m_pStream->Add(offset, std::move(bytes));
}

std::string CPageCheck::TooLargeText(uint64_t length) const {
  return "This signed file holds " + std::to_string(length) +
         " bytes besides its embedded document, more than the page can read (" +
         std::to_string(kMaxHeld >> 20) + " MiB). Check it with quillora-cli verify.";
}

void CPageCheck::Validate() {
  m_bSignaturesValid = validation::ValidateContainer(*m_pFile, &m_log, &m_entryValid);
  m_bValidated = true;
}

EEmbedded CPageCheck::Embedded(uint64_t& offset, uint64_t& length) const {
  std::string reason;
  if (!validation::EmbeddedBytes(*m_pFile, offset, length, reason)) return EEmbedded::kBroken;
  if (length == 0) return EEmbedded::kNone;
  if (!m_pFile->m_bEncrypt) return EEmbedded::kPlain;
  return m_bPasswordRight ? EEmbedded::kEncrypted : EEmbedded::kNeedPassword;
}

bool CPageCheck::SetPassword(const std::string& utf8) {
  std::string password;
  m_bPasswordRight = false;
  m_pFile->ForgetEmbeddedPassword();
  ForgetEmbedded();
  const bool stored = records::Utf8ToWindows1252(utf8, password);
  if (stored) m_bPasswordRight = !password.empty() && m_pFile->CheckEmbeddedPassword(password);
  SecureWipe(password.data(), password.size());
  return stored;
}

void CPageCheck::Begin(ECopy copy, uint64_t expected, bool keepPlain) {
  m_eCopy = copy;
  m_nExpected = expected;
  m_digest = records::CDigest();
  m_nSeen = m_nPlain = 0;
  m_carry.clear();
  m_bKeepPlain = keepPlain;
  m_bDecrypt = copy == ECopy::kEmbedded && m_pFile->m_bEncrypt && m_bPasswordRight;
  m_pCipher.reset();
  if (m_bDecrypt) {
    m_pCipher = std::make_unique<CRijndael>();
    const uint8_t* key = m_pFile->m_pEmbeddedKey.data();
    m_pCipher->MakeKey(key, key + 32, 32, 32);
    m_pCipher->ResetChain();
  }
}

void CPageCheck::TakePlain(uint8_t* data, size_t n) {
  // Only the document's own bytes count; the zero padding after it does not.
  const uint64_t original = m_pFile->m_dwOriginalEmbeddedFileSize;
  const size_t take =
      m_nPlain < original ? static_cast<size_t>(std::min<uint64_t>(n, original - m_nPlain)) : 0;
  m_digest.Update(data, take);
  if (m_bKeepPlain) m_plain.insert(m_plain.end(), data, data + take);
  m_nPlain += take;
}

void CPageCheck::DecryptAndHash(const uint8_t* data, size_t n) {
  constexpr size_t kBlock = 32;
  if (m_bKeepPlain) {
    if (!m_plain.empty()) SecureWipe(m_plain.data(), m_plain.size());
    m_plain.clear();
  }
  std::vector<uint8_t> work;
  work.reserve(m_carry.size() + n);
  work.insert(work.end(), m_carry.begin(), m_carry.end());
  work.insert(work.end(), data, data + n);
  const size_t whole = work.size() / kBlock * kBlock;
  m_carry.assign(work.begin() + static_cast<std::ptrdiff_t>(whole), work.end());
  if (whole != 0) {
    m_pCipher->Decrypt(work.data(), work.data(), whole, CRijndael::CBC);
    TakePlain(work.data(), whole);
  }
  SecureWipe(work.data(), work.size());
}

void CPageCheck::Update(const uint8_t* data, size_t n) {
  m_nSeen += n;
  if (m_bDecrypt)
    DecryptAndHash(data, n);
  else
    m_digest.Update(data, n);
}

bool CPageCheck::End(bool complete, const std::string& error) {
  uint8_t digest[records::kDigestSize];
  if (complete && m_nSeen != m_nExpected) return End(false, "unexpected end of file");
  if (m_bDecrypt && !m_carry.empty()) {
    // The last piece, zero-padded to a whole block, as the program decrypts it.
    m_carry.resize(32, 0);
    m_pCipher->Decrypt(m_carry.data(), m_carry.data(), m_carry.size(), CRijndael::CBC);
    TakePlain(m_carry.data(), m_carry.size());
    m_carry.clear();
  }
  m_digest.Final(digest);
  m_pCipher.reset();
  const CSignatureFile& file = *m_pFile;
  const bool same = file.m_pFileHash.size() == 64 && std::memcmp(digest, file.m_pFileHash.data(), 64) == 0;
  if (m_eCopy == ECopy::kOutside) {
    m_bOutsideGiven = true;
    m_outside = {};
    if (!complete) {
      m_sReadError = "cannot read the document: " + error;
      return false;
    }
    m_outside.matches = same ? 1 : 0;
    if (!same) m_outside.reason = "the document given does not match the signed file hash";
    return same;
  }
  m_embedded = {};
  if (!m_bDecrypt) {
    if (!complete) {
      m_sReadError = "cannot read the embedded document: " + error;
      return false;
    }
    m_embedded.matches = validation::StoredBytesCheck(file, digest, m_embedded.reason);
    return m_embedded.matches == 1;
  }
  // A decryption that cannot read its bytes, or has no length or hash to check, does not match.
  const bool matched = complete && same && file.m_dwOriginalEmbeddedFileSize != 0;
  m_embedded.matches = matched ? 1 : 0;
  if (!matched) m_embedded.reason = "the decrypted embedded document does not match the signed file hash";
  return matched;
}

void CPageCheck::ForgetOutside() {
  m_bOutsideGiven = false;
  m_outside = {};
  m_sReadError.clear();
}

void CPageCheck::ForgetEmbedded() {
  m_embedded = {};
  m_sReadError.clear();
  if (!m_plain.empty()) SecureWipe(m_plain.data(), m_plain.size());
  m_plain.clear();
}

validation::SContainerVerdict CPageCheck::Verdict() const {
  // The embedded copy as JudgeContainer sees it before any bytes are hashed.
  validation::SCopyCheck embedded = m_embedded;
  uint64_t offset = 0, length = 0;
  const EEmbedded kind = Embedded(offset, length);
  if (kind == EEmbedded::kBroken) {
    embedded.matches = 0;
    validation::EmbeddedBytes(*m_pFile, offset, length, embedded.reason);
  } else if (kind == EEmbedded::kNeedPassword) {
    embedded.reason = "the embedded document is encrypted: give its password";
  } else if (kind == EEmbedded::kNone) {
    embedded = {};
  }
  const validation::SCopyCheck given = m_bOutsideGiven ? m_outside : validation::SCopyCheck{};
  std::string note;
  const int matches =
      validation::CombineCopies(*m_pFile, given, m_bOutsideGiven, embedded,
                                "the signed file holds no embedded document: choose the document", note);
  validation::SContainerVerdict out = validation::VerdictOf(*m_pFile, m_bSignaturesValid, matches);
  out.entryValid = m_entryValid;
  out.documentNote = note;
  return out;
}

int CPageCheck::ExitStatus() const {
  if (!m_bLoaded || !m_sReadError.empty()) return kExitUnreadable;
  return validation::ExitStatusOf(Verdict().verdict);
}

std::string CPageCheck::StatusLine() const {
  if (!m_bLoaded) return "This file cannot be read as a signed file.";
  if (!m_sReadError.empty()) return "Not checked: " + m_sReadError + ".";
  char when[32];
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  return records::SecurityStatusText(Verdict(), when);
}

int CPageCheck::PrintedExitStatus(const std::string& code, bool& belongs) const {
  belongs = false;
  std::vector<uint8_t> documentHash, fullHash;
  if (!records::ParsePrintoutCode(code, documentHash, fullHash)) return kExitUnreadable;
  const int own = ExitStatus();
  if (own == kExitUnreadable) return own;
  belongs = m_pFile->m_pFileHash == documentHash && m_pFile->m_pFileInfoHash == fullHash;
  return belongs ? own : kExitRefused;
}

}  // namespace web
