#include <gtest/gtest.h>

#include <random>

#include "records/huffman.h"
#include "record_fixtures.h"

using fixtures::Bytes;
using records::HuffmanCompress;
using records::HuffmanDecompress;

TEST(Huffman, KnownForms) {
  // "aab": a has the code 1, b the code 0; the bits 1, 1, 0 give the byte 0x03.
  const uint8_t aab[3] = {'a', 'a', 'b'};
  auto packed = HuffmanCompress(aab, 3);
  EXPECT_EQ(packed, Bytes().u32(3).u8(1).u32(2).u8('a').u32(1).u8('b').u8(0x03).v);
  std::vector<uint8_t> out;
  ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out));
  EXPECT_EQ(out, std::vector<uint8_t>(aab, aab + 3));

  // One symbol: no bits at all.
  const uint8_t five[5] = {7, 7, 7, 7, 7};
  packed = HuffmanCompress(five, 5);
  EXPECT_EQ(packed, Bytes().u32(5).u8(0).u32(5).u8(7).v);
  ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out));
  EXPECT_EQ(out, std::vector<uint8_t>(five, five + 5));
}

TEST(Huffman, TableOrderDecidesTheTree) {
  // The same counts in the other order swap the codes: a is now child 0 and b child 1.
  auto packed = Bytes().u32(3).u8(1).u32(1).u8('b').u32(2).u8('a').u8(0x04).v;  // bits 0, 0, 1
  std::vector<uint8_t> out;
  ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aab");
}

TEST(Huffman, RoundTrips) {
  std::mt19937 rng(1234);
  for (size_t size : {1u, 2u, 31u, 256u, 1000u, 70000u}) {
    for (int alphabet : {2, 17, 256}) {
      std::vector<uint8_t> data(size);
      std::geometric_distribution<int> skew(0.2);
      for (auto& b : data) b = static_cast<uint8_t>(skew(rng) % alphabet);
      auto packed = HuffmanCompress(data.data(), data.size());
      ASSERT_FALSE(packed.empty());
      std::vector<uint8_t> out;
      ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out)) << size << " " << alphabet;
      EXPECT_EQ(out, data);
    }
  }
}

TEST(Huffman, BadStreamsFail) {
  // Fibonacci counts make a tree 30 levels deep: codes longer than 25 bits.
  Bytes deep;
  deep.u32(2).u8(30);
  uint32_t a = 1, b = 1;
  std::vector<uint32_t> fib;
  for (int i = 0; i < 31; ++i) {
    fib.push_back(a);
    uint32_t c = a + b;
    a = b;
    b = c;
  }
  for (int i = 30; i >= 0; --i) deep.u32(fib[i]).u8(static_cast<uint8_t>(i));
  deep.u8(0xFF).u8(0xFF);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"header cut", Bytes().u32(3).v},
      {"table cut", Bytes().u32(3).u8(1).u32(2).u8('a').u32(1).v},
      {"stream ends early", Bytes().u32(9).u8(1).u32(2).u8('a').u32(1).u8('b').v},
      {"length beyond what the stream can hold", Bytes().u32(0xFFFFFFFF).u8(1).u32(2).u8('a').u32(1).u8('b').u8(0).v},
      {"lone symbol claiming four billion copies", Bytes().u32(0xFFFFFFFF).u8(0).u32(5).u8(7).v},
      {"code longer than 25 bits", deep.v},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    EXPECT_FALSE(HuffmanDecompress(c.bytes.data(), c.bytes.size(), out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Huffman, LoneSymbolBlocksStayWithinTheLengthRule) {
  // One symbol takes no bits, so the claimed length is bounded by eight per stored byte: the coder
  // and the decoder agree on where that ends.
  std::vector<uint8_t> ok(80, 0), tooLong(81, 0);
  auto packed = HuffmanCompress(ok.data(), ok.size());
  std::vector<uint8_t> out;
  ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out));
  EXPECT_EQ(out, ok);
  EXPECT_TRUE(HuffmanCompress(tooLong.data(), tooLong.size()).empty());
}
