/*
 * Writes and reads the one-line code that names a container by two 64-byte hashes in hex. Reading
 * checks length, prefix and separator first, then converts each hash.
 */
#include "records/printout_code.h"

#include "records/signature_file.h"

namespace records {
namespace {

const char kPrefix[] = "QUILLORA-SF1:";
constexpr size_t kHashBytes = 64;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    // High digit first: 0xA7 becomes "a7".
    out += digits[b & 0x0F];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHash(const std::string& hex, std::vector<uint8_t>& out) {
  if (hex.size() != 2 * kHashBytes) return false;
  std::vector<uint8_t> bytes(kHashBytes);
  for (size_t i = 0; i < kHashBytes; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    // Tested before the digits are combined, since the -1 of a bad digit would otherwise spoil the
    // byte.
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  out = std::move(bytes);
  return true;
}

}  // namespace

std::string PrintoutCode(const CSignatureFile& file) {
  if (file.m_pFileHash.size() != kHashBytes || file.m_pFileInfoHash.size() != kHashBytes) return {};
  return kPrefix + Hex(file.m_pFileHash) + ":" + Hex(file.m_pFileInfoHash);
}

bool ParsePrintoutCode(const std::string& text, std::vector<uint8_t>& documentHash,
                       std::vector<uint8_t>& fullHash) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return false;
  const std::string code = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const std::string prefix = kPrefix;
  // A full code has 13 + 4 * 64 + 1 = 270 characters. The length is tested first, so the
  // separator's index, 13 + 128 = 141, is in range when it is read.
  if (code.size() != prefix.size() + 4 * kHashBytes + 1 || code.compare(0, prefix.size(), prefix) != 0 ||
      code[prefix.size() + 2 * kHashBytes] != ':')
    return false;
  // Both hashes are read into locals, so the caller's vectors stay untouched unless the whole code
  // is good.
  std::vector<uint8_t> document, full;
  if (!ReadHash(code.substr(prefix.size(), 2 * kHashBytes), document) ||
      !ReadHash(code.substr(prefix.size() + 2 * kHashBytes + 1), full))
    return false;
  documentHash = std::move(document);
  fullHash = std::move(full);
  return true;
}

}  // namespace records
