#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha512.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

struct Vector {
  std::string input;
  size_t repeat;
  const char* sha1;
  const char* sha512;
};

// FIPS 180 examples.
const Vector kVectors[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1, "a49b2446a02c645bf419f995b67091253a04a259",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

}  // namespace

TEST(Sha1, FipsVectors) {
  for (const auto& v : kVectors) {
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
    size_t n = std::min<size_t>(pieces() % 5000, data.size() - pos);
    Sha1Update(ctx, data.data() + pos, n);
    pos += n;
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
  for (const auto& v : kVectors) {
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
  Sha512Update(ctx, data + 3, 0);
  EXPECT_EQ(ctx.m_nDigestLength, 64u);
  uint8_t d[64];
  Sha512Final(ctx, d);
  EXPECT_EQ(Hex(d, 64), kVectors[0].sha512);
}
