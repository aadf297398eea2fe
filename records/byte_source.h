// Where the records read bytes from without knowing what holds them: a file (records/container_file.h),
// a piece of memory, a file chosen in a browser page. Random access, read-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // How many bytes the source holds.
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes from offset on. False, with the system's words in error, on a read error
  // or when fewer than n bytes are there. One reader thread may call it while the owner waits.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const = 0;
  // Whether the bytes are still those that were there when the source was opened: a file another
  // program may write to answers from its size and times. Bytes in memory never change.
  virtual bool Unchanged() const { return true; }
};

// Bytes in memory (tests, the page).
class CMemorySource : public IByteSource {
 public:
  explicit CMemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const override {
    if (offset > m_bytes.size() || n > m_bytes.size() - offset) {
      error = "read past the end of the data";
      return false;
    }
    if (n != 0) std::memcpy(out, m_bytes.data() + offset, n);
    return true;
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};
