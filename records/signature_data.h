// The signature record: the one record type for company certificates, private signatures, the two
// request files, public signature information, the certificate copy inside a private signature and
// the signature entries of a signed file. What a record is follows from m_bIsCertificate and from
// which optional parts it holds.
//
// Ownership: a record owns every buffer and its embedded certificate. Word arrays are 32-bit words,
// least significant first; each array has its count beside it, and the two change together (use the
// Set... helpers or keep them in step): a count is 0 exactly when its array is empty. Private key
// components and the stretched password hash live in wiping buffers, so their memory is zeroed
// before it is released, whatever releases it.
//
// Texts are single-byte Windows-1252 strings. Dates are calendar time in seconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "crypto/secure_buffer.h"

class CInStream;
class COutStream;
class ILogSink;

using CWords = std::vector<uint32_t>;

class CSignatureData {
 public:
  static constexpr size_t kHashSize = 64;
  // The largest information block that a reader takes and a writer makes (stored plain or, once
  // unpacked, compressed): room for a picture of up to kLargestPicture bytes and the texts beside
  // it. A JPEG picture shown at a few hundred pixels needs a small part of that; a block beyond it
  // is refused before its bytes are read into memory.
  static constexpr size_t kLargestPicture = size_t{8} << 20;
  static constexpr size_t kLargestInfoBlock = size_t{16} << 20;

  CSignatureData();
  virtual ~CSignatureData();
  CSignatureData(const CSignatureData&) = delete;
  CSignatureData& operator=(const CSignatureData&) = delete;

  // ---- fields, in declaration order ----
  int m_bIsCertificate = 0;     // 1: company certificate or its request; 0: a person's signature
  int m_bSavePasswordHash = 1;  // 1: the writer stores m_pPasswordHASH
  int m_bSavePrivateKey = 1;    // 1: the writer stores the encrypted private key
  int m_bFileValid = 0;         // result of the last file check
  int m_nApproval = 0;          // verdict of the document signature: 1 approved, 0 not approved

  std::string m_sEmail;
  std::string m_sName = "Dummy Name";
  std::string m_sTitle = "Dummy Title";
  std::string m_sContact;          // signature: contact information; certificate: company information
  std::string m_sCertificateName;  // certificate: its name; signature: the issuing certificate's name
  int32_t m_nCertificateID = 0;    // 0: the demonstration certificate "Demo Company"

  CWords m_pPublicKey;  // RSA modulus N
  int m_nKeyWords = 0;
  CWords m_pSigKey;  // the issuer's certification signature
  int m_nSigKeyWords = 0;
  uint8_t m_bySignKey = 0;  // the sign-key byte stored beside m_pSigKey

  int m_nPictureSize = 0;  // JPEG picture: photo or company logo
  std::vector<uint8_t> m_pPicture;

  time_t m_tSignatureDate = 0;

  std::vector<uint8_t> m_pOriginalHASH;  // SHA-512 of the information block (64 bytes or empty)
  CSecureBytes m_pPasswordHASH;          // stretched password hash (64 bytes or empty)

  int m_bPrivateKeysLoaded = 0;
  std::vector<uint8_t> m_pPrivateKeyBuff;  // the encrypted private-key block as stored

  CSecureWords m_pD;  // private exponent
  int m_nPrivateWords = 0;
  CSecureWords m_pP, m_pQ, m_pDP, m_pDQ, m_pQinv;  // CRT components, m_nHalfWords words each
  int m_nHalfWords = 0;
  uint32_t m_nPublicExponent = 0;

  std::string m_sResponsible;
  std::string m_sIssuerContact;
  std::string m_sCompanyAddress;

  std::unique_ptr<CSignatureData> m_pCertificate;  // signature only: the issuing certificate's copy

  time_t m_tValidFrom = 0;
  time_t m_tValidTo = 0;

  CWords m_pFileSig;  // document signature over the file hash
  int m_nFileSigWords = 0;
  CWords m_pFileInfoSig;  // document signature over the file-information hash
  int m_nFileInfoSigWords = 0;

  int m_bExtraInfo = 0;  // 1: carries the signer's time zone
  std::string m_sTimeZone;
  int32_t m_nGMTDifference = 0;    // minutes
  uint8_t m_bExtraInfoSigned = 0;  // 1: the file-information signature covers the time zone

  // Why this record, read as a signature entry of a signed file (SerializeEntry), is in no form a
  // writer makes; empty when it is sound. An entry with a fault is never valid. Not stored.
  std::string m_sEntryFault;
  // The log line that names this entry (number `index` from 0 in its list) and its fault.
  std::string EntryFaultLine(size_t index) const;

  // ---- setters that keep an array and its count together ----
  void SetPublicKey(const uint32_t* words, size_t n);
  void SetSigKey(const uint32_t* words, size_t n);
  void SetFileSig(const uint32_t* words, size_t n);
  void SetFileInfoSig(const uint32_t* words, size_t n);
  void SetPicture(const uint8_t* bytes, size_t n);
  // Private exponent and the five CRT components (each half words long); sets m_bPrivateKeysLoaded.
  void SetPrivateKey(const uint32_t* d, size_t privateWords, const uint32_t* p, const uint32_t* q,
                     const uint32_t* dp, const uint32_t* dq, const uint32_t* qinv, size_t halfWords);

  // ---- housekeeping ----
  // Texts to "---"/empty, every buffer and the embedded certificate released, then ClearKeys().
  // Keeps m_bIsCertificate, the two save flags, the certificate id and the dates.
  void Clear();
  // Public modulus and exponent, then ClearPrivateKey().
  void ClearKeys();
  // Wipes and releases D and the CRT components; the encrypted block stays.
  void ClearPrivateKey();
  void ClearPasswordHash();
  void DeleteEmbeddedCertificate();

  // Clears target, then copies everything but m_pPrivateKeyBuff, m_bFileValid and m_nApproval
  // (the password hash only when m_bSavePasswordHash is 1, the private key only when loaded).
  bool CopyTo(CSignatureData& target) const;
  std::unique_ptr<CSignatureData> Clone() const;
  // Same public key, same certificate id, and for a certificate the same certificate name and
  // responsible, for a signature the same name and e-mail.
  bool IsSame(const CSignatureData& other) const;

  // Both document signatures present: a signed container entry (none: a waiting signer).
  bool HasFileSignatures() const { return !m_pFileSig.empty() && !m_pFileInfoSig.empty(); }

  // ---- byte form (record_stream.cpp) ----
  // The information block in the layout that matches m_bIsCertificate; empty on failure.
  std::vector<uint8_t> GetInfoBuffer(ILogSink* log) const;
  // m_pOriginalHASH := SHA-512 of the information block (an empty block leaves no hash).
  void ComputeInfoHash();

  // Writes or reads the whole record stream.
  bool SerializeData(COutStream& out, ILogSink* log);
  bool SerializeData(CInStream& in, ILogSink* log);
  // Reads one signature entry or company certificate of a signed file as SerializeData does, and
  // sets m_sEntryFault when the record cannot be what a writer made of one person or company: no
  // information block, an information block whose length runs past the information it holds (into
  // the record's further tags or end), a document signature on a certificate, only one of the two
  // document signatures, a document signature whose word count is not the key's, or the
  // demonstration certificate's id beside a certification. Records are not framed, so a length
  // changed in one leaves the rest of the file misread; such a fault keeps the record from passing
  // as a different one, or from taking the records after it in.
  bool SerializeEntry(CInStream& in, ILogSink* log);

  // The two information layouts and the plain private-key layout.
  void SerializeInfo(COutStream& out) const;
  void SerializeInfo(CInStream& in);
  void SerializeCertificateInfo(COutStream& out) const;
  void SerializeCertificateInfo(CInStream& in);
  // Plain private-key layout; the reader throws CStreamError past the end of its input and sets
  // m_bPrivateKeysLoaded when it completes. Any key already loaded is cleared before reading.
  void SerializePrivateKey(COutStream& out) const;
  void SerializePrivateKey(CInStream& in);

 private:
  struct SReadFacts;
  bool ReadStream(CInStream& in, ILogSink* log, SReadFacts* facts);
  bool ReadRecord(CInStream& in, ILogSink* log, int depth, SReadFacts* facts);
  bool ReadInfoBlock(const std::vector<uint8_t>& block, ILogSink* log, SReadFacts* facts);
};
