#include "records/log_text.h"
#include "records/validation.h"

#include <cstdio>
#include <string>

#include "progress/log_sink.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/signing.h"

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

// Shared by AddWaitingSigner and SignContainer: check the person's certificate (adding it to the
// file) and the person's certification.
bool CheckSigner(CSignatureFile& file, CSignatureData& person, ILogSink* log) {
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
    Log(log, Format("Validating Signature '%s', %ibit RSA key.", person.m_sName.c_str(), person.m_nKeyWords * 32));
    if (!Validate(person, q, log)) {
      Log(log, "Error The signature is not valid.");
      return false;
    }
    Log(log, "Signature valid.");
  }
  return true;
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
    if (SameWords(s->m_pFileInfoSig, s->m_nFileInfoSigWords, record.m_pFileInfoSig, record.m_nFileInfoSigWords) &&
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
    file.m_nCertificateID = certificate.m_nCertificateID;
    file.m_sCertificateName = certificate.m_sCertificateName;
    file.ComputeFullHash();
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
  std::unique_ptr<CSignatureData> copy = signer.Clone();
  if (!copy) {
    Log(log, "Error could not create data CSignatureData");
    return false;
  }
  const uint8_t v = static_cast<uint8_t>(verdict != 0 ? 1 : 0);
  const uint8_t* infoHash = file.m_pFileInfoHash.size() == signing::kHashSize ? file.m_pFileInfoHash.data() : nullptr;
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

bool ValidateContainer(CSignatureFile& file, ILogSink* log, std::vector<bool>* entryValid) {
  if (entryValid) entryValid->clear();
  if (!HasBothHashes(file)) {
    Log(log, "Hash values missing.\r\n");
    return false;
  }
  const char* rule = "-----------------------------------";
  bool result = true;
  std::vector<const CSignatureData*> invalidCertificates;
  if (!Certificates(file).empty()) {
    Log(log, "Validating Certificates.");
    Log(log, rule);
    for (auto& c : Certificates(file)) {
      Log(log, Format("Validating Certificate '%s', %ibit RSA key, Certificate ID %i:", c->m_sCertificateName.c_str(),
                      c->m_nKeyWords * 32, c->m_nCertificateID));
      if (!Validate(*c, nullptr, log)) {
        result = false;
        invalidCertificates.push_back(c.get());
        Log(log, Format("Certificate '%s' ID %i is Invalid.", c->m_sCertificateName.c_str(), c->m_nCertificateID));
      } else {
        Log(log, Format("Certificate '%s' ID %i is valid.", c->m_sCertificateName.c_str(), c->m_nCertificateID));
      }
    }
  }
  Log(log, rule);
  for (auto& s : Signatures(file)) {
    bool entryOk = true;
    if (s->m_nCertificateID != 0) {
      Log(log, Format("Validating Signature '%s', %ibit RSA key, CertificateID %i.", s->m_sName.c_str(),
                      s->m_nKeyWords * 32, s->m_nCertificateID));
      CSignatureData* q = FindCertificate(file, s->m_nCertificateID);
      if (q == nullptr) {
        Log(log, Format("Error Certificate ID %i not found ", s->m_nCertificateID));
        entryOk = false;
      }
      // A certificate that is itself not valid vouches for nobody (the log has said so above).
      for (const CSignatureData* bad : invalidCertificates)
        if (bad == q) entryOk = false;
      if (!Validate(*s, q, log)) {
        Log(log, "Error the signature is not valid.");
        entryOk = false;
      } else {
        Log(log, "Signature is valid.");
      }
    }
    if (s->HasFileSignatures()) {
      Log(log, Format("Checking File Signature by '%s'.", s->m_sName.c_str()));
      bool ok = ValidateFile(*s, file.m_pFileHash.data(), file.m_pFileInfoHash.data(), log);
      Log(log, Format(ok ? "File Signature by '%s' is valid." : "File Signature by '%s' is not valid.",
                      s->m_sName.c_str()));
      entryOk = entryOk && ok;
    }
    result = result && entryOk;
    if (entryValid) entryValid->push_back(entryOk);
  }
  Log(log, rule);
  return result;
}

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
  for (const CSignatureData* e : entries) {
    if (HasSameSignature(file, *e)) continue;
    // A person still waited for is listed once: merging a copy again, or a copy in which that
    // person is still waited for, must not list them twice.
    if (!e->HasFileSignatures() && HasSigner(file, *e)) continue;
    std::unique_ptr<CSignatureData> copy = e->Clone();
    if (!copy) {
      Log(log, "Error Could not allocate memory Merge(..)");
      CountSigned(file);
      return -1;
    }
    Signatures(file).insert(Signatures(file).begin(), std::move(copy));
    ++added;
  }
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
