/*
 * Settles one verdict for a signed file from its signatures and from the copies of its document.
 * JudgeContainer drives the whole path: it validates the signatures, compares the given copy and
 * then the embedded one with the file hash, lets CombineCopies reduce both findings to 1, 0 or -1,
 * and has VerdictOf count the entries and ask DecideVerdict for the ranking. A mismatch is a
 * finding that travels in SCopyCheck, while a false return means that the judgement could not be
 * finished. Nothing is kept between calls.
 */
#include "records/verdict.h"

#include <cstring>
#include <utility>

#include "crypto/secure_buffer.h"
#include "progress/log_sink.h"
#include "records/container_file.h"
#include "records/digest.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"

namespace validation {
namespace {

// The size is tested first, so that memcmp never reads past a shorter stored hash; a stored hash
// of any other length counts as a mismatch.
bool SameHash(const uint8_t digest[64], const CSignatureFile& file) {
  return file.m_pFileHash.size() == 64 && std::memcmp(digest, file.m_pFileHash.data(), 64) == 0;
}

// The embedded copy, checked whatever the unsigned flags claim (EmbeddedBytes, StoredBytesCheck):
// a plain one by its stored bytes, an encrypted one only once it is decrypted.
bool CheckEmbedded(CSignatureFile& file, const SDocumentSources& sources, ILogSink* log, SCopyCheck& check,
                   std::string& error) {
  uint64_t offset = 0, length = 0;
  // Sizes that contradict each other are a finding about the file and not a read failure, so the
  // function still returns true and the judgement goes on to "not valid".
  if (!EmbeddedBytes(file, offset, length, check.reason)) {
    check.matches = 0;
    return true;
  }
  // The check keeps its default of -1 with no reason here; CombineCopies supplies the reason when
  // no other copy was given either.
  if (length == 0) return true;  // nothing embedded
  if (!file.m_bEncrypt) {
    uint8_t digest[64];
    std::string readError;
    if (!records::HashFileRange(sources.containerPath, offset, static_cast<int64_t>(length), digest,
                                readError)) {
      error = "cannot read the embedded document of '" + sources.containerPath + "': " + readError;
      return false;
    }
    check.matches = StoredBytesCheck(file, digest, check.reason);
    return true;
  }
  // Without a way to ask for the password the copy stays at -1, unchecked, which is weaker than a
  // mismatch and does not stop the judgement.
  if (!sources.password) {
    check.reason = "the embedded document is encrypted: give its password with --password-file";
    return true;
  }
  std::string password;
  if (!sources.password(password)) return false;
  // An empty password is refused without being tried. A wrong one leaves the copy unchecked, since
  // it says nothing about the document's bytes.
  const bool right = !password.empty() && file.CheckEmbeddedPassword(password);
  // The wipe comes before the test of the result, so that a right and a wrong password both pass
  // through it.
  SecureWipe(password.data(), password.size());
  if (!right) {
    check.reason = "the password given does not open the encrypted embedded document";
    return true;
  }
  std::string readError;
  std::unique_ptr<CFileSource> container = CFileSource::Open(sources.containerPath, &readError);
  if (!container)
    Log(log, "Error could not open file '" + sources.containerPath + "'\r\n " + readError.substr(0, 300));
  // From here on the answer is 1 or 0: a container that cannot be opened, or an export that ends
  // in anything but kDone, counts as a mismatch. The null test must stay on the left, because the
  // container is dereferenced on the right.
  check = DecryptedCopyCheck(container && ExportEmbedded(file, *container, nullptr, log, readError) ==
                                              EExportResult::kDone);
  return true;
}

}  // namespace

bool EmbeddedBytes(const CSignatureFile& file, uint64_t& offset, uint64_t& length, std::string& reason) {
  const uint64_t size = file.m_dwEmbeddedSize, header = file.m_dwHeaderSize, body = file.m_dwBodyOffset;
  // Both outputs are cleared first, so a caller sees an empty range for a file without a copy and
  // for one with bad sizes.
  offset = length = 0;
  if (size == 0) return true;  // nothing embedded
  // The body has to start exactly where the embedded copy ends: with 1000 embedded bytes, only
  // kHeaderSize + 1000 is accepted.
  if (header != CSignatureFile::kHeaderSize || body != CSignatureFile::kHeaderSize + size) {
    reason = "the header of the signed file gives sizes that do not fit together (embedded " +
             std::to_string(size) + " bytes, header " + std::to_string(header) + ", body at " +
             std::to_string(body) + ")";
    return false;
  }
  offset = header;
  length = size;
  return true;
}

// Answers only 1 or 0; -1 is left to mean that no copy was given, which is the default
// JudgeContainer starts from.
SCopyCheck GivenCopyCheck(const CSignatureFile& file, const uint8_t digest[64]) {
  SCopyCheck check;
  check.matches = SameHash(digest, file) ? 1 : 0;
  if (!check.matches) check.reason = "the document given does not match the signed file hash";
  return check;
}

SCopyCheck DecryptedCopyCheck(bool matched) {
  SCopyCheck check;
  check.matches = matched ? 1 : 0;
  if (!matched) check.reason = "the decrypted embedded document does not match the signed file hash";
  return check;
}

int StoredBytesCheck(const CSignatureFile& file, const uint8_t digest[64], std::string& reason) {
  // The flag is tested before the hash, and `reason` is left as it was, so the caller has to word
  // why the copy is unchecked.
  if (file.m_bEncrypt) return -1;
  if (SameHash(digest, file)) return 1;  // the bytes as stored are the document
  reason = "the embedded document does not match the signed file hash";
  return 0;
}

// The order of the tests is the ranking. With valid signatures, 3 signed entries, 1 of them a
// demonstration and documentMatches -1, the result is kDemonstration; with documentMatches 0 the
// same file is kNotValid.
EVerdict DecideVerdict(bool signaturesValid, int signedEntries, int demonstrationEntries,
                       int documentMatches) {
  if (!signaturesValid || signedEntries == 0 || documentMatches == 0) return EVerdict::kNotValid;
  if (demonstrationEntries > 0) return EVerdict::kDemonstration;
  if (documentMatches < 0) return EVerdict::kNotChecked;
  return EVerdict::kValid;
}

int ExitStatusOf(EVerdict verdict) {
  switch (verdict) {
    case EVerdict::kNotValid: return 1;
    case EVerdict::kDemonstration: return 5;
    case EVerdict::kNotChecked: return 3;
    case EVerdict::kValid: return 0;
  }
  // Reached only by a value outside the enumerators, which then counts as not valid.
  return 1;
}

int CombineCopies(const CSignatureFile& file, const SCopyCheck& given, bool givenPresent, SCopyCheck embedded,
                  const std::string& noDocumentNote, std::string& note) {
  // `embedded` is a copy of the caller's check, so its reason can be replaced here without
  // changing the original.
  if (file.m_dwEmbeddedSize == 0 && !givenPresent) embedded.reason = noDocumentNote;
  note.clear();
  // One mismatch decides, even beside a copy that matches. When both fail, the note speaks of the
  // given one.
  if (given.matches == 0 || embedded.matches == 0) {
    note = given.matches == 0 ? given.reason : embedded.reason;
    return 0;
  }
  // An embedded copy, where there is one, has to match itself: given 1 with embedded -1 falls
  // through to -1, and the note adds that the given document matches. Without an embedded copy,
  // given 1 is enough.
  if (file.m_dwEmbeddedSize != 0 ? embedded.matches == 1 : given.matches == 1) return 1;
  note = embedded.reason;
  if (given.matches == 1) note += " (the document given matches)";
  return -1;
}

std::vector<std::string> FileWarnings(const CSignatureFile& file) {
  std::vector<std::string> warnings;
  if (file.BytesAfterEnd() != 0)
    warnings.push_back(std::to_string(file.BytesAfterEnd()) +
                       " bytes after the end of the signed file are not part of it and were ignored");
  return warnings;
}

// Leaves entryValid, entryReason and documentNote empty; JudgeContainer fills them in afterwards,
// and Summarize copes with their absence.
SContainerVerdict VerdictOf(const CSignatureFile& file, bool signaturesValid, int documentMatches) {
  SContainerVerdict out;
  out.signaturesValid = signaturesValid;
  out.documentMatches = documentMatches;
  for (const auto& s : file.m_SignatureList) {
    if (!s->HasFileSignatures()) continue;  // a person still waited for vouches for nothing yet
    ++out.signedEntries;
    if (s->m_nCertificateID == 0) ++out.demonstrationEntries;
  }
  out.warnings = FileWarnings(file);
  out.verdict = DecideVerdict(signaturesValid, out.signedEntries, out.demonstrationEntries, documentMatches);
  if (out.signedEntries == 0) out.fileNote = kNoOneSigned;
  return out;
}

// `out` is written only once both copies have been dealt with, so after a false return it still
// holds what the caller passed in.
bool JudgeContainer(CSignatureFile& file, const SDocumentSources& sources, ILogSink* log,
                    SContainerVerdict& out, std::string& error) {
  std::vector<bool> entryValid;
  std::vector<std::string> entryReason;
  const bool signaturesValid = ValidateContainer(file, log, &entryValid, &entryReason);

  // The document: the one given, and the embedded copy; each that is checked must match.
  SCopyCheck given, embedded;
  if (!sources.documentPath.empty()) {
    uint8_t digest[64];
    std::string readError;
    if (!records::HashFileRange(sources.documentPath, 0, -1, digest, readError)) {
      error = "cannot read document '" + sources.documentPath + "': " + readError;
      return false;
    }
    given = GivenCopyCheck(file, digest);
  }
  if (!CheckEmbedded(file, sources, log, embedded, error)) return false;
  std::string note;
  const int matches =
      CombineCopies(file, given, !sources.documentPath.empty(), embedded,
                    "the signed file holds no embedded document: give the document with --document", note);
  // This replaces the whole of `out`, so the per-entry results and the note must be moved in after
  // it.
  out = VerdictOf(file, signaturesValid, matches);
  out.entryValid = std::move(entryValid);
  out.entryReason = std::move(entryReason);
  out.documentNote = std::move(note);
  return true;
}

}  // namespace validation
