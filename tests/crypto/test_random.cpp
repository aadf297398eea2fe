#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "crypto/random.h"
#include "fixed_system_random.h"

namespace {

// Feeds the generator's current state into std::mt19937 through its stream form; both must then
// produce the same words.
void ExpectSameAsStd(CRandomGenerator& gen, int words) {
  std::stringstream state;
  for (size_t i = 0; i < CRandomGenerator::kStateWords; ++i) state << gen.State()[i] << ' ';
  state << gen.Index();
  std::mt19937 ref;
  state >> ref;
  ASSERT_FALSE(state.fail());
  for (int i = 0; i < words; ++i) ASSERT_EQ(gen.RandomWord(), ref()) << "word " << i;
}

}  // namespace

TEST(Random, SeededStateMatchesReferenceTwister) {
  CFixedSystemRandom zeros;
  std::vector<uint8_t> seed(CRandomGenerator::kStateBytes);
  std::mt19937 filler(12345);
  for (auto& b : seed) b = static_cast<uint8_t>(filler());
  CRandomGenerator gen;
  gen.SeedRandom(seed.data(), seed.size());
  EXPECT_TRUE(gen.IsSeeded());
  EXPECT_EQ(gen.Index(), 624u);
  // Each state word is four seed bytes read little-endian, not the twister's own initialisation.
  EXPECT_EQ(gen.State()[0],
            uint32_t(seed[0]) | uint32_t(seed[1]) << 8 | uint32_t(seed[2]) << 16 | uint32_t(seed[3]) << 24);
  EXPECT_EQ(gen.State()[623], uint32_t(seed[2492]) | uint32_t(seed[2493]) << 8 | uint32_t(seed[2494]) << 16 |
                                  uint32_t(seed[2495]) << 24);
  // Three regenerations' worth of words.
  ExpectSameAsStd(gen, 3 * 624 + 5);
  // Also from the middle of a state.
  ExpectSameAsStd(gen, 700);
}

TEST(Random, ShortSeedFillsTheRestFromTheMixer) {
  CFixedSystemRandom zeros;
  std::vector<uint8_t> seed(100);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  CRandomGenerator a, b;
  a.SeedRandom(seed.data(), seed.size());
  b.SeedRandom(seed.data(), seed.size());
  for (size_t w = 0; w < 25; ++w) {
    uint32_t expected = uint32_t(seed[4 * w]) | uint32_t(seed[4 * w + 1]) << 8 |
                        uint32_t(seed[4 * w + 2]) << 16 | uint32_t(seed[4 * w + 3]) << 24;
    EXPECT_EQ(a.State()[w], expected);
    EXPECT_EQ(b.State()[w], expected);
  }
  // The other 599 words come from the mixer: not zero, and different from one seeding to the next.
  int same = 0, zero = 0;
  for (size_t w = 25; w < 624; ++w) {
    same += a.State()[w] == b.State()[w];
    zero += a.State()[w] == 0;
  }
  EXPECT_LT(same, 5);
  EXPECT_LT(zero, 5);
  ExpectSameAsStd(a, 1000);
}

TEST(Random, LongSeedUsesOnlyOneState) {
  CFixedSystemRandom zeros;
  std::vector<uint8_t> seed(3000, 0xA5);
  seed[2496] = 1;  // beyond the state: ignored
  CRandomGenerator gen;
  gen.SeedRandom(seed.data(), seed.size());
  for (size_t w = 0; w < 624; ++w) ASSERT_EQ(gen.State()[w], 0xA5A5A5A5u);
}

// What the source was asked for, call by call.
std::vector<size_t> g_requests;
void CountingOnes(uint8_t* buffer, size_t n) {
  g_requests.push_back(n);
  std::memset(buffer, 0xFF, n);
}

TEST(Random, SystemRandomnessGoesIntoEverySeedAndMixerRound) {
  CFixedSystemRandom counting(&CountingOnes);
  // A full seed: the state is the seed XOR the system's bytes (all ones here).
  std::vector<uint8_t> seed(CRandomGenerator::kStateBytes, 0x0F);
  g_requests.clear();
  CRandomGenerator full;
  full.SeedRandom(seed.data(), seed.size());
  EXPECT_EQ(g_requests, std::vector<size_t>{CRandomGenerator::kStateBytes});
  for (size_t w = 0; w < CRandomGenerator::kStateWords; ++w) ASSERT_EQ(full.State()[w], 0xF0F0F0F0u);
  // Each mixer round (20 bytes of output) hashes 64 bytes of it.
  g_requests.clear();
  std::vector<uint8_t> out(41);
  CRandomGenerator::MixSystemState(out.data(), out.size());
  EXPECT_EQ(g_requests, std::vector<size_t>(3, CRandomGenerator::kSystemBytesPerMixerRound));
  // A new generator's first word (what every signing starts with): mixer rounds and the seed.
  g_requests.clear();
  CRandomGenerator fresh;
  fresh.RandomWord();
  size_t total = 0;
  for (size_t n : g_requests) total += n;
  EXPECT_GE(total, 64u + CRandomGenerator::kStateBytes);
}

TEST(Random, OperatingSystemSourceMakesEqualSeedsDiffer) {
  std::vector<uint8_t> seed(CRandomGenerator::kStateBytes, 0x5A);
  CRandomGenerator a, b;
  a.SeedRandom(seed.data(), seed.size());
  b.SeedRandom(seed.data(), seed.size());
  int same = 0;
  for (size_t w = 0; w < CRandomGenerator::kStateWords; ++w) same += a.State()[w] == b.State()[w];
  EXPECT_LT(same, 5);
}

TEST(Random, NewGeneratorSeedsItselfOnFirstWord) {
  CRandomGenerator a, b;
  EXPECT_FALSE(a.IsSeeded());
  EXPECT_EQ(a.Index(), 624u);
  uint32_t first = a.RandomWord();
  EXPECT_TRUE(a.IsSeeded());
  // The state was regenerated before the first word was taken.
  EXPECT_EQ(a.Index(), 1u);
  std::set<uint32_t> words{first};
  for (int i = 0; i < 999; ++i) words.insert(a.RandomWord());
  EXPECT_GT(words.size(), 990u);
  // Two fresh generators do not produce the same sequence.
  int same = 0;
  CRandomGenerator c;
  for (int i = 0; i < 100; ++i) same += b.RandomWord() == c.RandomWord();
  EXPECT_LT(same, 3);
}

TEST(Random, MixerFillsAnyLength) {
  for (size_t n : {size_t(1), size_t(19), size_t(20), size_t(21), size_t(2496)}) {
    std::vector<uint8_t> a(n + 8, 0xEE), b(n + 8, 0xEE);
    CRandomGenerator::MixSystemState(a.data(), n);
    CRandomGenerator::MixSystemState(b.data(), n);
    for (size_t i = n; i < n + 8; ++i) ASSERT_EQ(a[i], 0xEE) << "wrote past " << n;
    if (n == 2496) {
      EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + n),
                std::vector<uint8_t>(b.begin(), b.begin() + n));
    }
  }
}
