#include "records/log_text.h"
#include "records/validation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "progress/line_log.h"
#include "progress/log_sink.h"
#include "records/record_stream.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/signing.h"
#include "records/validation_cache.h"

namespace validation {

using records::Format;

// ---- operations on a signed file's lists ----

namespace {

// The two lists of a signed file, newest first.
auto& Certificates(CSignatureFile& f) { return f.m_CertificateList; }
const auto& Certificates(const CSignatureFile& f) { return f.m_CertificateList; }
auto& Signatures(CSignatureFile& f) { return f.m_SignatureList; }
const auto& Signatures(const CSignatureFile& f) { return f.m_SignatureList; }

bool HasBothHashes(const CSignatureFile& f) {
  return f.m_pFileHash.size() == signing::kHashSize && f.m_pFileInfoHash.size() == signing::kHashSize;
}

bool SameWords(const CWords& a, int aWords, const CWords& b, int bWords) {
  return aWords == bWords && a == b;
}

// Whether the person's record is a public signature as a writer makes one: a public key that can
// check document signatures, and either a company's certification beside that company's certificate
// (of the person's certificate id), or, for a demonstration signature, neither. What fails here (a
// request never certified, a record of two bytes, a company certificate whose id was changed) would
// go into the file as an entry that makes it not valid for good.
bool IsSoundPublicSignature(const CSignatureData& person, ILogSink* log) {
  const char* fault = nullptr;
  if (person.m_bIsCertificate != 0) {
    fault = "it is a company certificate";
  } else if (static_cast<size_t>(std::max(person.m_nKeyWords, 0)) * 4 <= signing::kMinKeyBytes ||
             person.m_nPublicExponent == 0) {
    fault = "it holds no public key to check signatures with";
  } else if (person.m_nCertificateID == 0) {
    if (!person.m_pSigKey.empty() || person.m_pCertificate)
      fault = "it names the demonstration certificate but carries a certification";
  } else if (person.m_pSigKey.empty()) {
    fault = "it carries no certification";
  } else if (person.m_pCertificate && person.m_pCertificate->m_nCertificateID != person.m_nCertificateID) {
    fault = "its company certificate does not carry the certificate ID of the signature";
  }
  if (fault == nullptr) return true;
  Log(log, Format("Error '%s' is not a certified public signature: %s.", person.m_sName.c_str(), fault));
  return false;
}

// Shared by AddWaitingSigner and SignContainer: check the person's record, the person's certificate
// (adding it to the file) and the person's certification.
bool CheckSigner(CSignatureFile& file, CSignatureData& person, ILogSink* log) {
  if (!IsSoundPublicSignature(person, log)) return false;
  CSignatureData* q = nullptr;
  if (person.m_pCertificate) {
    if (!Validate(*person.m_pCertificate, nullptr, log)) {
      Log(log, "Certificate not valid.");
      return false;
    }
    q = AddCertificate(file, *person.m_pCertificate, log);
  }
  if (q == nullptr && person.m_nCertificateID != 0) q = FindCertificate(file, person.m_nCertificateID);
  if (person.m_nCertificateID != 0) {
    Log(log,
        Format("Validating Signature '%s', %ibit RSA key.", person.m_sName.c_str(), person.m_nKeyWords * 32));
    if (!Validate(person, q, log)) {
      Log(log, "Error The signature is not valid.");
      return false;
    }
    Log(log, "Signature valid.");
  }
  return true;
}

// Whether a certified signature is dated after the valid-to date its certification gives (known once
// Validate passed), by calendar day: a key signs nothing after it expired. Demonstration signatures
// carry no such date.
bool DatedAfterValidTo(const CSignatureData& s) {
  if (s.m_nCertificateID == 0 || s.m_tValidTo == 0) return false;
  const records::SLocalDate signedOn = records::LocalDate(s.m_tSignatureDate);
  const records::SLocalDate validTo = records::LocalDate(s.m_tValidTo);
  return std::tie(signedOn.year, signedOn.month, signedOn.day) >
         std::tie(validTo.year, validTo.month, validTo.day);
}

std::string AfterValidToLine(const CSignatureData& s) {
  return Format("Error the signature of '%s' is dated %s, after its key was valid (to %s).",
                s.m_sName.c_str(), records::DateText(s.m_tSignatureDate).c_str(),
                records::DateText(s.m_tValidTo).c_str());
}

// A copy of the person as it goes into the signature list: public parts only.
void MakePublic(CSignatureData& copy) {
  copy.DeleteEmbeddedCertificate();
  copy.m_bSavePasswordHash = 0;
  copy.m_bSavePrivateKey = 0;
  copy.ClearPrivateKey();
  copy.ClearPasswordHash();
  copy.m_pPrivateKeyBuff.clear();
}

}  // namespace

CSignatureData* FindCertificate(CSignatureFile& file, int id) {
  for (auto& c : Certificates(file))
    if (c->m_nCertificateID == id) return c.get();
  return nullptr;
}

bool HasCertificate(const CSignatureFile& file, const CSignatureData& record) {
  for (const auto& c : Certificates(file))
    if (c->IsSame(record)) return true;
  return false;
}

bool HasSigner(const CSignatureFile& file, const CSignatureData& record) {
  for (const auto& s : Signatures(file))
    if (s->IsSame(record)) return true;
  return false;
}

bool HasSignedBy(const CSignatureFile& file, const CSignatureData& record) {
  for (const auto& s : Signatures(file))
    if (s->HasFileSignatures() && s->IsSame(record)) return true;
  return false;
}

bool HasSameSignature(const CSignatureFile& file, const CSignatureData& record) {
  if (!record.HasFileSignatures()) return false;
  for (const auto& s : Signatures(file)) {
    if (!s->HasFileSignatures() || !s->IsSame(record)) continue;
    if (SameWords(s->m_pFileInfoSig, s->m_nFileInfoSigWords, record.m_pFileInfoSig,
                  record.m_nFileInfoSigWords) &&
        SameWords(s->m_pFileSig, s->m_nFileSigWords, record.m_pFileSig, record.m_nFileSigWords))
      return true;
  }
  return false;
}

int CountSigned(CSignatureFile& file) {
  int n = 0;
  for (const auto& s : Signatures(file))
    if (s->HasFileSignatures()) ++n;
  file.m_bSigned = n > 0;
  return n;
}

int CountWaiting(CSignatureFile& file) {
  return static_cast<int>(Signatures(file).size()) - CountSigned(file);
}

bool IsSigned(CSignatureFile& file) {
  if (!file.m_bSigned) CountSigned(file);
  return file.m_bSigned != 0;
}

bool RemoveWaitingFor(CSignatureFile& file, const CSignatureData& record) {
  auto& list = Signatures(file);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->m_pFileSig.empty() && (*it)->m_pFileInfoSig.empty() && (*it)->IsSame(record)) {
      (*it)->Clear();
      list.erase(it);
      return true;
    }
  }
  return false;
}

bool RemoveAllWaiting(CSignatureFile& file) {
  auto& list = Signatures(file);
  if (list.empty()) return true;
  bool removed = false;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->m_pFileSig.empty() && (*it)->m_pFileInfoSig.empty()) {
      (*it)->Clear();
      it = list.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool IsSameFile(const CSignatureFile& file, const CSignatureFile& other) {
  return HasBothHashes(file) && HasBothHashes(other) && file.m_pFileHash == other.m_pFileHash &&
         file.m_pFileInfoHash == other.m_pFileInfoHash;
}

CSignatureData* AddCertificate(CSignatureFile& file, const CSignatureData& certificate, ILogSink* log) {
  if (Certificates(file).empty()) {
    if (!IsSigned(file)) {
      file.m_nCertificateID = certificate.m_nCertificateID;
      file.m_sCertificateName = certificate.m_sCertificateName;
      file.ComputeFullHash();
    } else if (file.m_nCertificateID != certificate.m_nCertificateID ||
               file.m_sCertificateName != certificate.m_sCertificateName) {
      // Signed while the file held no certificate (demonstration signatures bring none): the
      // description stays as it is, or the signatures on it would no longer hold.
      Log(log,
          Format("The description is signed already: it keeps certificate ID %i '%s'.", file.m_nCertificateID,
                 file.m_nCertificateID == 0 ? "Demo Company" : file.m_sCertificateName.c_str()));
    }
  }
  if (HasCertificate(file, certificate)) return FindCertificate(file, certificate.m_nCertificateID);
  std::unique_ptr<CSignatureData> copy = certificate.Clone();
  if (!copy) {
    Log(log, "Error could not allocate pCertCpy in AddCertificate(..)");
    return nullptr;
  }
  copy->ClearPrivateKey();
  copy->ClearPasswordHash();
  copy->m_pPrivateKeyBuff.clear();
  copy->m_bIsCertificate = 1;
  CSignatureData* raw = copy.get();
  Certificates(file).insert(Certificates(file).begin(), std::move(copy));
  return raw;
}

bool AddWaitingSigner(CSignatureFile& file, CSignatureData& record, ILogSink* log) {
  if (HasSigner(file, record)) return true;
  if (!CheckSigner(file, record, log)) return false;
  std::unique_ptr<CSignatureData> copy = record.Clone();
  if (!copy) {
    Log(log, "Error could not create data CSignatureData");
    return false;
  }
  MakePublic(*copy);
  Signatures(file).insert(Signatures(file).begin(), std::move(copy));
  return true;
}

bool SignContainer(CSignatureFile& file, CSignatureData& signer, int verdict, ILogSink* log) {
  if (!signer.m_bPrivateKeysLoaded) {
    Log(log, "Error private keys not loaded");
    return false;
  }
  if (!CheckSigner(file, signer, log)) return false;
  if (DatedAfterValidTo(signer)) {
    // Such a signature would never be valid: an expired private signature signs nothing.
    Log(log, AfterValidToLine(signer));
    Log(log, "Error the private signature has expired; it cannot sign.");
    return false;
  }
  std::unique_ptr<CSignatureData> copy = signer.Clone();
  if (!copy) {
    Log(log, "Error could not create data CSignatureData");
    return false;
  }
  const uint8_t v = static_cast<uint8_t>(verdict != 0 ? 1 : 0);
  const uint8_t* infoHash =
      file.m_pFileInfoHash.size() == signing::kHashSize ? file.m_pFileInfoHash.data() : nullptr;
  const uint8_t* fileHash = file.m_pFileHash.size() == signing::kHashSize ? file.m_pFileHash.data() : nullptr;
  if (infoHash == nullptr || !signing::SignFileInfo(*copy, infoHash, v, log)) {
    Log(log, "error could not sign the file information.");
    copy->Clear();
    return false;
  }
  Log(log, "Information signed.");
  if (fileHash == nullptr || !signing::SignFileHash(*copy, fileHash, v, log)) {
    Log(log, "error could not sign the file hash");
    copy->Clear();
    return false;
  }
  Log(log, "Hash signed.");
  copy->m_nApproval = v;
  MakePublic(*copy);
  RemoveWaitingFor(file, *copy);
  Signatures(file).insert(Signatures(file).begin(), std::move(copy));
  CountSigned(file);
  return true;
}

namespace {

// What the entries of one validation share: the certificate of each id (the first in list order),
// the certificates found not valid, the file's two hashes and the cache.
struct SEntryContext {
  std::unordered_map<int32_t, CSignatureData*> certificates;
  std::unordered_set<const CSignatureData*> invalid;
  const uint8_t* fileHash = nullptr;
  const uint8_t* infoHash = nullptr;
  CValidationCache* cache = nullptr;
};

// One signature entry: its certification by its company, then its two document signatures. An
// entry the reader found in no writer's form is refused before anything else. Returns why it is
// not valid, a sentence for a person (empty: it is valid).
std::string CheckEntry(CSignatureData& s, size_t index, const SEntryContext& c, ILogSink* log) {
  if (!s.m_sEntryFault.empty()) {
    Log(log, s.EntryFaultLine(index));
    return "This entry is damaged: " + s.m_sEntryFault + ".";
  }
  std::string why;
  if (s.m_nCertificateID != 0) {
    Log(log, Format("Validating Signature '%s', %ibit RSA key, CertificateID %i.", s.m_sName.c_str(),
                    s.m_nKeyWords * 32, s.m_nCertificateID));
    auto found = c.certificates.find(s.m_nCertificateID);
    CSignatureData* q = found == c.certificates.end() ? nullptr : found->second;
    if (q == nullptr) {
      Log(log, Format("Error Certificate ID %i not found ", s.m_nCertificateID));
      why = Format("Its company certificate (ID %i) is not in the file.", s.m_nCertificateID);
    }
    // A certificate that is itself not valid vouches for nobody (the log has said so above).
    if (q != nullptr && c.invalid.count(q) != 0) why = "Its company certificate is not valid.";
    if (!Validate(s, q, log, c.cache)) {
      Log(log, "Error the signature is not valid.");
      if (why.empty()) why = "Its certification by its company is not valid.";
    } else {
      Log(log, "Signature is valid.");
    }
  }
  if (s.HasFileSignatures()) {
    Log(log, Format("Checking File Signature by '%s'.", s.m_sName.c_str()));
    bool ok = ValidateFile(s, c.fileHash, c.infoHash, log, c.cache);
    Log(log, Format(ok ? "File Signature by '%s' is valid." : "File Signature by '%s' is not valid.",
                    s.m_sName.c_str()));
    if (!ok && why.empty()) why = "Its signature does not cover this document and description.";
    if (ok && why.empty() && DatedAfterValidTo(s)) {
      Log(log, AfterValidToLine(s));
      why = "It is dated " + records::DateText(s.m_tSignatureDate) + ", after its key was valid (to " +
            records::DateText(s.m_tValidTo) + ").";
    }
  }
  return why;
}

// Below this many entries a file is checked in the calling thread alone.
constexpr size_t kEntriesForThreads = 32;
// Entries a worker takes at a time.
constexpr size_t kEntriesPerTake = 8;

// Checks every entry on worker threads (one per hardware thread); the calling thread writes each
// entry's lines as soon as that entry and all before it are done. Every worker touches only the
// entries it took; the certificates and the cache are shared read-only or under the cache's lock.
void CheckEntriesInParallel(CRecordList& list, const SEntryContext& c, ILogSink* log,
                            std::vector<std::string>& why) {
  const size_t n = list.size();
  // Each entry's lines wait until the calling thread writes them, in list order.
  std::vector<CLineLog> lines(n);
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
  for (size_t i = 0; i < n; ++i) done[i].store(false, std::memory_order_relaxed);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable progress;
  auto work = [&] {
    try {
      for (;;) {
        const size_t first = next.fetch_add(kEntriesPerTake);
        if (first >= n || failed.load()) break;
        const size_t last = std::min(n, first + kEntriesPerTake);
        for (size_t i = first; i < last; ++i) {
          why[i] = CheckEntry(*list[i], i, c, &lines[i]);
          done[i].store(true, std::memory_order_release);
        }
        std::lock_guard<std::mutex> lock(mutex);
        progress.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failed.exchange(true)) failure = std::current_exception();
      progress.notify_all();
    }
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    if (workers.empty()) work();  // no thread to be had: check them here
  }
  // The lines of the entries done so far go out together; before waiting for the next entry, what
  // is collected is written, so that the log keeps moving.
  CLineLog ready;
  for (size_t i = 0; i < n && !failed.load(); ++i) {
    if (!done[i].load(std::memory_order_acquire)) {
      ready.WriteTo(log);
      std::unique_lock<std::mutex> lock(mutex);
      progress.wait(lock, [&] { return done[i].load(std::memory_order_acquire) || failed.load(); });
      if (failed.load()) break;
    }
    for (std::string& line : lines[i].TakeLines()) ready.AppendLine(line);
  }
  ready.WriteTo(log);
  for (auto& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool ValidateContainer(CSignatureFile& file, ILogSink* log, std::vector<bool>* entryValid,
                       std::vector<std::string>* entryReason) {
  if (entryValid) entryValid->clear();
  if (entryReason) entryReason->clear();
  if (!HasBothHashes(file)) {
    Log(log, "Hash values missing.\r\n");
    return false;
  }
  const char* rule = "-----------------------------------";
  bool result = true;
  CValidationCache cache;
  SEntryContext context;
  context.cache = &cache;
  context.fileHash = file.m_pFileHash.data();
  context.infoHash = file.m_pFileInfoHash.data();
  if (!Certificates(file).empty()) {
    Log(log, "Validating Certificates.");
    Log(log, rule);
    for (size_t i = 0; i < Certificates(file).size(); ++i) {
      auto& c = Certificates(file)[i];
      Log(log, Format("Validating Certificate '%s', %ibit RSA key, Certificate ID %i:",
                      c->m_sCertificateName.c_str(), c->m_nKeyWords * 32, c->m_nCertificateID));
      // One the reader found in no writer's form is refused before anything else.
      if (!c->m_sEntryFault.empty()) Log(log, c->EntryFaultLine(i));
      if (!c->m_sEntryFault.empty() || !Validate(*c, nullptr, log, &cache)) {
        result = false;
        context.invalid.insert(c.get());
        Log(log,
            Format("Certificate '%s' ID %i is Invalid.", c->m_sCertificateName.c_str(), c->m_nCertificateID));
      } else {
        Log(log,
            Format("Certificate '%s' ID %i is valid.", c->m_sCertificateName.c_str(), c->m_nCertificateID));
      }
    }
  }
  for (auto& c : Certificates(file)) context.certificates.emplace(c->m_nCertificateID, c.get());
  Log(log, rule);
  CRecordList& list = Signatures(file);
  std::vector<std::string> why(list.size());
  if (list.size() < kEntriesForThreads) {
    for (size_t i = 0; i < list.size(); ++i) why[i] = CheckEntry(*list[i], i, context, log);
  } else {
    CheckEntriesInParallel(list, context, log, why);
  }
  // An entry that repeats another byte for byte (one key, one signature) is one approval given once:
  // a copy of it counts for nothing, and a file that holds one is not valid.
  std::unordered_map<std::string, size_t> firstOf;
  for (size_t i = 0; i < list.size(); ++i) {
    const CSignatureData& s = *list[i];
    if (!s.HasFileSignatures()) continue;
    std::string key;
    for (const CWords* w : {&s.m_pPublicKey, &s.m_pFileSig, &s.m_pFileInfoSig}) {
      const uint64_t words = w->size();
      key.append(reinterpret_cast<const char*>(&words), sizeof words);
      key.append(reinterpret_cast<const char*>(w->data()), w->size() * sizeof(uint32_t));
    }
    auto [first, added] = firstOf.emplace(std::move(key), i);
    if (added) continue;
    Log(log,
        Format("Error signature entry %zu ('%s') repeats entry %zu: the same key and the same signature.",
               i + 1, s.m_sName.c_str(), first->second + 1));
    why[i] = Format("It repeats entry %zu: the same key and the same signature.", first->second + 1);
  }
  for (const std::string& reason : why) {
    result = result && reason.empty();
    if (entryValid) entryValid->push_back(reason.empty());
  }
  if (entryReason) *entryReason = std::move(why);
  Log(log, rule);
  return result;
}

namespace {

size_t HashWords(const CWords& w, size_t seed) {
  std::string_view bytes(reinterpret_cast<const char*>(w.data()), 4 * w.size());
  return std::hash<std::string_view>{}(bytes) ^ (seed * 0x9E3779B97F4A7C15ull);
}

// The entries of a file found by what HasSameSignature and HasSigner compare, so that a merge of
// many entries looks each one up instead of walking the whole list for it: signed entries by their
// two document signatures, every entry by its public key. A candidate still has to pass the same
// comparisons as in those functions.
class CEntryIndex {
 public:
  explicit CEntryIndex(const CRecordList& list) {
    for (const auto& s : list) Add(s.get());
  }
  void Add(const CSignatureData* s) {
    if (!s->m_pPublicKey.empty()) m_byKey.emplace(HashWords(s->m_pPublicKey, 0), s);
    if (s->HasFileSignatures()) m_bySignatures.emplace(SignaturesHash(*s), s);
  }
  // HasSameSignature.
  bool HasSameSignature(const CSignatureData& record) const {
    if (!record.HasFileSignatures()) return false;
    auto [from, to] = m_bySignatures.equal_range(SignaturesHash(record));
    for (auto it = from; it != to; ++it) {
      const CSignatureData* s = it->second;
      if (s->HasFileSignatures() && s->IsSame(record) &&
          SameWords(s->m_pFileInfoSig, s->m_nFileInfoSigWords, record.m_pFileInfoSig,
                    record.m_nFileInfoSigWords) &&
          SameWords(s->m_pFileSig, s->m_nFileSigWords, record.m_pFileSig, record.m_nFileSigWords))
        return true;
    }
    return false;
  }
  // HasSigner.
  bool HasSigner(const CSignatureData& record) const {
    if (record.m_pPublicKey.empty()) return false;
    auto [from, to] = m_byKey.equal_range(HashWords(record.m_pPublicKey, 0));
    for (auto it = from; it != to; ++it)
      if (it->second->IsSame(record)) return true;
    return false;
  }

 private:
  static size_t SignaturesHash(const CSignatureData& s) {
    return HashWords(s.m_pFileInfoSig, 1) ^ HashWords(s.m_pFileSig, 2);
  }
  std::unordered_multimap<size_t, const CSignatureData*> m_byKey, m_bySignatures;
};

}  // namespace

int Merge(CSignatureFile& file, const CSignatureFile* other, ILogSink* log) {
  if (other == nullptr) return -1;
  if (!IsSameFile(file, *other)) {
    Log(log, "Could not Merge signature Files not equal");
    return -1;
  }
  // Snapshots of the other lists: merging a file with itself must not walk over its own additions.
  std::vector<const CSignatureData*> entries, certificates;
  for (const auto& e : Signatures(*other)) entries.push_back(e.get());
  for (const auto& c : Certificates(*other)) certificates.push_back(c.get());
  int added = 0, addedCertificates = 0;
  // Added entries go in front of the list in the order met; they are put there in one move at the
  // end, and the index knows them at once.
  CEntryIndex index(Signatures(file));
  CRecordList front;
  auto putInFront = [&] {
    auto& list = Signatures(file);
    list.insert(list.begin(), std::make_move_iterator(front.rbegin()), std::make_move_iterator(front.rend()));
    front.clear();
  };
  for (const CSignatureData* e : entries) {
    if (index.HasSameSignature(*e)) continue;
    // A person still waited for is listed once: merging a copy again, or a copy in which that
    // person is still waited for, must not list them twice.
    if (!e->HasFileSignatures() && index.HasSigner(*e)) continue;
    std::unique_ptr<CSignatureData> copy = e->Clone();
    if (!copy) {
      putInFront();
      Log(log, "Error Could not allocate memory Merge(..)");
      CountSigned(file);
      return -1;
    }
    index.Add(copy.get());
    front.push_back(std::move(copy));
    ++added;
  }
  putInFront();
  for (const CSignatureData* c : certificates) {
    if (HasCertificate(file, *c)) continue;
    std::unique_ptr<CSignatureData> copy = c->Clone();
    if (!copy) {
      Log(log, "Error Could not allocate memory for pCpyCert in Merge(..)");
      CountSigned(file);
      return -1;
    }
    Certificates(file).insert(Certificates(file).begin(), std::move(copy));
    ++addedCertificates;
  }
  Log(log, Format("Adding %i Signatures, and %i Certificates", added, addedCertificates));
  if (added > 0) file.m_sComments += other->m_sComments;
  CountSigned(file);
  return added;
}

}  // namespace validation
