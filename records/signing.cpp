/*
 * Signs hashes with RSA keys held in records and checks such signatures. SignHash builds a message
 * as long as the key (64 random bytes of cipher key material, an encrypted 96-byte block with
 * verdict, date and hash, then random filling) and applies the private key to it. VerifyHash
 * undoes this with the public key alone, since the cipher key travels in the message. Sign and
 * Verify turn a record into the key view these two take; Certify, SignFileInfo and SignFileHash
 * build on them. Private keys must be loaded into the record before it can sign.
 */
#include "records/signing.h"

#include <cstring>
#include <exception>

#include "crypto/montgomery.h"
#include "crypto/rijndael.h"
#include "crypto/secure_buffer.h"
#include "crypto/sha512.h"
#include "crypto/toolbox.h"
#include "progress/log_sink.h"
#include "records/record_stream.h"
#include "records/signature_data.h"

namespace signing {

namespace {

// Where the lines of an operation go when the caller gave no log.
class CNoLog : public ILogSink {
 public:
  void AppendLine(const std::string&) override {}
  void ReplaceLastLine(const std::string&) override {}
  // Always true, so an operation without a caller's log is never told to stop.
  bool KeepRunning() const override { return true; }
};

// Words <-> the little-endian byte string of a big number.
void WordsToBytes(const uint32_t* words, size_t n, uint8_t* bytes) {
  // Least significant byte first on any host: the word 0x11223344 becomes 44 33 22 11. The bytes
  // buffer must hold 4 * n bytes.
  for (size_t i = 0; i < n; ++i) {
    bytes[4 * i] = static_cast<uint8_t>(words[i]);
    bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
    bytes[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
  }
}

void BytesToWords(const uint8_t* bytes, size_t n, uint32_t* words) {
  for (size_t i = 0; i < n; ++i)
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
}

// a < b over n words.
bool Below(const uint32_t* a, const uint32_t* b, size_t n) {
  // Word n - 1 is the most significant, so the scan runs downwards and the first differing word
  // decides. Equal numbers give false, which makes SignHash refuse a message equal to the modulus
  // too.
  for (size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

}  // namespace

// Returns the signature as key.words words, least significant first, or an empty vector on
// failure. The random key material and filling make two signatures of the same hash differ, so
// signatures can't be compared to tell whether they cover the same thing.
std::vector<uint32_t> SignHash(const PrivateKeyView& key, const uint8_t* hash, uint8_t verdict, int year,
                               int month, int day, ILogSink* log) {
  if (hash == nullptr || key.n == nullptr || key.words == 0 || key.p == nullptr || key.q == nullptr ||
      key.dp == nullptr || key.dq == nullptr || key.qinv == nullptr || key.halfWords == 0 || key.e == 0)
    return {};
  const size_t n = key.words;

  CCryptoToolbox toolbox;
  CRijndael cipher;
  CSecureBytes keyMaterial(64);
  for (size_t i = 0; i < 16; ++i) {
    uint32_t w = toolbox.RandomWord();
    std::memcpy(keyMaterial.data() + 4 * i, &w, 4);
  }

  // 6 bytes of fields plus a 64-byte hash make 70; 70 % 32 is 6, so 26 bytes of padding bring the
  // block to 96, a multiple of the cipher's 32-byte block.
  const size_t aesSize = 70 + (32 - 70 % 32);
  if (aesSize != kInnerBlockSize) {
    Log(log, "Error Size of AES buffer is not 96.");
    return {};
  }
  // 96 + 64 = 160 bytes must leave room, so the key needs at least 41 words. The strict comparison
  // also keeps the top word out of the 160 bytes overwritten below, and the bound set on that word
  // survives.
  if (!(aesSize + 64 < 4 * n)) {
    Log(log, "Error The size of the Thrusted public key is to small.");
    return {};
  }

  // Filled with random words first, so that bytes 70 to 95 stay random after the fields and the
  // hash are laid over the start.
  CSecureBytes inner(kInnerBlockSize);
  for (size_t i = 0; i < kInnerBlockSize / 4; ++i) {
    uint32_t w = toolbox.RandomWord();
    std::memcpy(inner.data() + 4 * i, &w, 4);
  }
  inner[0] = 0;
  inner[1] = verdict;
  // The year takes two bytes, low byte first: 2024 is 0x07E8 and is stored as E8 07. VerifyHash
  // reads these same offsets, so the two must change together.
  inner[2] = static_cast<uint8_t>(year);
  inner[3] = static_cast<uint8_t>(year >> 8);
  inner[4] = static_cast<uint8_t>(month);
  inner[5] = static_cast<uint8_t>(day);
  std::memcpy(inner.data() + 6, hash, kHashSize);

  CSecureWords message(n);
  for (size_t i = 0; i + 1 < n; ++i) message[i] = toolbox.RandomWord();
  // RSA needs a message below the modulus. A top word taken modulo the key's top word is strictly
  // smaller than it, which settles the comparison whatever the lower words hold. With a zero top
  // word this doesn't work, and the Below check further down decides.
  uint32_t top = key.n[n - 1];
  message[n - 1] = top == 0 ? 0 : toolbox.RandomWord() % top;

  // The message's byte string: key material, then the encrypted block, then the random rest.
  std::vector<uint8_t> bytes(4 * n);
  WordsToBytes(message.data(), n, bytes.data());
  std::memcpy(bytes.data(), keyMaterial.data(), 64);
  try {
    // The first 32 bytes of key material are the cipher key and the next 32 the CBC starting
    // chain, with a 32-byte key and a 32-byte block. VerifyHash must split them the same way.
    cipher.MakeKey(keyMaterial.data(), keyMaterial.data() + 32, 32, 32);
    cipher.ResetChain();
    cipher.Encrypt(inner.data(), bytes.data() + 64, kInnerBlockSize, CRijndael::CBC);
  } catch (const std::exception&) {
    SecureWipe(bytes.data(), bytes.size());
    Log(log, "Error during AES encryption Sign(..).\r\n");
    return {};
  }
  BytesToWords(bytes.data(), n, message.data());
  // This plain vector holds the key material in the clear and doesn't wipe itself when freed.
  SecureWipe(bytes.data(), bytes.size());

  if (!Below(message.data(), key.n, n)) {
    Log(log, "Error Message bigger than punlic key in Sign(..).\r\n");
    return {};
  }

  // The CRT components as n/2-word numbers (a significant word count may be shorter).
  const size_t half = n / 2;
  if (key.halfWords > half) {
    Log(log, "RSADecryptCRT Failed.. ");
    return {};
  }
  CSecureWords p(half), q(half), dp(half), dq(half), qinv(half);
  std::memcpy(p.data(), key.p, key.halfWords * 4);
  std::memcpy(q.data(), key.q, key.halfWords * 4);
  std::memcpy(dp.data(), key.dp, key.halfWords * 4);
  std::memcpy(dq.data(), key.dq, key.halfWords * 4);
  std::memcpy(qinv.data(), key.qinv, key.halfWords * 4);

  std::vector<uint32_t> signature(n, 0);
  CNoLog noLog;
  // Blinded, and checked with the public key before anything is handed out: a fault in one CRT half
  // would otherwise put a prime factor into every copy of the signature.
  if (toolbox.RSAPrivate(signature.data(), message.data(), key.n, key.e, p.data(), q.data(), dp.data(),
                         dq.data(), qinv.data(), n, log != nullptr ? *log : noLog) != 0) {
    Log(log, "RSADecryptCRT Failed.. ");
    return {};
  }
  return signature;
}

// Counts years from 1900 and months from 0, as std::tm does: 5 March 2024 becomes 124, 2, 5. The
// -1 lets mktime find out whether daylight saving applies on that day. Out-of-range values are
// normalized rather than refused, so month 13 lands in January of the next year.
time_t LocalMidnight(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Recovers the message with the public key, decrypts the inner block with the key material at its
// front and compares the hash inside with the expected one. content is written only when the
// hashes match, so a caller must not read it after false.
bool VerifyHash(const PublicKeyView& key, const uint32_t* signature, size_t signatureWords,
                const uint8_t* hash, ILogSink* log, SignedContent* content, bool withDate) {
  if (signature == nullptr || signatureWords == 0 || hash == nullptr || key.n == nullptr || key.words == 0) {
    Log(log, "Bad Inparameters. \r\n");
    return false;
  }
  const size_t n = key.words;
  if (signatureWords != n) {
    Log(log, "Error public key not equal signature size.\r\n");
    return false;
  }
  // A key too short to hold the key material and the inner block cannot carry a signature.
  if (4 * n <= kMinKeyBytes) {
    Log(log, "Bad Inparameters. \r\n");
    return false;
  }
  std::vector<uint32_t> message(n, 0);
  // The prepared form is used only when its word count fits the key. Nothing here compares the
  // modulus itself, so prepared must have been made from key.n.
  const int rc = key.prepared != nullptr && key.prepared->Words() == n
                     ? CRSA::RSAEncrypt(message.data(), signature, *key.prepared, key.e)
                     : CCryptoToolbox::RSAEncrypt(message.data(), signature, key.n, n, key.e);
  if (rc != 0) {
    Log(log, "RSAEncrypt Failed.. ");
    return false;
  }
  std::vector<uint8_t> bytes(4 * n);
  WordsToBytes(message.data(), n, bytes.data());

  uint8_t inner[kInnerBlockSize];
  try {
    CRijndael cipher;
    cipher.MakeKey(bytes.data(), bytes.data() + 32, 32, 32);
    cipher.ResetChain();
    cipher.Decrypt(bytes.data() + 64, inner, kInnerBlockSize, CRijndael::CBC);
  } catch (const std::exception&) {
    Log(log, "Error could not AES decrypt in Verify(..).\r\n");
    return false;
  }
  if (std::memcmp(inner + 6, hash, kHashSize) != 0) {
    Log(log, "Error Hash is not equal.\r\n");
    return false;
  }
  // A nonzero reserved byte is logged and handed over in content, but doesn't fail the check.
  if (inner[0] != 0) Log(log, "Reserved Byte bad.\r\n");
  if (content != nullptr) {
    content->reserved = inner[0];
    content->verdict = inner[1];
    content->year = inner[2] | inner[3] << 8;
    content->month = inner[4];
    content->day = inner[5];
    if (withDate) content->date = LocalMidnight(content->year, content->month, content->day);
  }
  return true;
}

namespace {

// The view points into the record, which must outlive it and keep its key vectors unchanged.
// Without loaded private keys only the public part is filled in.
PrivateKeyView PrivateKeyOf(const CSignatureData& r) {
  PrivateKeyView k;
  if (r.m_nKeyWords <= 0 || r.m_pPublicKey.size() < static_cast<size_t>(r.m_nKeyWords)) return k;
  k.n = r.m_pPublicKey.data();
  k.words = static_cast<size_t>(r.m_nKeyWords);
  k.e = r.m_nPublicExponent;
  if (!r.m_bPrivateKeysLoaded || r.m_nHalfWords <= 0) return k;
  const size_t h = static_cast<size_t>(r.m_nHalfWords);
  // A component shorter than the declared half length becomes null, which SignHash refuses, so its
  // copies never read past the end of a vector.
  auto part = [h](const CSecureWords& w) { return w.size() >= h ? w.data() : nullptr; };
  k.p = part(r.m_pP);
  k.q = part(r.m_pQ);
  k.dp = part(r.m_pDP);
  k.dq = part(r.m_pDQ);
  k.qinv = part(r.m_pQinv);
  k.halfWords = h;
  return k;
}

}  // namespace

PublicKeyView PublicKeyOf(const CSignatureData& r) {
  PublicKeyView k;
  if (r.m_nKeyWords <= 0 || r.m_pPublicKey.size() < static_cast<size_t>(r.m_nKeyWords)) return k;
  k.n = r.m_pPublicKey.data();
  k.words = static_cast<size_t>(r.m_nKeyWords);
  k.e = r.m_nPublicExponent;
  return k;
}

std::vector<uint32_t> Sign(const CSignatureData& signer, const uint8_t* hash, uint8_t verdict, int year,
                           int month, int day, ILogSink* log) {
  if (!signer.m_bPrivateKeysLoaded) return {};
  return SignHash(PrivateKeyOf(signer), hash, verdict, year, month, day, log);
}

// verdict and date may be null, and both are left untouched when the check fails.
bool Verify(const CSignatureData& record, const uint32_t* signature, size_t signatureWords,
            const uint8_t* hash, ILogSink* log, uint8_t* verdict, time_t* date) {
  SignedContent content;
  if (!VerifyHash(PublicKeyOf(record), signature, signatureWords, hash, log, &content)) return false;
  if (verdict != nullptr) *verdict = content.verdict;
  if (date != nullptr) *date = content.date;
  return true;
}

// Signs the record's info hash with the certificate's private key. Once past the first check, a
// failure doesn't restore the record: its earlier signature has already been dropped.
bool Certify(CSignatureData& record, const CSignatureData& certificate, time_t validTo, ILogSink* log) {
  if (!certificate.m_bPrivateKeysLoaded) {
    Log(log, "Private keys not loaded");
    return false;
  }
  // A record that is not itself a certificate takes over its issuer's name and id, before the info
  // hash is computed.
  if (!record.m_bIsCertificate) {
    record.m_sCertificateName = certificate.m_sCertificateName;
    record.m_nCertificateID = certificate.m_nCertificateID;
  }
  record.SetSigKey(nullptr, 0);
  record.ComputeInfoHash();
  if (record.m_pOriginalHASH.size() != kHashSize) {
    Log(log, "Error orignal hash not available");
    return false;
  }
  record.m_tValidFrom = std::time(nullptr);
  record.m_tValidTo = validTo;
  record.m_bySignKey = 0;
  // The signed date is the local calendar day on which validity ends, not the day of signing. The
  // time of day is dropped: an end at 18:00 on 15 June 2030 is signed as 2030, 6, 15.
  const records::SLocalDate valid = records::LocalDate(validTo);
  std::vector<uint32_t> sig =
      Sign(certificate, record.m_pOriginalHASH.data(), 1, valid.year, valid.month, valid.day, log);
  if (sig.empty()) {
    Log(log, "Could not certify the signature using Certificate.");
    return false;
  }
  record.SetSigKey(sig.data(), sig.size());
  if (record.m_bIsCertificate) return true;

  std::unique_ptr<CSignatureData> copy = certificate.Clone();
  if (!copy) {
    Log(log, "Error could not make pCertCpy");
    return false;
  }
  copy->ClearPrivateKey();
  copy->m_bIsCertificate = 1;
  copy->m_bSavePasswordHash = 0;
  // The copy travels inside the signature: it never carries the issuer's password material.
  copy->ClearPasswordHash();
  record.m_pCertificate = std::move(copy);
  return true;
}

// Hashes the GMT difference, the time zone text and the given hash, in that order. Verify doesn't
// do this itself, so whoever checks such a signature must pass it the extended hash.
std::optional<std::array<uint8_t, kHashSize>> AddExtraInfoToHash(const CSignatureData& record,
                                                                 const uint8_t* hash) {
  if (hash == nullptr) return std::nullopt;
  CSha512Context ctx;
  Sha512Init(ctx);
  // The cast gives negative differences a fixed two's complement form: -60 becomes 0xFFFFFFC4 and
  // is hashed as C4 FF FF FF on any host.
  uint32_t diff = static_cast<uint32_t>(record.m_nGMTDifference);
  uint8_t le[4] = {static_cast<uint8_t>(diff), static_cast<uint8_t>(diff >> 8),
                   static_cast<uint8_t>(diff >> 16), static_cast<uint8_t>(diff >> 24)};
  Sha512Update(ctx, le, 4);
  Sha512Update(ctx, record.m_sTimeZone.data(), record.m_sTimeZone.size());
  Sha512Update(ctx, hash, kHashSize);
  std::array<uint8_t, kHashSize> out;
  Sha512Final(ctx, out.data());
  return out;
}

namespace {

// Shared by SignFileInfo and SignFileHash: sign `hash` with the record's own key into `field`,
// then verify the new signature at once.
bool SignDocumentHash(CSignatureData& record, const uint8_t* hash, uint8_t verdict, ILogSink* log,
                      bool infoSignature, const char* verifyFailure) {
  // The old signature goes first, so that a failed signing doesn't leave one that belongs to an
  // earlier hash.
  if (infoSignature)
    record.SetFileInfoSig(nullptr, 0);
  else
    record.SetFileSig(nullptr, 0);
  // The date that gets signed comes from m_tSignatureDate, so the caller must set it beforehand.
  const records::SLocalDate day = records::LocalDate(record.m_tSignatureDate);
  std::vector<uint32_t> sig = Sign(record, hash, verdict, day.year, day.month, day.day, log);
  if (sig.empty()) return false;
  if (infoSignature)
    record.SetFileInfoSig(sig.data(), sig.size());
  else
    record.SetFileSig(sig.data(), sig.size());
  if (!Verify(record, sig.data(), sig.size(), hash, log)) {
    Log(log, verifyFailure);
    return false;
  }
  return true;
}

}  // namespace

bool SignFileInfo(CSignatureData& record, const uint8_t* infoHash, uint8_t verdict, ILogSink* log) {
  if (!record.m_bPrivateKeysLoaded) {
    Log(log, "Error the private keys are not loaded");
    return false;
  }
  const uint8_t* hash = infoHash;
  // Declared outside the branch because hash points into it until SignDocumentHash returns.
  std::optional<std::array<uint8_t, kHashSize>> extended;
  if (record.m_bExtraInfo == 1) {
    extended = AddExtraInfoToHash(record, infoHash);
    if (!extended) {
      Log(log, "Error AddExtraInfoToHash(..) failed. ");
      return false;
    }
    hash = extended->data();
  }
  return SignDocumentHash(record, hash, verdict, log, true, "Verification Failed in SignFileInfo(..)");
}

// Signs the file hash as it is, even when m_bExtraInfo is 1; only SignFileInfo mixes in the time
// zone.
bool SignFileHash(CSignatureData& record, const uint8_t* fileHash, uint8_t verdict, ILogSink* log) {
  if (!record.m_bPrivateKeysLoaded) {
    Log(log, "Error the private keys are not loaded");
    return false;
  }
  return SignDocumentHash(record, fileHash, verdict, log, false, "Verification Failed.");
}

}  // namespace signing
