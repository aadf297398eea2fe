// The information-block decompressor on any bytes, and the compressor on whatever comes out and on
// the raw input: every compressed form must decompress to what was compressed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/huffman.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void RoundTrip(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packed = records::HuffmanCompress(plain.data(), plain.size());
  if (packed.empty()) return;  // empty input, or a code longer than the limit
  std::vector<uint8_t> back;
  Check(records::HuffmanDecompress(packed.data(), packed.size(), back));
  Check(back == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (records::HuffmanDecompress(data, size, out)) {
    Check(out.size() <= size * 8);
    RoundTrip(out);
  }
  RoundTrip(std::vector<uint8_t>(data, data + size));
  return 0;
}
