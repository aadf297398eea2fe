/*
 * Checks the Huffman coder and decoder against stored vectors, against each other on random data,
 * and on input they must refuse. A refusal shows differently on each side: the coder returns an
 * empty vector, while the decoder returns false and leaves its output empty.
 */
#include <gtest/gtest.h>

#include <random>

#include "records/huffman.h"
#include "tests/support/vectors.h"

using records::HuffmanCompress;
using records::HuffmanDecompress;

TEST(Huffman, KnownForms) {
  for (auto& v : vectors::Load("huffman")) {
    const std::vector<uint8_t> plain = vectors::Hex(v["Plain"]), packed = vectors::Hex(v["Packed"]);
    SCOPED_TRACE(v["Packed"]);
    // Vectors with any other direction are only unpacked, so the coder is not held to their packed
    // bytes.
    if (v["Direction"] == "both") {
      EXPECT_EQ(HuffmanCompress(plain.data(), plain.size()), packed);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(HuffmanDecompress(packed.data(), packed.size(), out));
    EXPECT_EQ(out, plain);
  }
}

TEST(Huffman, RoundTrips) {
  std::mt19937 rng(1234);
  for (size_t size : {1u, 2u, 31u, 256u, 1000u, 70000u}) {
    for (int alphabet : {2, 17, 256}) {
      std::vector<uint8_t> data(size);
      std::geometric_distribution<int> skew(0.2);
      // The modulus folds skewed draws into the alphabet: with 2, a draw of 5 becomes 1. Size 1
      // gives a lone symbol whatever the alphabet.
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
  for (auto& v : vectors::Load("huffman_errors")) {
    SCOPED_TRACE(v["Name"]);
    const std::vector<uint8_t> bytes = vectors::Hex(v["Bytes"]);
    std::vector<uint8_t> out;
    EXPECT_FALSE(HuffmanDecompress(bytes.data(), bytes.size(), out));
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
  // One byte past the limit the coder refuses, rather than emit a block its own decoder would
  // reject.
  EXPECT_TRUE(HuffmanCompress(tooLong.data(), tooLong.size()).empty());
}
