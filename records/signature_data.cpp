/*
 * Fills, empties, copies and compares signature records; reading and writing their byte form is
 * not done here. The setters go through one copying helper and take each count from the array just
 * stored. Clearing is layered: Clear ends in ClearKeys, which ends in ClearPrivateKey, and the
 * destructor reuses the last of these. Clone makes a new record and lets CopyTo fill it, and
 * CopyTo calls Clone for the embedded certificate, so the two recurse one level for a signature
 * that holds one.
 */
#include "records/signature_data.h"

#include <cstring>
#include <new>

#include "records/log_text.h"

namespace {

template <typename Vec>
void Release(Vec& v) {
  // Swapping with an empty vector hands the old storage to its allocator, which wipes it for the
  // secure buffers.
  Vec().swap(v);
}

template <typename Vec>
void Assign(Vec& v, const typename Vec::value_type* src, size_t n) {
  // The copy is built before v changes, so src may point into v itself, and a failed allocation
  // leaves v as it was. After the swap the old storage goes with `fresh`.
  Vec fresh(src, src + n);
  v.swap(fresh);
}

}  // namespace

// The clock is read once so that all three dates are equal; the validity period has no length
// until a caller or a reader sets it.
CSignatureData::CSignatureData() {
  time_t now = std::time(nullptr);
  m_tSignatureDate = now;
  m_tValidFrom = now;
  m_tValidTo = now;
}

CSignatureData::~CSignatureData() {
  // The secure buffers wipe themselves; the embedded certificate is a record of its own.
  ClearPrivateKey();
  ClearPasswordHash();
}

// A null pointer counts as no words whatever n says. The count comes from the stored array and not
// from n, which keeps the two in step in that case too; the other array setters work the same way.
void CSignatureData::SetPublicKey(const uint32_t* words, size_t n) {
  Assign(m_pPublicKey, words, words ? n : 0);
  m_nKeyWords = static_cast<int>(m_pPublicKey.size());
}

void CSignatureData::SetSigKey(const uint32_t* words, size_t n) {
  Assign(m_pSigKey, words, words ? n : 0);
  m_nSigKeyWords = static_cast<int>(m_pSigKey.size());
}

void CSignatureData::SetFileSig(const uint32_t* words, size_t n) {
  Assign(m_pFileSig, words, words ? n : 0);
  m_nFileSigWords = static_cast<int>(m_pFileSig.size());
}

void CSignatureData::SetFileInfoSig(const uint32_t* words, size_t n) {
  Assign(m_pFileInfoSig, words, words ? n : 0);
  m_nFileInfoSigWords = static_cast<int>(m_pFileInfoSig.size());
}

void CSignatureData::SetPicture(const uint8_t* bytes, size_t n) {
  Assign(m_pPicture, bytes, bytes ? n : 0);
  m_nPictureSize = static_cast<int>(m_pPicture.size());
}

// The old key is released before the new one is copied, so the pointers must not lead into this
// record's own key buffers.
void CSignatureData::SetPrivateKey(const uint32_t* d, size_t privateWords, const uint32_t* p,
                                   const uint32_t* q, const uint32_t* dp, const uint32_t* dq,
                                   const uint32_t* qinv, size_t halfWords) {
  ClearPrivateKey();
  Assign(m_pD, d, d ? privateWords : 0);
  m_nPrivateWords = static_cast<int>(m_pD.size());
  // The CRT components are taken as a full set or not at all. If one pointer is null or halfWords
  // is 0, all five stay empty and m_nHalfWords stays 0 from the clearing above.
  if (p && q && dp && dq && qinv && halfWords) {
    Assign(m_pP, p, halfWords);
    Assign(m_pQ, q, halfWords);
    Assign(m_pDP, dp, halfWords);
    Assign(m_pDQ, dq, halfWords);
    Assign(m_pQinv, qinv, halfWords);
    m_nHalfWords = static_cast<int>(halfWords);
  }
  m_bPrivateKeysLoaded = 1;
}

void CSignatureData::Clear() {
  m_sName = "---";
  m_sTitle = "---";
  m_sEmail = "---";
  m_sContact.clear();
  m_sCertificateName.clear();
  m_sResponsible.clear();
  m_sIssuerContact.clear();
  m_sCompanyAddress.clear();
  m_bFileValid = 0;
  m_nApproval = 0;
  m_bySignKey = 0;
  m_bExtraInfo = 0;
  m_nGMTDifference = 0;
  m_bExtraInfoSigned = 0;
  m_sTimeZone.clear();
  m_sEntryFault.clear();
  DeleteEmbeddedCertificate();
  Release(m_pPicture);
  m_nPictureSize = 0;
  Release(m_pOriginalHASH);
  ClearPasswordHash();
  Release(m_pPrivateKeyBuff);
  Release(m_pSigKey);
  m_nSigKeyWords = 0;
  Release(m_pFileSig);
  m_nFileSigWords = 0;
  Release(m_pFileInfoSig);
  m_nFileInfoSigWords = 0;
  ClearKeys();
}

// The index counts from 0 but the line counts from 1: index 0 is reported as entry 1.
std::string CSignatureData::EntryFaultLine(size_t index) const {
  if (m_bIsCertificate)
    return records::Format("Error certificate %zu '%s' is damaged: %s.", index + 1,
                           m_sCertificateName.c_str(), m_sEntryFault.c_str());
  return records::Format("Error signature entry %zu '%s' is damaged: %s.", index + 1, m_sName.c_str(),
                         m_sEntryFault.c_str());
}

void CSignatureData::ClearKeys() {
  Release(m_pPublicKey);
  m_nKeyWords = 0;
  m_nPublicExponent = 0;
  ClearPrivateKey();
}

void CSignatureData::ClearPrivateKey() {
  Release(m_pD);
  Release(m_pP);
  Release(m_pQ);
  Release(m_pDP);
  Release(m_pDQ);
  Release(m_pQinv);
  m_nPrivateWords = 0;
  m_nHalfWords = 0;
  m_bPrivateKeysLoaded = 0;
}

void CSignatureData::ClearPasswordHash() { Release(m_pPasswordHASH); }

void CSignatureData::DeleteEmbeddedCertificate() {
  if (m_pCertificate) {
    m_pCertificate->Clear();
    m_pCertificate.reset();
  }
}

bool CSignatureData::CopyTo(CSignatureData& target) const {
  // Clearing the target would empty the source if both were the same record.
  if (&target == this) return true;
  // Everything below relies on this: parts that are not copied, such as an unsaved password hash
  // or a key that is not loaded, are then empty in the target with counts of 0.
  target.Clear();
  try {
    // A certificate's own m_pCertificate is not followed, which ends the recursion through Clone.
    if (!m_bIsCertificate && m_pCertificate) {
      auto cert = m_pCertificate->Clone();
      if (!cert) return false;
      target.m_pCertificate = std::move(cert);
    }
    target.m_bIsCertificate = m_bIsCertificate;
    target.m_bPrivateKeysLoaded = m_bPrivateKeysLoaded;
    target.m_bSavePasswordHash = m_bSavePasswordHash;
    target.m_bSavePrivateKey = m_bSavePrivateKey;
    target.m_bySignKey = m_bySignKey;
    target.m_nCertificateID = m_nCertificateID;
    target.m_tValidFrom = m_tValidFrom;
    target.m_tValidTo = m_tValidTo;
    target.m_tSignatureDate = m_tSignatureDate;
    target.m_bExtraInfoSigned = m_bExtraInfoSigned;
    target.m_bExtraInfo = m_bExtraInfo;
    target.m_sTimeZone = m_sTimeZone;
    target.m_nGMTDifference = m_nGMTDifference;
    target.m_sEntryFault = m_sEntryFault;

    target.m_sEmail = m_sEmail;
    target.m_sName = m_sName;
    target.m_sTitle = m_sTitle;
    target.m_sContact = m_sContact;
    target.m_sCertificateName = m_sCertificateName;
    target.m_sResponsible = m_sResponsible;
    target.m_sIssuerContact = m_sIssuerContact;
    target.m_sCompanyAddress = m_sCompanyAddress;
    // SetPublicKey below stores only the modulus and its count, so the exponent is copied on its
    // own.
    target.m_nPublicExponent = m_nPublicExponent;

    target.SetPicture(m_pPicture.data(), m_pPicture.size());
    target.m_pOriginalHASH = m_pOriginalHASH;
    if (m_bSavePasswordHash) target.m_pPasswordHASH = m_pPasswordHASH;
    target.SetSigKey(m_pSigKey.data(), m_pSigKey.size());
    target.SetFileSig(m_pFileSig.data(), m_pFileSig.size());
    target.SetFileInfoSig(m_pFileInfoSig.data(), m_pFileInfoSig.size());
    target.SetPublicKey(m_pPublicKey.data(), m_pPublicKey.size());
    if (m_bPrivateKeysLoaded) {
      // These are vector assignments between wiping buffers, so the copy's key memory is wiped on
      // release as well. The counts are copied by hand because no setter is involved.
      target.m_pD = m_pD;
      target.m_nPrivateWords = m_nPrivateWords;
      target.m_pP = m_pP;
      target.m_pQ = m_pQ;
      target.m_pDP = m_pDP;
      target.m_pDQ = m_pDQ;
      target.m_pQinv = m_pQinv;
      target.m_nHalfWords = m_nHalfWords;
    }
  } catch (const std::bad_alloc&) {
    // The target may be partly filled at this point; a caller that gets false must not use it as a
    // record.
    return false;
  }
  return true;
}

// Returns null when either the record or its contents cannot be allocated, so a partial copy never
// gets out.
std::unique_ptr<CSignatureData> CSignatureData::Clone() const {
  std::unique_ptr<CSignatureData> copy;
  try {
    copy = std::make_unique<CSignatureData>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!CopyTo(*copy)) {
    copy->Clear();
    return nullptr;
  }
  return copy;
}

bool CSignatureData::IsSame(const CSignatureData& other) const {
  // Two records without a public key are not the same, even when all their texts agree.
  if (m_pPublicKey.empty() || other.m_pPublicKey.empty()) return false;
  if (m_pPublicKey != other.m_pPublicKey) return false;
  if (m_bIsCertificate) {
    if (m_sCertificateName != other.m_sCertificateName || m_sResponsible != other.m_sResponsible)
      return false;
  } else {
    if (m_sName != other.m_sName || m_sEmail != other.m_sEmail) return false;
  }
  return m_nCertificateID == other.m_nCertificateID;
}
