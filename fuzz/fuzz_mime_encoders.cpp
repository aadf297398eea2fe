// Base64 and quoted-printable decode back to their input; wrapping only inserts line breaks; no
// encoded text, once dot-stuffed, can hold the end of the data phase or a lone line break.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mime_encoding.h"

namespace {

std::string WithoutLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Both directions are tested: a CR needs an LF after it, and an LF needs a CR before it. In
// "\r\r\n" the first CR is therefore lone.
bool HasLoneBreak(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) return true;
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return true;
  }
  return false;
}

void CheckLines(const std::string& s, size_t limit) {
  size_t start = 0;
  // With <=, the empty piece after a final CR LF is visited too. The last piece sets start to size
  // + 2, which ends the loop.
  while (start <= s.size()) {
    size_t end = s.find("\r\n", start);
    if (end == std::string::npos) end = s.size();
    if (end - start > limit) abort();
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // Length 0 asks for one unbroken line, so the line limit is checked only for 76.
  for (size_t lineLength : {size_t(0), size_t(76)}) {
    std::string b64 = mime::EncodeBase64(data, size, lineLength);
    std::string back;
    if (!mime::DecodeBase64(b64, back) || back != input) abort();
    if (lineLength) CheckLines(b64, lineLength);
  }
  std::string ignored;
  // Raw input needn't be valid base64; the call only has to return.
  mime::DecodeBase64(input, ignored);

  std::string qp = mime::EncodeQuotedPrintable(input);
  if (mime::DecodeQuotedPrintable(qp) != input) abort();
  CheckLines(qp, 76);
  if (HasLoneBreak(qp)) abort();
  mime::DecodeQuotedPrintable(input);

  std::string wrapped = mime::WrapLines(input);
  // Wrapping may add breaks but must keep all other characters in order, so both sides are
  // compared without them.
  if (WithoutLineBreaks(wrapped) != WithoutLineBreaks(input)) abort();
  if (wrapped.size() < input.size()) abort();
  // The limit is checked on canonical text because CheckLines splits only at CR LF: short lines
  // that end in a lone CR would count as one long line.
  std::string canonical = mime::CanonicalLineBreaks(input);
  CheckLines(mime::WrapLines(canonical), 76);

  for (bool isText : {true, false}) {
    for (int encoding = mime::kEncodingAuto; encoding <= mime::kEncodingBase64; ++encoding) {
      // EncodeData may replace the requested encoding, so it gets a copy, and the value it leaves
      // there selects the decoder below.
      int used = encoding;
      std::string encoded = mime::EncodeData(input, used, isText);
      if (used < mime::kEncoding7bit || used > mime::kEncodingBase64) abort();
      if (HasLoneBreak(encoded)) abort();
      std::string stuffed = mime::DotStuff(encoded);
      // The second test covers a dot line at the very start, which has no CR LF before it.
      if (stuffed.find("\r\n.\r\n") != std::string::npos || stuffed.rfind(".\r\n", 0) == 0) abort();
      if (used == mime::kEncodingBase64 || used == mime::kEncodingQuotedPrintable) {
        std::string decoded;
        if (used == mime::kEncodingBase64) {
          if (!mime::DecodeBase64(encoded, decoded)) abort();
        } else {
          decoded = mime::DecodeQuotedPrintable(encoded);
        }
        // Text is compared with its canonical form, since its line breaks are normalised before
        // encoding; other data must come back byte for byte.
        if (decoded != (isText ? canonical : std::string(input))) abort();
      }
    }
  }
  return 0;
}
