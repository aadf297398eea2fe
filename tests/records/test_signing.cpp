/*
 * Signs hashes with generated RSA key pairs and checks the outcome from several sides: the raw
 * message bytes, the verdict and date read back, the exact log text, and the state left in the
 * record. Low-level tests pair signing::Sign with signing::Verify, while the document test signs a
 * record's description and file hashes and passes them to validation::ValidateFile. The key pairs
 * are shared between tests through one cache, so a test that alters a key has to put it back or
 * work on a copy.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "records/validation.h"
#include "tests/support/trust_fixtures.h"

namespace {

using trust_test::GiveKeyPair;

// Gives a repeatable 64-byte pattern in which arithmetic wraps at 256: with seed 1, byte 0 is 31,
// byte 1 is 38 and byte 33 is 262 - 256 = 6. Since 31 is odd, different seeds give different
// hashes.
std::vector<uint8_t> SomeHash(uint8_t seed) {
  std::vector<uint8_t> h(64);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return h;
}

// The key pairs are the slow part: make each size once.
CSignatureData& KeyOf(int words) {
  static std::map<int, std::unique_ptr<CSignatureData>> keys;
  // A size asked for the first time gets a null entry here, which is what triggers generation
  // below. Callers receive a reference to the one cached object, so their changes outlive the
  // test.
  auto& k = keys[words];
  if (!k) {
    k = std::make_unique<CSignatureData>();
    GiveKeyPair(*k, words);
  }
  return *k;
}

// sig^e mod n with OpenSSL, as the little-endian byte string of the message.
std::vector<uint8_t> RecoverMessage(const CSignatureData& key, const std::vector<uint32_t>& sig) {
  // Words are stored least significant first, so copying them in order on a little-endian machine
  // gives the byte order BN_lebin2bn expects; 64 words become 256 bytes.
  auto toBn = [](const uint32_t* w, size_t n) {
    std::vector<uint8_t> le(n * 4);
    for (size_t i = 0; i < n; ++i) std::memcpy(&le[4 * i], &w[i], 4);
    return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
  };
  BIGNUM* s = toBn(sig.data(), sig.size());
  BIGNUM* n = toBn(key.m_pPublicKey.data(), key.m_pPublicKey.size());
  BIGNUM* e = BN_new();
  BN_set_word(e, key.m_nPublicExponent);
  BIGNUM* m = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(m, s, e, n, ctx);
  std::vector<uint8_t> out(sig.size() * 4);
  // Padding to the full signature width keeps the byte offsets fixed even when the highest bytes
  // of the number are zero.
  BN_bn2lebinpad(m, out.data(), static_cast<int>(out.size()));
  for (BIGNUM* b : {s, n, e, m}) BN_free(b);
  BN_CTX_free(ctx);
  return out;
}

TEST(SigningScheme, MessageLayoutCheckedWithAnIndependentPublicOperation) {
  CSignatureData& key = KeyOf(64);
  auto hash = SomeHash(1);
  auto sig = signing::Sign(key, hash.data(), 1, 2024, 12, 31, nullptr);
  ASSERT_EQ(sig.size(), 64u);
  auto message = RecoverMessage(key, sig);
  // Bytes 0-63 are the cipher key and chaining value of the inner block at 64-159.
  CRijndael cipher;
  // The block size is 32 bytes, which AES does not offer, so the inner 96 bytes are three blocks
  // chained from the value at bytes 32-63.
  cipher.MakeKey(message.data(), message.data() + 32, 32, 32);
  cipher.ResetChain();
  uint8_t inner[96];
  cipher.Decrypt(message.data() + 64, inner, 96, CRijndael::CBC);
  EXPECT_EQ(inner[0], 0);
  EXPECT_EQ(inner[1], 1);
  // The year is stored low byte first: 2024 is 0x07E8, so 0xE8 comes before 0x07. Month, day and
  // the 64 hash bytes follow, ending at byte 69 of the 96.
  EXPECT_EQ(inner[2], 0xE8);
  EXPECT_EQ(inner[3], 0x07);
  EXPECT_EQ(inner[4], 12);
  EXPECT_EQ(inner[5], 31);
  EXPECT_EQ(0, std::memcmp(inner + 6, hash.data(), 64));
}

TEST(SigningScheme, RoundTripCarriesVerdictAndDate) {
  struct Case {
    int words;
    uint8_t verdict;
    // Both verdicts run at both sizes, with a leap day and a year before 2000. 42 words are 168
    // bytes, just 8 more than the 64 + 96 the layout needs.
    int y, m, d;
  } cases[] = {{42, 0, 2024, 2, 29}, {42, 1, 1999, 1, 1}, {64, 0, 2030, 6, 15}, {64, 1, 2024, 12, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    CSignatureData& key = KeyOf(c.words);
    auto hash = SomeHash(static_cast<uint8_t>(c.words + c.verdict));
    CMemoryLog log;
    auto a = signing::Sign(key, hash.data(), c.verdict, c.y, c.m, c.d, &log);
    auto b = signing::Sign(key, hash.data(), c.verdict, c.y, c.m, c.d, &log);
    ASSERT_EQ(a.size(), static_cast<size_t>(c.words));
    EXPECT_NE(a, b) << "random key material and filler make every signature different";
    for (const auto& sig : {a, b}) {
      // The start value is neither verdict, so a Verify that left it untouched would fail the
      // comparison.
      uint8_t verdict = 0xAA;
      time_t date = 0;
      ASSERT_TRUE(signing::Verify(key, sig.data(), sig.size(), hash.data(), &log, &verdict, &date));
      EXPECT_EQ(verdict, c.verdict);
      std::tm t{};
      // The date comes back as local midnight, so it must be split with local time; UTC could show
      // the neighbouring day.
      localtime_r(&date, &t);
      EXPECT_EQ(t.tm_year + 1900, c.y);
      EXPECT_EQ(t.tm_mon + 1, c.m);
      EXPECT_EQ(t.tm_mday, c.d);
      EXPECT_EQ(t.tm_hour, 0);
    }
    EXPECT_EQ(log.Text(), "");
  }
}

TEST(SigningScheme, FailuresAndTheirLogLines) {
  CSignatureData& key = KeyOf(64);
  auto hash = SomeHash(2);
  auto sig = signing::Sign(key, hash.data(), 1, 2025, 3, 4, nullptr);
  ASSERT_FALSE(sig.empty());

  auto other = hash;
  // One bit in the last byte differs, so a comparison that stopped short of all 64 bytes would be
  // noticed.
  other[63] ^= 1;
  CMemoryLog log;
  EXPECT_FALSE(signing::Verify(key, sig.data(), sig.size(), other.data(), &log));
  EXPECT_EQ(log.Text(), "Error Hash is not equal.\r\n");

  log.Clear();
  auto changed = sig;
  // A single flipped signature bit scrambles the whole recovered message, so damage is reported
  // with the same line as a wrong hash.
  changed[10] ^= 0x100;
  EXPECT_FALSE(signing::Verify(key, changed.data(), changed.size(), hash.data(), &log));
  EXPECT_EQ(log.Text(), "Error Hash is not equal.\r\n");

  log.Clear();
  EXPECT_FALSE(signing::Verify(key, sig.data(), sig.size() - 1, hash.data(), &log));
  EXPECT_EQ(log.Text(), "Error public key not equal signature size.\r\n");

  log.Clear();
  EXPECT_FALSE(signing::Verify(key, sig.data(), sig.size(), nullptr, &log));
  EXPECT_EQ(log.Text(), "Bad Inparameters. \r\n");

  // 40 words (160 bytes) cannot hold key material and inner block; 42 can (see the round trip).
  log.Clear();
  // Key material and inner block fill 160 bytes exactly, with nothing to spare, and that already
  // counts as too small.
  EXPECT_TRUE(signing::Sign(KeyOf(40), hash.data(), 1, 2025, 3, 4, &log).empty());
  EXPECT_EQ(log.Text(), "Error The size of the Thrusted public key is to small.");

  // Without a loaded private key nothing is signed and nothing is logged.
  CSignatureData publicOnly;
  publicOnly.SetPublicKey(key.m_pPublicKey.data(), key.m_pPublicKey.size());
  publicOnly.m_nPublicExponent = 65537;
  log.Clear();
  EXPECT_TRUE(signing::Sign(publicOnly, hash.data(), 1, 2025, 3, 4, &log).empty());
  EXPECT_EQ(log.Text(), "");
}

TEST(SigningScheme, FaultyCrtExponentWritesNoSignature) {
  // A corrupted half of the private key (a fault in memory or in the arithmetic) must not produce a
  // signature: the result of one wrong CRT half would hand out a prime factor of the key.
  CSignatureData& key = KeyOf(64);
  auto hash = SomeHash(3);
  // XOR with the same mask undoes itself, so the second flip repairs the shared key. The checks
  // between are EXPECT, not ASSERT, because an early return would leave the key broken for later
  // tests.
  for (CSecureWords* part : {&key.m_pDP, &key.m_pDQ}) {
    (*part)[5] ^= 0x40;
    // Emptied first, so that finding it empty afterwards shows this call stored nothing.
    key.m_pFileSig.clear();
    CMemoryLog log;
    EXPECT_FALSE(signing::SignFileHash(key, hash.data(), 1, &log));
    EXPECT_TRUE(key.m_pFileSig.empty());
    EXPECT_NE(log.Text().find("does not match the public key"), std::string::npos) << log.Text();
    (*part)[5] ^= 0x40;
  }
  // Succeeds only if both halves were restored properly.
  EXPECT_TRUE(signing::SignFileHash(key, hash.data(), 1, nullptr));
  EXPECT_FALSE(key.m_pFileSig.empty());
}

TEST(SigningScheme, ExtraInfoHashIsSha512OfDifferenceZoneAndHash) {
  auto hash = SomeHash(3);
  for (auto [minutes, zone] : {std::pair<int32_t, std::string>{-90, "NST"}, {120, "CEST"}, {0, ""}}) {
    CSignatureData r;
    r.m_nGMTDifference = minutes;
    r.m_sTimeZone = zone;
    std::vector<uint8_t> input(4);
    // The signed difference is hashed as its two's complement bit pattern: -90 becomes 0xFFFFFFA6,
    // bytes A6 FF FF FF. With "NST" and the hash the input is 4 + 3 + 64 = 71 bytes, without
    // separator or terminator.
    uint32_t u = static_cast<uint32_t>(minutes);
    std::memcpy(input.data(), &u, 4);  // little-endian machine
    input.insert(input.end(), zone.begin(), zone.end());
    input.insert(input.end(), hash.begin(), hash.end());
    uint8_t expected[64];
    SHA512(input.data(), input.size(), expected);
    auto got = signing::AddExtraInfoToHash(r, hash.data());
    ASSERT_TRUE(got);
    EXPECT_EQ(0, std::memcmp(got->data(), expected, 64)) << zone;
  }
  EXPECT_FALSE(signing::AddExtraInfoToHash(CSignatureData(), nullptr));
}

TEST(SigningScheme, DocumentSignaturesCoverTimeZoneAndVerdict) {
  CSignatureData signer;
  // Works on a copy, since the fields set below would otherwise stay in the cached key.
  KeyOf(64).CopyTo(signer);
  signer.m_bExtraInfo = 1;
  signer.m_sTimeZone = "CET";
  signer.m_nGMTDifference = 60;
  signer.m_tSignatureDate = std::time(nullptr);
  auto info = SomeHash(4), file = SomeHash(5);
  CMemoryLog log;
  ASSERT_TRUE(signing::SignFileInfo(signer, info.data(), 0, &log)) << log.Text();
  ASSERT_TRUE(signing::SignFileHash(signer, file.data(), 0, &log)) << log.Text();
  EXPECT_EQ(signer.m_nFileSigWords, 64);
  EXPECT_EQ(signer.m_nFileInfoSigWords, 64);

  // Cleared so that the date checked below can only come from the signatures themselves.
  signer.m_tSignatureDate = 0;
  EXPECT_TRUE(validation::ValidateFile(signer, file.data(), info.data(), &log)) << log.Text();
  // Verdict and validity are separate: a document signed as not approved still validates.
  EXPECT_EQ(signer.m_nApproval, 0);
  EXPECT_EQ(signer.m_bFileValid, 1);
  std::tm t{};
  time_t now = std::time(nullptr);
  localtime_r(&now, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Lets mktime work out whether daylight saving applies at midnight, which may differ from the
  // current hour on a changeover day.
  t.tm_isdst = -1;
  EXPECT_EQ(signer.m_tSignatureDate, std::mktime(&t));

  // The time zone is part of what the information signature covers.
  signer.m_sTimeZone = "UTC";
  log.Clear();
  EXPECT_FALSE(validation::ValidateFile(signer, file.data(), info.data(), &log));
  EXPECT_EQ(log.Text(), "Error Hash is not equal.\r\nFile information is not valid.\r\n");
  EXPECT_EQ(signer.m_bFileValid, 0);

  CSignatureData locked;
  KeyOf(64).CopyTo(locked);
  locked.ClearPrivateKey();
  log.Clear();
  EXPECT_FALSE(signing::SignFileInfo(locked, info.data(), 1, &log));
  EXPECT_FALSE(signing::SignFileHash(locked, file.data(), 1, &log));
  // Unlike signing::Sign, which stays silent without a private key, both document calls log the
  // reason. The text has no line break, so the two messages run together.
  EXPECT_EQ(log.Text(), "Error the private keys are not loadedError the private keys are not loaded");
}

}  // namespace
