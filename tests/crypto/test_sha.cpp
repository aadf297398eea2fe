#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"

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
};

// FIPS 180 examples.
const Vector kVectors[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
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
