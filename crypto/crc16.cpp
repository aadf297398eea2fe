/*
 * Computes a CRC-16 one byte at a time, looking up each step in a 256-entry table that is built at
 * compile time.
 */
#include "crypto/crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0xFFFF;
  // A null pointer or zero length leaves the start value, so the result is ~0xFFFF = 0.
  if (p != nullptr) {
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(kTable[(p[i] ^ crc) & 0xFF] ^ (crc >> 8));
  }
  return static_cast<uint16_t>(~crc);
}
