/*
 * Decides whether a record is certified and whether its two document signatures match the given
 * hashes. Validate picks the certifier (the one given, the embedded certificate after a recursive
 * check, or a root record built on the spot), recomputes the record's information hash and checks
 * the certification signature over it. ValidateFile uses the record's own public key and does not
 * look at the certification, so a caller that needs both answers must call both. Each check ends
 * in VerifyWith, where an optional cache supplies prepared keys and dates. Both functions write
 * results back into the record.
 */
#include "records/validation.h"
#include "records/log_text.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "installation/installation.h"
#include "progress/line_log.h"
#include "progress/log_sink.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "records/validation_cache.h"

namespace validation {

using records::Format;

namespace {

// signing::Verify with the key prepared through the cache, when there is one.
bool VerifyWith(const CSignatureData& key, const uint32_t* signature, size_t words, const uint8_t* hash,
                ILogSink* log, uint8_t* verdict, time_t* date, CValidationCache* cache) {
  signing::PublicKeyView view = signing::PublicKeyOf(key);
  if (cache != nullptr) view.prepared = cache->Prepared(view.n, view.words);
  signing::SignedContent content;
  // The outputs are written only after a successful check, so values the caller preset survive a
  // failure. With a cache, VerifyHash is told to leave the date out, and the cache supplies it
  // from the signed year, month and day.
  if (!signing::VerifyHash(view, signature, words, hash, log, &content, cache == nullptr)) return false;
  if (cache != nullptr) content.date = cache->LocalMidnight(content.year, content.month, content.day);
  if (verdict != nullptr) *verdict = content.verdict;
  if (date != nullptr) *date = content.date;
  return true;
}

void AppendBytes(std::string& key, const void* data, size_t n) {
  key.append(static_cast<const char*>(data), n);
}

// A certification check: once for each distinct certifier key, signature and information hash in a
// validation; the outcome and its log lines are reused for every record that repeats all three.
bool CertificationCheck(const CSignatureData& certifier, const CSignatureData& record,
                        const uint8_t* infoHash, ILogSink* log, uint8_t* verdict, time_t* date,
                        CValidationCache* cache) {
  const size_t sigWords = static_cast<size_t>(record.m_nSigKeyWords);
  if (cache == nullptr || record.m_pSigKey.size() < sigWords)
    return VerifyWith(certifier, record.m_pSigKey.data(), sigWords, infoHash, log, verdict, date, cache);
  const signing::PublicKeyView view = signing::PublicKeyOf(certifier);
  std::string key;
  // The key begins with the sizes, so parts of different lengths cannot run together into the same
  // bytes, and a null hash (size 0) differs from a present one. With a 256-word modulus and
  // signature it takes 24 + 4 + 1024 + 1024 + 64 = 2140 bytes, within the 2144 reserved.
  key.reserve(4 * (view.words + sigWords) + 96);
  const uint64_t sizes[3] = {view.words, sigWords, infoHash != nullptr ? signing::kHashSize : 0};
  AppendBytes(key, sizes, sizeof sizes);
  AppendBytes(key, &view.e, sizeof view.e);
  if (view.n != nullptr) AppendBytes(key, view.n, 4 * view.words);
  AppendBytes(key, record.m_pSigKey.data(), 4 * sigWords);
  if (infoHash != nullptr) AppendBytes(key, infoHash, signing::kHashSize);

  std::shared_ptr<const CValidationCache::SCheck> check = cache->Find(key);
  if (!check) {
    auto fresh = std::make_shared<CValidationCache::SCheck>();
    // The lines go to a recorder instead of log, because the loop below replays them for a new
    // check and a reused one alike. Failed checks are stored too.
    CLineLog recorder;
    fresh->ok = VerifyWith(certifier, record.m_pSigKey.data(), sigWords, infoHash, &recorder, &fresh->verdict,
                           &fresh->date, cache);
    fresh->lines = recorder.TakeLines();
    cache->Store(key, fresh);
    check = std::move(fresh);
  }
  for (const std::string& line : check->lines) Log(log, line);
  if (check->ok) {
    if (verdict != nullptr) *verdict = check->verdict;
    if (date != nullptr) *date = check->date;
  }
  return check->ok;
}

}  // namespace

void MakeRootRecord(CSignatureData& root, int sigKeyWords) {
  root.m_bIsCertificate = 1;
  root.m_sCertificateName = "Quillora Certificate";
  root.m_nPublicExponent = 65537;
  // A size that matches neither root gets no public key here, and the 128-word root leaves the id
  // as it was.
  if (sigKeyWords == static_cast<int>(installation::kRootWords256)) {
    root.SetPublicKey(installation::RootModulus256(), installation::kRootWords256);
    root.m_nCertificateID = 1;
  } else if (sigKeyWords == static_cast<int>(installation::kRootWords128)) {
    root.SetPublicKey(installation::RootModulus128(), installation::kRootWords128);
  }
}

bool Validate(CSignatureData& record, CSignatureData* certifier, ILogSink* log) {
  return Validate(record, certifier, log, nullptr);
}

bool Validate(CSignatureData& record, CSignatureData* certifier, ILogSink* log, CValidationCache* cache) {
  if (record.m_nCertificateID == 0) {
    Log(log, "Demo company Certificate. For DEMO only not Secure.");
    return true;
  }
  if (record.m_pSigKey.empty() || record.m_nSigKeyWords <= 0) {
    Log(log, "Error The signature key is missing");
    return false;
  }
  CSignatureData* q = certifier;
  if (q == nullptr && !record.m_bIsCertificate && record.m_pCertificate) {
    CSignatureData& embedded = *record.m_pCertificate;
    // The record's id is not 0 at this point, so equal ids also mean that the recursive call below
    // cannot take the early pass for id 0.
    if (embedded.m_nCertificateID != record.m_nCertificateID) {
      Log(log, "Error The Embedded Certificate ID is not equal the signature Certificate ID.");
      return false;
    }
    Log(log,
        Format("Validating Embedded Certificate '%s', Certificate ID %i, %i bit RSA",
               embedded.m_sCertificateName.c_str(), embedded.m_nCertificateID, embedded.m_nKeyWords * 32));
    if (!Validate(embedded, nullptr, log, cache)) {
      Log(log, "Certificate not valid");
      return false;
    }
    Log(log, "Certificate valid.");
    q = &embedded;
  }
  // Declared at this level because q may point to it until the end of the function.
  CSignatureData root;
  if (q == nullptr && record.m_bIsCertificate) {
    MakeRootRecord(root, record.m_nSigKeyWords);
    q = &root;
  }
  // Reached by a signature record that was given no certifier and embeds no certificate.
  if (q == nullptr) {
    Log(log, "Error pCert == NULL");
    return false;
  }
  // An RSA signature has the length of its modulus, so a different word count cannot belong to
  // this certifier's key.
  if (q->m_nKeyWords != record.m_nSigKeyWords) {
    Log(log, "Error sigkey size of Certificate does not match");
    return false;
  }
  // Must come before m_pOriginalHASH is read, so that the check covers the fields as they are now.
  // A hash that is not 64 bytes long is passed on as null.
  record.ComputeInfoHash();
  const uint8_t* infoHash =
      record.m_pOriginalHASH.size() == signing::kHashSize ? record.m_pOriginalHASH.data() : nullptr;
  uint8_t verdict = 0;
  time_t date = 0;
  bool ok = CertificationCheck(*q, record, infoHash, log, &verdict, &date, cache);
  if (ok) {
    record.m_tValidTo = date;
    // A past date only adds a warning and leaves the result true. A verdict other than 1 makes it
    // false, though m_tValidTo has been set by then.
    if (date < std::time(nullptr)) Log(log, "Warning the signature date has expired.");
    if (verdict != 1) {
      Log(log, "The signature is certified as not approved.");
      ok = false;
    }
  }
  return ok;
}

bool ValidateFile(CSignatureData& record, const uint8_t* fileHash, const uint8_t* infoHash, ILogSink* log) {
  return ValidateFile(record, fileHash, infoHash, log, nullptr);
}

bool ValidateFile(CSignatureData& record, const uint8_t* fileHash, const uint8_t* infoHash, ILogSink* log,
                  CValidationCache* cache) {
  // Cleared first, so that the early returns below leave the record marked as not valid.
  record.m_bFileValid = 0;
  if (record.m_pFileInfoSig.empty() || record.m_pFileSig.empty()) {
    Log(log, "Signature does not exist");
    return false;
  }
  // The signed hash covered the extra information, so without that data it cannot be rebuilt for
  // the check.
  if (record.m_bExtraInfoSigned == 1 && record.m_bExtraInfo == 0) {
    Log(log, "Fatal error in ValidateFile(..) Extra information data in file is missing.");
    return false;
  }
  const uint8_t* h = infoHash;
  // Lives outside the block below because h points into it during the first check.
  std::optional<std::array<uint8_t, signing::kHashSize>> extended;
  if (record.m_bExtraInfo == 1) {
    extended = signing::AddExtraInfoToHash(record, infoHash);
    if (!extended) {
      Log(log, "Error AddExtraInfoToHash(..) in ValidateFile(..) failed. ");
      return false;
    }
    h = extended->data();
  }
  uint8_t verdict = 0;
  // Starts from the stored date, which therefore stays when both checks fail.
  time_t date = record.m_tSignatureDate;
  bool b = VerifyWith(record, record.m_pFileInfoSig.data(), record.m_pFileInfoSig.size(), h, log, &verdict,
                      &date, cache);
  if (!b) Log(log, "File information is not valid.\r\n");
  record.m_tSignatureDate = date;
  // Runs even if the first check failed, so the log can name both faults. On success its verdict
  // and date replace those of the first check; on failure the earlier ones remain.
  bool c = VerifyWith(record, record.m_pFileSig.data(), record.m_pFileSig.size(), fileHash, log, &verdict,
                      &date, cache);
  if (!c) Log(log, "File hash is not valid.\r\n");
  record.m_tSignatureDate = date;
  record.m_nApproval = verdict;
  record.m_bFileValid = b && c;
  return record.m_bFileValid != 0;
}

}  // namespace validation
