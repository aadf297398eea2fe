// SHA-512 as the records use it: the hash of information blocks, of file-information blocks and of
// embedded documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace records {

constexpr size_t kDigestSize = 64;

class CDigest {
 public:
  CDigest();
  void Update(const void* data, size_t n);
  void Final(uint8_t out[kDigestSize]);

 private:
  void Block(const uint8_t* p);
  uint64_t m_h[8];
  uint8_t m_buf[128];
  size_t m_nBuf = 0;
  uint64_t m_nBytes = 0;
};

std::vector<uint8_t> Digest(const void* data, size_t n);

}  // namespace records
