/*
 * Checks one signed file step by step and turns what was found into a verdict, an exit status and
 * a summary. Open must succeed before the container is validated or its copies are judged. Each
 * copy of the document then passes through Begin, Update for its pieces in order, and End, which
 * leaves the result in m_embedded or m_outside, or an error text. Verdict works from these stored
 * results on every call, so it can be asked at any stage; ExitStatus and Summary look at the error
 * texts first.
 */
#include "web/page_check.h"

#include <ctime>

#include "crypto/secure_wipe.h"
#include "records/byte_stream.h"
#include "records/embedded_export.h"
#include "records/printout_code.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/text_encoding.h"
#include "records/validation.h"

namespace web {

// The page's source as the session reads it. While the container is opened it counts what is
// read, which is the header and the body only, and refuses to go past kMaxHeld: a body that large
// is not read into the page's memory.
class CPageCheck::CHeldSource : public IByteSource {
 public:
  explicit CHeldSource(std::shared_ptr<const IByteSource> source) : m_pSource(std::move(source)) {}
  uint64_t Size() const override { return m_pSource->Size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const override {
    if (m_bCounting) {
      // The request is counted before it is passed on, so the read that would cross the limit is
      // never made. With 500 MiB counted, a request for 20 MiB is refused, while one for 12 MiB
      // reaches exactly 512 MiB and still passes.
      m_nRead += n;
      if (m_nRead > kMaxHeld) {
        m_bOver = true;
        error = "more than the page can read";
        return false;
      }
    }
    return m_pSource->ReadAt(offset, out, n, error);
  }
  bool Unchanged() const override { return m_pSource->Unchanged(); }
  void Count(bool on) { m_bCounting = on; }
  bool Over() const { return m_bOver; }

 private:
  std::shared_ptr<const IByteSource> m_pSource;
  bool m_bCounting = false;
  // Mutable because ReadAt is const in the interface, yet has to keep the count and the refusal
  // for Open to ask about afterwards.
  mutable bool m_bOver = false;
  mutable uint64_t m_nRead = 0;
};

CPageCheck::CPageCheck(std::shared_ptr<const IByteSource> container, std::string name)
    : m_pSource(std::make_shared<CHeldSource>(std::move(container))), m_sName(std::move(name)) {}

// Defined here because unique_ptr needs the complete type of the decryption to delete it.
CPageCheck::~CPageCheck() = default;

bool CPageCheck::Open() {
  m_log.Clear();
  m_pSource->Count(true);
  m_bLoaded = m_session.Open(m_pSource, m_sName, &m_log) == records::EOpenResult::kOpened;
  // Counting ends with the opening, so later reads through this source are not held to kMaxHeld.
  m_pSource->Count(false);
  if (!m_bLoaded && m_pSource->Over())
    m_sProblem = "This signed file holds more than " + std::to_string(kMaxHeld >> 20) +
                 " MiB besides its embedded document, more than the page can read. Check it with "
                 "quillora-cli verify.";
  return m_bLoaded;
}

void CPageCheck::Validate() {
  if (!m_bLoaded) return;
  // Until this has run, m_bSignaturesValid is false and Verdict passes that on.
  m_bSignaturesValid = validation::ValidateContainer(m_session.File(), &m_log, &m_entryValid, &m_entryReason);
}

EEmbedded CPageCheck::Embedded(uint64_t& offset, uint64_t& length) const {
  std::string reason;
  // The sizes are tested first: the length says whether anything is embedded only when they fit
  // together.
  if (!validation::EmbeddedBytes(m_session.File(), offset, length, reason)) return EEmbedded::kBroken;
  if (length == 0) return EEmbedded::kNone;
  if (!m_session.File().m_bEncrypt) return EEmbedded::kPlain;
  return m_bPasswordRight ? EEmbedded::kEncrypted : EEmbedded::kNeedPassword;
}

bool CPageCheck::SetPassword(const std::string& utf8) {
  std::string password;
  // The old password's state goes before the new text is converted, so a text that cannot be
  // stored leaves no earlier password in force.
  m_bPasswordRight = false;
  CSignatureFile& file = m_session.File();
  file.ForgetEmbeddedPassword();
  // A new password means a new check of the embedded copy.
  m_embedded = {};
  m_sReadError.clear();
  const bool stored = records::Utf8ToWindows1252(utf8, password);
  if (stored) m_bPasswordRight = !password.empty() && file.CheckEmbeddedPassword(password);
  SecureWipe(password.data(), password.size());
  // Tells whether the text could be converted, not whether the password is right: a wrong one also
  // returns true, and Embedded then still answers kNeedPassword.
  return stored;
}

void CPageCheck::Begin(ECopy copy, uint64_t expected, COutStream* sink) {
  m_eCopy = copy;
  m_nExpected = expected;
  // Digest, count and decryption start afresh, so nothing of an earlier copy, even one never
  // ended, enters this one.
  m_digest = records::CDigest();
  m_nSeen = 0;
  m_pDecryption.reset();
  if (copy == ECopy::kEncrypted)
    m_pDecryption = std::make_unique<CEmbeddedDecryption>(m_session.File(), sink, nullptr);
}

void CPageCheck::Update(const uint8_t* data, size_t n) {
  m_nSeen += n;
  if (m_pDecryption)
    m_pDecryption->Push(data, n);
  else
    m_digest.Update(data, n);
}

bool CPageCheck::End(bool complete, const std::string& error, bool refused) {
  // A copy of the wrong length becomes a read error, not a mismatch: with 1000 bytes expected and
  // 900 seen, the second call takes the incomplete path. That call passes complete as false, so it
  // cannot come back here.
  if (complete && m_nSeen != m_nExpected) return End(false, "unexpected end of file");
  if (!complete && refused) {
    m_sRefused = (m_eCopy == ECopy::kOutside ? "the document: " : "the embedded document: ") + error;
    if (m_eCopy == ECopy::kOutside) {
      m_bOutsideGiven = true;
      m_outside = {};
    } else {
      m_embedded = {};
    }
    return false;
  }
  if (m_eCopy == ECopy::kEncrypted) {
    std::string words;
    // Finish is called only when all the bytes came; otherwise the decryption is dropped and the
    // copy counts as unread.
    const EExportResult result = complete ? m_pDecryption->Finish(words) : EExportResult::kReadFailed;
    m_pDecryption.reset();
    if (!complete) {
      m_embedded = {};
      m_sReadError = "cannot read the embedded document: " + error;
      return false;
    }
    // What JudgeContainer does with the password's key.
    m_embedded = validation::DecryptedCopyCheck(result == EExportResult::kDone);
    return m_embedded.matches == 1;
  }
  uint8_t digest[records::kDigestSize];
  m_digest.Final(digest);
  const CSignatureFile& file = m_session.File();
  if (m_eCopy == ECopy::kOutside) {
    // Set even when the read failed, so that Verdict takes the outside copy as given, with an
    // empty result.
    m_bOutsideGiven = true;
    m_outside = {};
    if (!complete) {
      m_sReadError = "cannot read the document: " + error;
      return false;
    }
    m_outside = validation::GivenCopyCheck(file, digest);
    return m_outside.matches == 1;
  }
  m_embedded = {};
  if (!complete) {
    m_sReadError = "cannot read the embedded document: " + error;
    return false;
  }
  m_embedded.matches = validation::StoredBytesCheck(file, digest, m_embedded.reason);
  return m_embedded.matches == 1;
}

validation::SContainerVerdict CPageCheck::Verdict() const {
  // The embedded copy as JudgeContainer sees it before any bytes are hashed.
  validation::SCopyCheck embedded = m_embedded;
  uint64_t offset = 0, length = 0;
  const EEmbedded kind = Embedded(offset, length);
  if (kind == EEmbedded::kBroken) {
    embedded.matches = 0;
    // Asked again only for the reason, which Embedded does not hand out.
    validation::EmbeddedBytes(m_session.File(), offset, length, embedded.reason);
  } else if (kind == EEmbedded::kNeedPassword) {
    embedded.reason = "the embedded document is encrypted: give its password";
  } else if (kind == EEmbedded::kNone) {
    embedded = {};
  }
  const validation::SCopyCheck given = m_bOutsideGiven ? m_outside : validation::SCopyCheck{};
  std::string note;
  const int matches =
      validation::CombineCopies(m_session.File(), given, m_bOutsideGiven, embedded,
                                "the signed file holds no embedded document: choose the document", note);
  validation::SContainerVerdict out = validation::VerdictOf(m_session.File(), m_bSignaturesValid, matches);
  out.entryValid = m_entryValid;
  out.entryReason = m_entryReason;
  out.documentNote = note;
  return out;
}

int CPageCheck::ExitStatus() const {
  // An error text outweighs the verdict, even when another copy matched.
  if (!m_bLoaded || !m_sReadError.empty() || !m_sRefused.empty()) return kExitUnreadable;
  return validation::ExitStatusOf(Verdict().verdict);
}

validation::SVerdictSummary CPageCheck::Summary() const {
  // Nothing is said of a file the page was not let read.
  if (!m_sRefused.empty())
    return validation::ErrorSummary("This browser did not let the page read " + m_sRefused + ".");
  if (!m_bLoaded) return validation::ErrorSummary("This file cannot be read as a signed file.");
  if (!m_sReadError.empty()) return validation::ErrorSummary("Not checked: " + m_sReadError + ".");
  char when[32];
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  return validation::Summarize(m_session.File(), Verdict(), when);
}

int CPageCheck::PrintedExitStatus(const std::string& code, bool& belongs) const {
  belongs = false;
  std::vector<uint8_t> documentHash, fullHash;
  if (!records::ParsePrintoutCode(code, documentHash, fullHash)) return kExitUnreadable;
  const int own = ExitStatus();
  if (own == kExitUnreadable) return own;
  // Both hashes must agree; a code that shares only the document's hash gives kExitRefused.
  belongs = m_session.File().m_pFileHash == documentHash && m_session.File().m_pFileInfoHash == fullHash;
  return belongs ? own : kExitRefused;
}

}  // namespace web
