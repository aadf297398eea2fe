/*
 * Encodes message content for mail transport and decodes it again. EncodeData ties the encoders
 * together: it normalises the line breaks of text, chooses an encoding when none is given, and
 * then calls the base64, quoted-printable or wrapping function. DotStuff belongs after it, on the
 * encoded text, since wrapping can put a dot at the start of a line. The decoders treat bad input
 * differently: DecodeBase64 returns false, while DecodeQuotedPrintable copies a malformed escape
 * unchanged.
 */
#include "mail/mime_encoding.h"

#include <array>

namespace mime {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

bool IsPrintable(unsigned char c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126); }

bool IsBreakChar(char c) {
  switch (c) {
    case ' ':
    case '-':
    case ';':
    case '.':
    case ',':
    case '?':
    case '!': return true;
    default: return false;
  }
}

// The LF of a CR LF pair is skipped together with its CR, so an LF that reaches the second test is
// lone.
bool HasLoneLineBreak(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
        continue;
      }
      return true;
    }
    if (text[i] == '\n') return true;
  }
  return false;
}

void AppendEscape(std::string& out, unsigned char c) {
  out += '=';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Cuts one escaped line (no CR LF inside) into soft-broken pieces of at most 76 characters.
void AppendSoftBroken(std::string& out, std::string_view line) {
  while (line.size() > 76) {
    size_t cut = 75;
    // A cut at 75 leaves room for the soft break's "=". Literal "=" signs are already escaped, so
    // one found at index 74 or 73 starts a three-character escape that the cut would split; the
    // cut then moves in front of it.
    if (line[74] == '=') {
      cut = 74;
    } else if (line[73] == '=') {
      cut = 73;
    }
    out.append(line.data(), cut);
    out += "=\r\n";
    line.remove_prefix(cut);
  }
  out.append(line.data(), line.size());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const char* EncodingName(int encoding) {
  switch (encoding) {
    case kEncoding7bit: return "7bit";
    case kEncoding8bit: return "8bit";
    case kEncodingQuotedPrintable: return "quoted-printable";
    case kEncodingBase64: return "base64";
    default: return "";
  }
}

// The tests run in order of need: many unprintable bytes, then long lines, then a few unprintable
// bytes. Of 100 bytes, 11 unprintable ones give base64 (890 < 900), while 10 do not (900 < 900 is
// false).
int ChooseEncoding(std::string_view text) {
  if (text.empty()) return kEncoding7bit;
  const size_t size = text.size();
  size_t other = 0, longLines = 0, lineLength = 0;
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    other += !IsPrintable(c);
    if (c == '\r') {
      // Only CR resets the count, so the LF of a CR LF pair is counted with the next line. 76
      // characters after such a pair count as 77, which is still not long.
      longLines += lineLength > 77;
      lineLength = 0;
    } else {
      ++lineLength;
    }
    // Once more than a tenth of all bytes are not printable the answer is base64 whatever follows.
    if ((i & 4095) == 4095 && other * 10 > size) return kEncodingBase64;
  }
  // The last line is not measured unless a CR ends it.
  if ((size - other) * 10 < size * 9) return kEncodingBase64;
  if (longLines) return kEncodingQuotedPrintable;
  if (other) return kEncoding8bit;
  return kEncoding7bit;
}

std::string CanonicalLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR LF pair becomes one break, while "\r\r\n" becomes two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Lines end at a CR, with or without an LF; a lone LF counts as an ordinary character.
std::string WrapLines(std::string_view text, size_t width) {
  if (width == 0) width = 76;
  std::string out;
  out.reserve(text.size() + text.size() / width * 2 + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\r', pos);
    size_t next;
    if (end == std::string_view::npos) {
      end = text.size();
      next = end;
    } else {
      next = end + 1;
      if (next < text.size() && text[next] == '\n') ++next;
    }
    std::string_view line = text.substr(pos, end - pos);
    while (line.size() > width) {
      size_t cut = width;
      // Searches backwards for the last break character within the width and cuts after it. At
      // width 10, "hello world again" becomes "hello ", "world " and "again". Without a break
      // character the cut falls at the width, so every pass removes at least one character.
      for (size_t i = width; i-- > 0;) {
        if (IsBreakChar(line[i])) {
          cut = i + 1;
          break;
        }
      }
      out.append(line.data(), cut);
      out += "\r\n";
      line.remove_prefix(cut);
    }
    out.append(line.data(), line.size());
    out.append(text.data() + end, next - end);  // the line's own terminator
    pos = next;
  }
  return out;
}

std::string EncodeBase64(const void* data, size_t size, size_t lineLength) {
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t chars = (size + 2) / 3 * 4;
  // Breaks stand only between lines, never after the last: at length 76, 57 bytes give 76
  // characters and 75 / 76 = 0 breaks, while 60 bytes give 80 characters and one.
  const size_t breaks = lineLength && chars ? (chars - 1) / lineLength : 0;
  std::string out(chars + breaks * 2, '\0');
  char* o = out.data();
  size_t column = 0;
  auto put = [&](char c) {
    // The break is written just before the character that needs a new line, which matches the
    // count above and leaves none at the end.
    if (lineLength && column == lineLength) {
      *o++ = '\r';
      *o++ = '\n';
      column = 0;
    }
    *o++ = c;
    ++column;
  };
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    if (lineLength == 0 || column + 4 <= lineLength) {
      // The whole quantum fits on the current line.
      o[0] = kBase64Alphabet[v >> 18];
      o[1] = kBase64Alphabet[(v >> 12) & 63];
      o[2] = kBase64Alphabet[(v >> 6) & 63];
      o[3] = kBase64Alphabet[v & 63];
      o += 4;
      column += 4;
    } else {
      put(kBase64Alphabet[v >> 18]);
      put(kBase64Alphabet[(v >> 12) & 63]);
      put(kBase64Alphabet[(v >> 6) & 63]);
      put(kBase64Alphabet[v & 63]);
    }
  }
  // One leftover byte fills two characters: "M" (77) gives the indexes 19 and 16, so the result is
  // "TQ==".
  if (size - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put('=');
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

bool DecodeBase64(std::string_view text, std::string& out) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  // The output is cleared before the input is read, so text must not refer to out. A false return
  // can leave the bytes decoded so far in it.
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0, padding = 0;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      // Padding only completes a quantum of two or three characters.
      if (have + padding < 2) return false;
      ++padding;
      if (have + padding > 4) return false;
      continue;
    }
    // After padding only blanks, line breaks or more padding may follow, so "TQ==TQ==" is refused.
    if (padding || table[c] < 0) return false;
    acc = (acc << 6) | uint32_t(table[c]);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  if (padding) {
    // Padding must complete the group of four: "TQ=" fails, although "TQ" without padding is
    // accepted below.
    if (have + padding != 4) return false;
    // Two characters hold 12 bits, and the lower 4 are dropped unchecked: "TQ" gives 19 * 64 + 16
    // = 1232, and 1232 >> 4 is 77, "M". Three characters hold 18 bits and give two bytes.
    if (have == 2) {
      out += static_cast<char>(acc >> 4);
    } else {
      out += static_cast<char>(acc >> 10);
      out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return true;
  }
  if (have == 0) return true;
  // Unpadded tail, as some servers send.
  if (have == 1) return false;
  if (have == 2) {
    out += static_cast<char>(acc >> 4);
  } else {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return true;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::string line;
  line.reserve(256);
  auto finishLine = [&](bool hardBreak) {
    // A blank or tab that would end the line is escaped, so that no transport strips it.
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      auto last = static_cast<unsigned char>(line.back());
      line.pop_back();
      AppendEscape(line, last);
    }
    // Cutting follows the escaping above, which can lengthen the line by two: 76 characters ending
    // in a blank become 78 and need a soft break.
    AppendSoftBroken(out, line);
    if (hardBreak) out += "\r\n";
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Only CR LF ends a line. A lone CR or LF falls through and is escaped as =0D or =0A, so such
    // bytes survive the transport.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      finishLine(true);
      ++i;
    } else if (c == '=' || c == 127 || c >= 128 || (c < 32 && c != '\t')) {
      AppendEscape(line, c);
    } else {
      line += static_cast<char>(c);
    }
  }
  // The last line gets no hard break, so text that didn't end in CR LF doesn't gain one.
  finishLine(false);
  return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow the "="; nearer the end it is copied as it stands.
    if (c == '=' && i + 2 < text.size()) {
      if (text[i + 1] == '\r' && text[i + 2] == '\n') {
        i += 2;
        continue;
      }
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      // "=3D" gives 3 * 16 + 13 = 61, the "=" itself. If either character is not a hexadecimal
      // digit, the "=" is copied and the loop goes on with the next character.
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string EncodeData(std::string_view data, int& encoding, bool isText) {
  // Declared outside the block because data becomes a view of it and is used until the return.
  std::string canonical;
  if (isText) {
    canonical = CanonicalLineBreaks(data);
    data = canonical;
  }
  // A value inside the range is the caller's choice and is kept; otherwise the chosen encoding is
  // written back, so the caller can name it in the message header.
  if (encoding < kEncoding7bit || encoding > kEncodingBase64) {
    encoding = ChooseEncoding(data);
    // Data that is not text keeps its bytes: lone line breaks go quoted-printable, not raw.
    if (!isText && (encoding == kEncoding7bit || encoding == kEncoding8bit) && HasLoneLineBreak(data))
      encoding = kEncodingQuotedPrintable;
  }
  switch (encoding) {
    case kEncodingBase64: return EncodeBase64(data.data(), data.size(), 76);
    case kEncodingQuotedPrintable: return EncodeQuotedPrintable(data);
    default:
      // Reached when the caller asked for 7bit or 8bit itself: lone breaks in such data become CR
      // LF, so the bytes are not preserved.
      if (!isText && HasLoneLineBreak(data)) return WrapLines(CanonicalLineBreaks(data));
      return WrapLines(data);
  }
}

std::string DotStuff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // A dot at the very start opens a line too, but has no CR LF before it for the search to find.
  if (!text.empty() && text[0] == '.') out += '.';
  size_t pos = 0;
  while (true) {
    size_t hit = text.find("\r\n.", pos);
    if (hit == std::string_view::npos) {
      out.append(text.data() + pos, text.size() - pos);
      break;
    }
    // Copies up to and including the dot, then adds a second: "\r\n.\r\n" becomes "\r\n..\r\n" and
    // no longer ends the SMTP data phase. The search resumes after the dot, so a CR LF that
    // follows directly can begin the next match.
    out.append(text.data() + pos, hit + 3 - pos);
    out += '.';
    pos = hit + 3;
  }
  return out;
}

}  // namespace mime
