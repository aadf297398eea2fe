// Entropy collection from mouse events: pool updates, condensing, progress and display points.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "crypto/entropy_pool.h"

using Bytes = std::vector<uint8_t>;

// Drives a collector from empty to full with a fixed sequence of positions and clicks, so the
// event count, the progress total and the display points are exact numbers.
TEST(EntropyPool, FourThousandNineHundredNinetyTwoBytesFillAfterOneThousandEvents) {
  Bytes pool(4992, 0);
  CEntropyCollector collector(pool.data(), pool.size());
  EXPECT_NE(pool, Bytes(4992, 0));  // condensed when opened
  EXPECT_EQ(collector.ProgressRange(), 9990);
  int events = 0, advances = 0;
  std::vector<int> shown;
  while (!collector.IsFull()) {
    ++events;
    auto r = collector.OnEvent(events % 300, events % 200, events % 7 == 0);
    advances += r.bAdvanceProgress;
    if (r.bShowPool) shown.push_back(events);
    // IsFull is read after the event, so the event that fills the pool must itself enable
    // "Continue".
    EXPECT_EQ(r.bEnableContinue, collector.IsFull());
    // Bounds the loop: a collector that never fills ends the test here instead of spinning
    // forever.
    ASSERT_LE(events, 1000);
  }
  EXPECT_EQ(events, 1000);
  // The steps add up to exactly the range, so a progress bar ends at its maximum.
  EXPECT_EQ(advances * CEntropyCollector::kProgressStep, 9990);
  EXPECT_EQ(shown, (std::vector<int>{2, 420, 1000}));
  // A full pool only enables "Continue".
  Bytes before = pool;
  // Passes a click, which would condense a pool still being filled; here the bytes must stay as
  // they are.
  auto r = collector.OnEvent(1, 2, true);
  EXPECT_TRUE(r.bEnableContinue);
  EXPECT_FALSE(r.bAdvanceProgress);
  EXPECT_FALSE(r.bShowPool);
  EXPECT_EQ(pool, before);
  EXPECT_FALSE(collector.PoolText().empty());
}

// The range is twice the size, taken to the next ten strictly above it: 64 gives 128 and so 130,
// while 65 gives 130, already a multiple, and so 140.
TEST(EntropyPool, ProgressRangeRoundsUpAndMultiplesGainTen) {
  struct Case {
    size_t size;
    int range;
  };
  for (const Case& c : {Case{64, 130}, Case{65, 140}, Case{100, 210}, Case{4992, 9990}}) {
    Bytes pool(c.size);
    EXPECT_EQ(CEntropyCollector(pool.data(), pool.size()).ProgressRange(), c.range) << c.size;
  }
}

TEST(EntropyPool, CondensingRewritesEach64BytesWithTheHashOfTheWholePool) {
  Bytes pool(100);
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<uint8_t>(i);
  Bytes expected = pool;
  uint8_t d[64];
  SHA512(expected.data(), expected.size(), d);
  std::memcpy(expected.data(), d, 64);
  SHA512(expected.data(), expected.size(), d);  // of the pool as it is now
  // Only 100 - 64 = 36 bytes remain, so the last digest is cut short.
  std::memcpy(expected.data() + 64, d, 36);
  CEntropyCollector collector(pool.data(), pool.size());  // condenses once
  EXPECT_EQ(pool, expected);
}

TEST(EntropyPool, AnEventMixesOnlyTheBytesAtTheFillPosition) {
  Bytes pool(200, 0x11);
  CEntropyCollector collector(pool.data(), pool.size());
  // Copied after construction, because opening the collector already rewrites the whole pool.
  Bytes before = pool;
  auto r = collector.OnEvent(10, 20, false);  // first event of a step: no advance of the position
  EXPECT_TRUE(r.bAdvanceProgress);
  EXPECT_FALSE(r.bShowPool);
  EXPECT_EQ(collector.Position(), 0u);
  EXPECT_NE(Bytes(pool.begin(), pool.begin() + 64), Bytes(before.begin(), before.begin() + 64));
  EXPECT_EQ(Bytes(pool.begin() + 64, pool.end()), Bytes(before.begin() + 64, before.end()));
  // A left click condenses the whole pool as well.
  Bytes clicked(200, 0x11);
  CEntropyCollector other(clicked.data(), clicked.size());
  before = clicked;
  other.OnEvent(10, 20, true);
  EXPECT_EQ(other.Position(), 0u);
  // Without the click these bytes stay unchanged, as shown above, so a difference here comes from
  // condensing.
  EXPECT_NE(Bytes(clicked.begin() + 64, clicked.end()), Bytes(before.begin() + 64, before.end()));
}

TEST(EntropyPool, PoolsBelowSixtyFourBytesAreIgnored) {
  // One byte below the minimum; the fill value must survive both the constructor and a click.
  Bytes pool(63, 0x22);
  CEntropyCollector small(pool.data(), pool.size());
  EXPECT_FALSE(small.IsUsable());
  auto r = small.OnEvent(1, 1, true);
  EXPECT_FALSE(r.bAdvanceProgress || r.bShowPool || r.bEnableContinue);
  EXPECT_EQ(pool, Bytes(63, 0x22));
  // The size is acceptable here, so the null pointer alone makes the collector unusable.
  CEntropyCollector none(nullptr, 4992);
  EXPECT_FALSE(none.IsUsable());
  EXPECT_FALSE(none.OnEvent(1, 1, false).bAdvanceProgress);
}
