#include "records/json_text.h"

#include <cstdint>
#include <cstdio>

#include "records/text_encoding.h"

namespace records {
namespace {

void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One character into the JSON string: quotes and backslashes escaped, and every control character
// (C0, DEL and the C1 controls U+0080 to U+009F) as an escape, so that no text from a file acts on
// a terminal or a parser that shows it.
void AppendJsonChar(uint32_t cp, std::string& out) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
    return;
  }
  AppendUtf8(cp, out);
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; 0 when there is none
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t extra;
  uint32_t least;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    extra = 1;
    least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    extra = 2;
    least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07;
    extra = 3;
    least = 0x10000;
  } else {
    return 0;
  }
  if (i + extra >= text.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return extra + 1;
}

}  // namespace

std::string JsonFileText(const std::string& fileText) {
  std::string out = "\"";
  out.reserve(fileText.size() + 2);
  for (const char c : fileText) AppendJsonChar(Windows1252ToCodePoint(static_cast<uint8_t>(c)), out);
  return out + "\"";
}

std::string JsonUtf8(const std::string& utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(utf8, i, cp);
    if (n == 0) {
      cp = Windows1252ToCodePoint(static_cast<uint8_t>(utf8[i]));
      n = 1;
    }
    AppendJsonChar(cp, out);
    i += n;
  }
  return out + "\"";
}

}  // namespace records
