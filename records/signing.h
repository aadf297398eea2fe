// The record signing scheme. A signature is the RSA private-key operation on a message that
// carries, inside a Rijndael-encrypted block, the 64-byte SHA-512 being signed, a verdict byte and
// a date; verification applies the public key and hands the verdict and the date back.
//
// Message (n words, little-endian byte string):
//   bytes 0-31   random cipher key
//   bytes 32-63  random initial chaining value
//   bytes 64-159 the 96-byte inner block, Rijndael (32-byte key and block) CBC under the above:
//                  0 reserved 0 | 1 verdict | 2-3 year | 4 month | 5 day | 6-69 hash | 70-95 random
//   the rest     random; the top word is reduced modulo the top word of N so the message is below N
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

class CMontgomeryModulus;
class CSignatureData;
class ILogSink;

namespace signing {

constexpr size_t kHashSize = 64;
constexpr size_t kInnerBlockSize = 96;
// The modulus must hold the key material and the inner block: more than 160 bytes (40 words).
constexpr size_t kMinKeyBytes = 64 + kInnerBlockSize;

// An RSA private key in CRT form as the scheme needs it; the arrays are not owned.
struct PrivateKeyView {
  const uint32_t* n = nullptr;  // modulus, `words` words
  size_t words = 0;
  uint32_t e = 0;               // public exponent: every result is checked with it before it leaves
  const uint32_t* p = nullptr;  // the five CRT components, `halfWords` words each
  const uint32_t* q = nullptr;
  const uint32_t* dp = nullptr;
  const uint32_t* dq = nullptr;
  const uint32_t* qinv = nullptr;
  size_t halfWords = 0;
};

struct PublicKeyView {
  const uint32_t* n = nullptr;
  size_t words = 0;
  uint32_t e = 0;
  // The same modulus prepared once for many checks (optional; used when it has `words` words).
  const CMontgomeryModulus* prepared = nullptr;
};

// What a verified signature carries besides the hash.
struct SignedContent {
  uint8_t verdict = 0;
  uint8_t reserved = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  time_t date = 0;  // local midnight of that day
};

// The word-level scheme; the record operations below are built on them.
// An empty result means failure (logged when a log is given).
std::vector<uint32_t> SignHash(const PrivateKeyView& key, const uint8_t* hash, uint8_t verdict, int year,
                               int month, int day, ILogSink* log);
// `content->date` is filled only when withDate is true (it costs a time-zone look-up).
bool VerifyHash(const PublicKeyView& key, const uint32_t* signature, size_t signatureWords,
                const uint8_t* hash, ILogSink* log, SignedContent* content, bool withDate = true);
// Local midnight of a calendar day, as the date of a signature counts.
time_t LocalMidnight(int year, int month, int day);

// Signs `hash` with the signer's private key (loaded CRT components). Empty on failure.
std::vector<uint32_t> Sign(const CSignatureData& signer, const uint8_t* hash, uint8_t verdict, int year,
                           int month, int day, ILogSink* log);
// The record's public key (empty when it has none).
PublicKeyView PublicKeyOf(const CSignatureData& record);
// Checks `signature` with the record's own public key.
bool Verify(const CSignatureData& record, const uint32_t* signature, size_t signatureWords,
            const uint8_t* hash, ILogSink* log, uint8_t* verdict = nullptr, time_t* date = nullptr);

// The certificate's private key certifies the record's information hash with verdict 1 and the
// valid-to date; a signature record also takes over the issuer's name and id and a public copy
// of the certificate.
bool Certify(CSignatureData& record, const CSignatureData& certificate, time_t validTo, ILogSink* log);
// Sign the document's file-information hash (extended by the time zone when the record carries
// it) and the file hash with the record's own private key; each is verified at once.
bool SignFileInfo(CSignatureData& record, const uint8_t* infoHash, uint8_t verdict, ILogSink* log);
bool SignFileHash(CSignatureData& record, const uint8_t* fileHash, uint8_t verdict, ILogSink* log);
// SHA-512 over the GMT difference (4 bytes little-endian), the time-zone name and the hash.
std::optional<std::array<uint8_t, kHashSize>> AddExtraInfoToHash(const CSignatureData& record,
                                                                 const uint8_t* hash);

}  // namespace signing
