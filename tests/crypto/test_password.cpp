// Password protection: CRC-16, strength rating, the stretched hash (against OpenSSL's SHA-512 in
// the same loop) and the envelope (checked against libmcrypt's rijndael-256).
#include <gtest/gtest.h>
#include <mcrypt.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/crc16.h"
#include "crypto/password.h"
#include "installation/installation.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes KeyMaterial(uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes k(64);
  for (auto& b : k) b = static_cast<uint8_t>(gen());
  return k;
}

// The stretched hash as written out step by step: a work buffer of L + 128 bytes, first
// password || salt, then h || password || salt and 65,000 rounds over its first L + 64 bytes.
Bytes ReferenceStretch(const std::string& password) {
  const size_t L = password.size();
  Bytes buffer(L + 128, 0);
  std::memcpy(buffer.data(), password.data(), L);
  std::memcpy(buffer.data() + L, installation::PasswordSalt(), 64);
  uint8_t h[64];
  SHA512(buffer.data(), L + 64, h);
  std::memcpy(buffer.data(), h, 64);
  std::memcpy(buffer.data() + 64, password.data(), L);
  std::memcpy(buffer.data() + 64 + L, installation::PasswordSalt(), 64);
  for (int i = 0; i < 65000; ++i) {
    SHA512(buffer.data(), L + 64, h);
    std::memcpy(buffer.data(), h, 64);
  }
  return Bytes(buffer.begin(), buffer.begin() + 64);
}

Bytes McryptDecrypt(const Bytes& key, Bytes data) {
  MCRYPT td =
      mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr, const_cast<char*>("cbc"), nullptr);
  EXPECT_TRUE(td != MCRYPT_FAILED);
  Bytes iv(key.begin() + 32, key.end());
  EXPECT_EQ(mcrypt_generic_init(td, const_cast<uint8_t*>(key.data()), 32, iv.data()), 0);
  mdecrypt_generic(td, data.data(), static_cast<int>(data.size()));
  mcrypt_generic_deinit(td);
  mcrypt_module_close(td);
  return data;
}

}  // namespace

TEST(Crc16, CheckValues) {
  EXPECT_EQ(Crc16("123456789", 9), 0xB4C8);
  EXPECT_EQ(Crc16("", 0), 0x0000);
  const uint8_t zeros[30] = {};
  EXPECT_NE(Crc16(zeros, 30), Crc16(zeros, 29));
}

TEST(PasswordHash, EqualsTheStretchingLoopOverOpenSsl) {
  // Lengths around the one-block limit of h || password (111 bytes) and beyond two blocks.
  for (const std::string& password :
       {std::string("x"), std::string("correct horse"), std::string(47, 'p'), std::string(48, 'q'),
        std::string("p\xe4ssw\xf6rd\x80\xff"), std::string(200, 'z')}) {
    uint8_t ours[64];
    ASSERT_TRUE(StretchPasswordHash(password.data(), password.size(), ours));
    EXPECT_EQ(Bytes(ours, ours + 64), ReferenceStretch(password)) << "length " << password.size();
  }
}

TEST(PasswordHash, EmptyPasswordGivesNoHashAndSamePasswordSameHash) {
  uint8_t hash[64];
  std::memset(hash, 0xAB, sizeof hash);
  EXPECT_FALSE(StretchPasswordHash("", 0, hash));
  EXPECT_EQ(Bytes(hash, hash + 64), Bytes(64, 0xAB));
  uint8_t a[64], b[64], c[64];
  ASSERT_TRUE(StretchPasswordHash("secret", 6, a));
  ASSERT_TRUE(StretchPasswordHash("secret", 6, b));
  ASSERT_TRUE(StretchPasswordHash("Secret", 6, c));
  EXPECT_EQ(Bytes(a, a + 64), Bytes(b, b + 64));
  EXPECT_NE(Bytes(a, a + 64), Bytes(c, c + 64));
}

TEST(PasswordEnvelope, LayoutRoundTripAndPadding) {
  const Bytes key = KeyMaterial(1);
  std::mt19937 gen(2);
  struct Case {
    size_t n, envelope;
  };
  for (const Case& c :
       {Case{0, 32}, Case{1, 32}, Case{30, 32}, Case{31, 64}, Case{62, 64}, Case{63, 96}, Case{1200, 1216}}) {
    Bytes payload(c.n);
    for (auto& b : payload) b = static_cast<uint8_t>(gen() | 1);  // no zero bytes: padding stays visible
    std::vector<uint8_t> envelope;
    const uint8_t empty = 0;  // an empty payload is still a payload; a null one is missing
    ASSERT_TRUE(EncryptWithPasswordHash(c.n ? payload.data() : &empty, c.n, key.data(), envelope)) << c.n;
    ASSERT_EQ(envelope.size(), c.envelope) << c.n;
    EXPECT_EQ(EnvelopeSize(c.n), c.envelope);

    // Decrypted by an independent Rijndael: check value (low byte first), payload, zero padding.
    Bytes plain = McryptDecrypt(key, Bytes(envelope.begin(), envelope.end()));
    const uint16_t crc = Crc16(plain.data() + 2, plain.size() - 2);
    EXPECT_EQ(plain[0], crc & 0xFF);
    EXPECT_EQ(plain[1], crc >> 8);
    EXPECT_EQ(Bytes(plain.begin() + 2, plain.begin() + 2 + c.n), payload);
    EXPECT_EQ(Bytes(plain.begin() + 2 + c.n, plain.end()), Bytes(c.envelope - 2 - c.n, 0));

    // Our own decryption returns payload and padding: length - 2 bytes.
    Bytes back;
    ASSERT_TRUE(DecryptWithPasswordHash(envelope.data(), envelope.size(), key.data(), back)) << c.n;
    EXPECT_EQ(back.size(), c.envelope - 2);
    EXPECT_EQ(Bytes(back.begin(), back.end()), Bytes(plain.begin() + 2, plain.end()));
  }
}

TEST(PasswordEnvelope, RejectsBadLengthDamageWrongKeyAndMissingInput) {
  const Bytes key = KeyMaterial(3);
  const Bytes payload(100, 0x5A);
  std::vector<uint8_t> envelope;
  ASSERT_TRUE(EncryptWithPasswordHash(payload.data(), payload.size(), key.data(), envelope));
  ASSERT_EQ(envelope.size(), 128u);
  Bytes out;
  // Not a positive multiple of 32: fails before any decryption.
  for (size_t length : {size_t(0), size_t(31), size_t(33), size_t(127)}) {
    EXPECT_FALSE(DecryptWithPasswordHash(envelope.data(), length, key.data(), out)) << length;
    EXPECT_TRUE(out.empty());
  }
  // A damaged byte anywhere breaks the check value.
  for (size_t at : {size_t(0), size_t(1), size_t(40), size_t(127)}) {
    std::vector<uint8_t> damaged = envelope;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(DecryptWithPasswordHash(damaged.data(), damaged.size(), key.data(), out)) << at;
    EXPECT_TRUE(out.empty());
  }
  // The key material of another password.
  Bytes other = key;
  other[5] ^= 1;
  EXPECT_FALSE(DecryptWithPasswordHash(envelope.data(), envelope.size(), other.data(), out));
  // A different chaining value only garbles the first block, which holds the check value.
  other = key;
  other[40] ^= 1;
  EXPECT_FALSE(DecryptWithPasswordHash(envelope.data(), envelope.size(), other.data(), out));
  // Missing data or key material.
  EXPECT_FALSE(DecryptWithPasswordHash(nullptr, 128, key.data(), out));
  EXPECT_FALSE(DecryptWithPasswordHash(envelope.data(), envelope.size(), nullptr, out));
  EXPECT_FALSE(EncryptWithPasswordHash(nullptr, 10, key.data(), envelope));
  EXPECT_TRUE(envelope.empty());
  EXPECT_FALSE(EncryptWithPasswordHash(payload.data(), payload.size(), nullptr, envelope));
  EXPECT_TRUE(envelope.empty());
}
