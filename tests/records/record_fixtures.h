// Hand-built byte forms for the record tests: each helper writes one item of the file layout, so
// the expected bytes are spelled out independently of the writer under test.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace fixtures {

struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint8_t b) { v.push_back(b); return *this; }
  Bytes& u16(uint16_t w) { return u8(w & 0xFF).u8(w >> 8); }
  Bytes& u32(uint32_t d) { return u16(d & 0xFFFF).u16(d >> 16); }
  Bytes& raw(const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); return *this; }
  Bytes& raw(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); return *this; }
  // Counted text, short form (all fixture texts are below 255 characters).
  Bytes& text(const std::string& s) { return u8(static_cast<uint8_t>(s.size())).raw(s); }
  Bytes& block(const std::vector<uint8_t>& b) { return u32(static_cast<uint32_t>(b.size())).raw(b); }
  Bytes& words(const std::vector<uint32_t>& w) {
    u32(static_cast<uint32_t>(w.size() * 4));
    for (uint32_t x : w) u32(x);
    return *this;
  }
  Bytes& date(int y, int m, int d) { return u16(static_cast<uint16_t>(y)).u8(static_cast<uint8_t>(m)).u8(static_cast<uint8_t>(d)); }
};

inline std::vector<uint8_t> Sha512(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(64);
  SHA512(data.data(), data.size(), out.data());
  return out;
}

inline time_t LocalMidnight(int y, int m, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace fixtures
