// MIME transfer encodings for outgoing mail: the automatic choice, 7bit/8bit line wrapping,
// quoted-printable, base64, and the dot-stuffing of the SMTP data phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mime {

// Transfer encodings of a body part or attachment.
enum : int {
  kEncodingAuto = 0,
  kEncoding7bit = 1,
  kEncoding8bit = 2,
  kEncodingQuotedPrintable = 3,
  kEncodingBase64 = 4,
};

// "7bit", "8bit", "quoted-printable" or "base64"; empty for the automatic value.
const char* EncodingName(int encoding);

// The automatic choice: base64 when fewer than 90 per cent of the bytes are printable (9, 10, 13,
// 32-126), else quoted-printable when a line (ended by CR) is longer than 77 characters, else 8bit
// when any other byte occurs, else 7bit. An empty text is 7bit.
int ChooseEncoding(std::string_view text);

// Line breaks made canonical: every lone CR and every lone LF becomes CR LF.
std::string CanonicalLineBreaks(std::string_view text);

// Each line (ended by CR LF, or CR) longer than 76 characters is cut into pieces of at most 76:
// a piece ends after the last of " -;.,?!" within its first 76 characters, or after exactly 76
// when there is none. Every piece is followed by CR LF. Only CR LF pairs are ever inserted.
std::string WrapLines(std::string_view text, size_t width = 76);

// Base64 (RFC 2045 alphabet) of the bytes; lineLength 0 gives one line, otherwise the text is
// broken with CR LF after every lineLength characters.
std::string EncodeBase64(const void* data, size_t size, size_t lineLength = 0);
inline std::string EncodeBase64(std::string_view text, size_t lineLength = 0) {
  return EncodeBase64(text.data(), text.size(), lineLength);
}
// Decodes base64, skipping CR, LF, blanks and tabs; false on any other character outside the
// alphabet, on misplaced padding or on a truncated quantum.
bool DecodeBase64(std::string_view text, std::string& out);

// Quoted-printable: "=", DEL, every control byte except TAB and a CR LF pair, and every byte from
// 128 up become "=XX"; a blank or tab ending a line becomes "=XX"; lines longer than 76 characters
// get soft breaks ("=" CR LF) without splitting an escape.
std::string EncodeQuotedPrintable(std::string_view text);
// Reverses EncodeQuotedPrintable (soft breaks removed, escapes decoded, everything else kept).
std::string DecodeQuotedPrintable(std::string_view text);

// Encodes a part's data with the given encoding (kEncodingAuto picks one and stores it back).
// Text parts are made canonical (CR LF line breaks) first; 7bit and 8bit data never carry a lone
// CR or LF, so nothing in the data can end the SMTP data phase.
std::string EncodeData(std::string_view data, int& encoding, bool isText);

// Dot-stuffing: a "." at the start of the text or after CR LF is doubled.
std::string DotStuff(std::string_view text);

}  // namespace mime
