/*
 * Checks the SHA-1 and SHA-512 code against published example digests and against OpenSSL, which
 * serves as the independent reference. One-shot calls are compared at each length from 0 to 1000
 * bytes, and streaming contexts are fed random-sized pieces whose result must equal OpenSSL's
 * digest of the whole buffer. Input and piece sizes come from fixed seeds, so a failure repeats on
 * the next run. Digests are compared as hex text, which keeps failure output readable.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha512.h"
#include "tests/support/vectors.h"

namespace {

// The high nibble goes first, so 0xA5 becomes "a5". Letters are lowercase, and the expected
// digests in the vector data must match that case.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on each platform. Only
// the low 8 bits of each output are kept.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// FIPS 180 examples: tests/data/sha.vec.
struct Vector {
  std::string input;
  size_t repeat;
  std::string sha1;
  std::string sha512;
};

std::vector<Vector> FipsVectors() {
  std::vector<Vector> out;
  for (auto& v : vectors::Load("sha"))
    out.push_back({v["Text"], std::stoul(v["Repeat"]), v["SHA1"], v["SHA512"]});
  return out;
}

}  // namespace

TEST(Sha1, FipsVectors) {
  for (const auto& v : FipsVectors()) {
    std::string msg;
    for (size_t i = 0; i < v.repeat; ++i) msg += v.input;
    uint8_t d[kSha1DigestSize];
    Sha1(msg.data(), msg.size(), d);
    EXPECT_EQ(Hex(d, sizeof d), v.sha1) << v.input.substr(0, 10);
  }
}

TEST(Sha1, MatchesOpenSslOnEveryLengthUpTo1000) {
  auto data = RandomBytes(1000, 1);
  for (size_t n = 0; n <= data.size(); ++n) {
    uint8_t ours[20], ref[20];
    Sha1(data.data(), n, ours);
    SHA1(data.data(), n, ref);
    ASSERT_EQ(Hex(ours, 20), Hex(ref, 20)) << "length " << n;
  }
}

TEST(Sha1, StreamingInUnevenPiecesAndDigestMidway) {
  auto data = RandomBytes(3 << 20, 2);
  CSha1Context ctx;
  Sha1Init(ctx);
  std::mt19937 pieces(3);
  size_t pos = 0;
  uint8_t mid[20] = {};
  size_t midAt = 0;
  while (pos < data.size()) {
    // A draw of 0 gives an empty update, which must change nothing. The min trims the last piece
    // to the end of the data.
    size_t n = std::min<size_t>(pieces() % 5000, data.size() - pos);
    Sha1Update(ctx, data.data() + pos, n);
    pos += n;
    // A zero midAt means no digest has been taken yet. Pieces are at most 4999 bytes, so midAt
    // ends up between 1000001 and 1004999.
    if (midAt == 0 && pos > 1000000) {
      // Taking a digest leaves the context as it was.
      Sha1Final(ctx, mid);
      midAt = pos;
    }
  }
  uint8_t ours[20], ref[20];
  Sha1Final(ctx, ours);
  SHA1(data.data(), data.size(), ref);
  EXPECT_EQ(Hex(ours, 20), Hex(ref, 20));
  SHA1(data.data(), midAt, ref);
  EXPECT_EQ(Hex(mid, 20), Hex(ref, 20));
}

TEST(Sha512, FipsVectors) {
  for (const auto& v : FipsVectors()) {
    std::string msg;
    for (size_t i = 0; i < v.repeat; ++i) msg += v.input;
    uint8_t d[kSha512DigestSize];
    Sha512(msg.data(), msg.size(), d);
    EXPECT_EQ(Hex(d, sizeof d), v.sha512) << v.input.substr(0, 10);
  }
}

TEST(Sha512, MatchesOpenSslOnEveryLengthUpTo1000) {
  auto data = RandomBytes(1000, 4);
  for (size_t n = 0; n <= data.size(); ++n) {
    uint8_t ours[64], ref[64];
    Sha512(data.data(), n, ours);
    SHA512(data.data(), n, ref);
    ASSERT_EQ(Hex(ours, 64), Hex(ref, 64)) << "length " << n;
  }
}

TEST(Sha512, StreamingInUnevenPieces) {
  auto data = RandomBytes(5 << 20, 5);
  CSha512Context ctx;
  Sha512Init(ctx);
  std::mt19937 pieces(6);
  size_t pos = 0;
  while (pos < data.size()) {
    // Mostly small pieces that straddle block edges, now and then a large one.
    size_t n = pieces() % 7 == 0 ? pieces() % 300000 : pieces() % 300;
    n = std::min(n, data.size() - pos);
    Sha512Update(ctx, data.data() + pos, n);
    pos += n;
  }
  uint8_t ours[64], ref[64];
  Sha512Final(ctx, ours);
  SHA512(data.data(), data.size(), ref);
  EXPECT_EQ(Hex(ours, 64), Hex(ref, 64));
}

TEST(Sha512, PortableBlocksAgreeWithTheFastestVariant) {
  auto data = RandomBytes(128 * 64, 7);
  // Both states start equal and are not reset between rounds, so each block count continues from
  // the previous result.
  uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t blocks : {1, 2, 5, 64}) {
    Sha512BlocksPortable(a, data.data(), blocks);
    Sha512Blocks(b, data.data(), blocks);
    ASSERT_EQ(std::vector<uint64_t>(a, a + 8), std::vector<uint64_t>(b, b + 8)) << blocks << " blocks";
  }
}

TEST(Sha512, NullDigestAndEmptyUpdates) {
  uint8_t data[3] = {'a', 'b', 'c'};
  Sha512(data, 3, nullptr);  // nothing to write to: nothing happens
  CSha512Context ctx;
  Sha512Init(ctx);
  Sha512Update(ctx, data, 0);
  Sha512Update(ctx, nullptr, 0);
  Sha512Update(ctx, data, 3);
  // One past the end may be passed but not read, so a zero length must not touch the pointer.
  Sha512Update(ctx, data + 3, 0);
  EXPECT_EQ(ctx.m_nDigestLength, 64u);
  uint8_t d[64];
  Sha512Final(ctx, d);
  // Relies on the first vector being the message "abc" with a repeat of 1; reordering the data
  // breaks this check.
  EXPECT_EQ(Hex(d, 64), FipsVectors()[0].sha512);
}
