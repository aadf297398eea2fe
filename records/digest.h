// SHA-512 as the records use it: information blocks, file-information blocks, embedded documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/sha512.h"

namespace records {

constexpr size_t kDigestSize = kSha512DigestSize;

class CDigest {
 public:
  CDigest() { Sha512Init(m_ctx); }
  void Update(const void* data, size_t n) { Sha512Update(m_ctx, data, n); }
  void Final(uint8_t out[kDigestSize]) { Sha512Final(m_ctx, out); }

 private:
  CSha512Context m_ctx;
};

inline std::vector<uint8_t> Digest(const void* data, size_t n) {
  std::vector<uint8_t> out(kDigestSize);
  Sha512(data, n, out.data());
  return out;
}

}  // namespace records
