// SHA-512 as the records use it: information blocks, file-information blocks, embedded documents,
// and whole documents read from a byte source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/sha512.h"

class IByteSource;
class ILogSink;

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

// SHA-512 of `length` bytes of source from `offset` on, read in pieces of up to 1 MiB. kFailed with
// the source's words in error on a read error or a source shorter than offset + length; kCancelled
// when keepRunning (when set) or the log's keep-running flag says stop between pieces. The digest
// is written only with kDone.
//
// With a log, the lines of a document's hashing: "Reading SHA512 Hash 0.0% done.", replaced as the
// count of bytes passes each step of length / 640 (at least 640, at most 640,000; counted as if
// in 64-byte pieces) and finally by "Reading file SHA512 Hash 100.0% done"; a failure (also no
// digest buffer) appends "Error during hash". Without a log, no lines.
EHashResult HashSource(const IByteSource& source, uint64_t offset, uint64_t length,
                       uint8_t digest[kDigestSize], std::string& error, ILogSink* log = nullptr,
                       const std::function<bool()>& keepRunning = {});

}  // namespace records
