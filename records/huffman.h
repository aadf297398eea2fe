// The compressed form of information blocks: a static Huffman code with its symbol table.
//   dword L (uncompressed length), byte n-1, n entries (dword count, byte symbol), bit stream
//   (least significant bit first, each code from the root end).
// The code tree is built from the table in its stored order, so a table written by another coder
// decodes exactly as that coder meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace records {

// Longest code a valid stream may use.
constexpr int kMaxHuffmanCodeBits = 25;

// Decodes a compressed block. False on a truncated header or table, a tree with a code longer than
// kMaxHuffmanCodeBits, a stream that ends early, or a claimed length that the stream cannot hold
// (at most 8 symbols per compressed byte, so a bad length never makes a large allocation).
bool HuffmanDecompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Encodes a block; empty on empty input, when a code would exceed kMaxHuffmanCodeBits, or for a
// block of one repeated byte longer than 80 bytes (which the decoder's length rule refuses).
std::vector<uint8_t> HuffmanCompress(const uint8_t* data, size_t size);

}  // namespace records
