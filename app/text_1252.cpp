/*
 * Converts text between Windows-1252 bytes and QString, using one table for 0x80 to 0x9F; outside
 * that range a byte equals its code point. Decoding accepts every byte. Encoding searches the same
 * table backwards and stops at the first character that has no byte, which the caller can pass on
 * to the refusal text.
 */
#include "app/text_1252.h"

namespace text1252 {

namespace {

// 0x80..0x9F; 0 marks the five bytes Windows-1252 leaves undefined (kept as the C1 control).
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t Decode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] != 0) return kHigh[c - 0x80];
  return c;
}

}  // namespace

QString ToQString(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) text.append(QChar(Decode(static_cast<unsigned char>(c))));
  return text;
}

// Builds the bytes in a local string and moves them to out once the whole text fits, so a refused
// text leaves out unchanged.
bool FromQString(const QString& text, std::string& out, QChar* bad) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    int byte = -1;
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      byte = u;
    } else if (u >= 0x80 && u <= 0x9F) {
      if (kHigh[u - 0x80] == 0) byte = u;  // undefined bytes round-trip as themselves
    } else {
      // The euro sign U+20AC stands at index 0 and so becomes 0x80.
      for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u) byte = 0x80 + i;
    }
    if (byte < 0) {
      if (bad) *bad = ch;
      return false;
    }
    result.push_back(static_cast<char>(byte));
  }
  out = std::move(result);
  return true;
}

QString RefusalText(QChar bad) {
  return QString("The character '%1' cannot be stored in this file. Please use another one.").arg(bad);
}

}  // namespace text1252
