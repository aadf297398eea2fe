// The tagged form of the record streams and of a signed file's body: a leading byte, then blocks
// that each begin with a tag byte, up to the end tag 0. One loop reads it for both; each reader
// says what its tags carry. Tags a reader does not know carry nothing: only their byte is read.
// A read past the data throws CStreamError, which the callers turn into their error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "progress/log_sink.h"
#include "records/byte_stream.h"

namespace records {

// The tag that ends a tagged stream.
constexpr uint8_t kEndTag = 0;

// What a tag's reader tells the loop.
enum class ETagRead {
  kNext,  // the tag's block is read: on to the next tag
  kStop,  // the data is refused (the reader has logged why): the read fails here
};

// Reads the leading byte, then hands every tag to readTag(tag), which reads the tag's block from
// the same stream, until the end tag. True when the end tag was reached, false when readTag
// stopped the read.
template <class ReadTag>
bool ReadTaggedBlocks(CInStream& in, ReadTag&& readTag) {
  in.ReadByte();  // leading byte
  for (uint8_t tag = in.ReadByte(); tag != kEndTag; tag = in.ReadByte()) {
    if (readTag(tag) == ETagRead::kStop) return false;
  }
  return true;
}

// A block of a dword length and that many bytes. A length of 0 is refused with errorLine.
inline ETagRead ReadNonEmptyBlock(CInStream& in, std::vector<uint8_t>& block, const char* errorLine,
                                  ILogSink* log) {
  const uint32_t n = in.ReadDword();
  if (n == 0) {
    Log(log, errorLine);
    return ETagRead::kStop;
  }
  block = in.ReadBytes(n);
  return ETagRead::kNext;
}

// A flag byte (ignored), a dword length and that many bytes. A length other than size is refused
// with errorLine.
inline ETagRead ReadSizedBlock(CInStream& in, size_t size, std::vector<uint8_t>& block, const char* errorLine,
                               ILogSink* log) {
  in.ReadByte();
  const uint32_t n = in.ReadDword();
  if (n != size) {
    Log(log, errorLine);
    return ETagRead::kStop;
  }
  block = in.ReadBytes(n);
  return ETagRead::kNext;
}

}  // namespace records
