// SHA-512 as the records use it: information blocks, file-information blocks, embedded documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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

enum class EHashResult { kDone, kFailed, kCancelled };

// SHA-512 of `length` bytes of the open file fd from `offset` on, read with pread (the descriptor's
// own offset is left alone) in pieces of up to 1 MiB; keepRunning, when set, is polled between
// pieces and false stops the hashing (kCancelled). kFailed with the system's words in error (also
// for a file shorter than offset + length).
EHashResult HashFileRange(int fd, uint64_t offset, uint64_t length, uint8_t digest[kDigestSize],
                          std::string& error, const std::function<bool()>& keepRunning = {});

// The same for the file at path (all of it from offset on when length is -1). False with the
// system's words in error.
bool HashFileRange(const std::string& path, uint64_t offset, int64_t length, uint8_t digest[kDigestSize],
                   std::string& error);

}  // namespace records
