/*
 * Converts text between single-byte Windows-1252, Unicode code points, UTF-16 units and UTF-8. One
 * table covers the 32 bytes 0x80 to 0x9F, the only ones whose code point can differ from the byte
 * value. The two single-character functions read it in opposite directions, and the string
 * functions call them for each character. No state is kept between calls.
 */
#include "records/text_encoding.h"

namespace records {
namespace {

// Code points of 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same value.
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

uint32_t Windows1252ToCodePoint(uint8_t b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b; }

bool CodePointToWindows1252(uint32_t cp, char& out) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    out = static_cast<char>(cp);
    return true;
  }
  // Reverse look-up by search: 0x2122 stands at index 25 and gives byte 0x99.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

char Utf16UnitToWindows1252(uint16_t unit) {
  char c;
  // c is set only on success, so it is read only then. The halves of a surrogate pair arrive as
  // separate units, so such a character becomes two question marks.
  return CodePointToWindows1252(unit, c) ? c : '?';
}

std::string Windows1252ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    uint32_t cp = Windows1252ToCodePoint(b);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Three bytes are enough, as the table's largest value is 0x2122; 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool Utf8ToWindows1252(const std::string& text, std::string& out) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      // Text that ends inside a sequence is refused before a read past its end.
      if (i + k >= text.size()) return false;
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    char ch;
    if (!CodePointToWindows1252(cp, ch)) return false;
    result += ch;
    i += 1 + extra;
  }
  out.swap(result);
  return true;
}

}  // namespace records
