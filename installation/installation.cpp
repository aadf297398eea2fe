/*
 * Turns the compiled-in character constants into the forms callers use: hexadecimal text becomes
 * bytes or 32-bit words, and plain text becomes strings. Each accessor converts its constant on
 * the first call, keeps the result in a function-local static and returns a pointer or reference
 * into it. The language makes that first initialisation thread-safe. The pointers carry no length,
 * so callers rely on the size constants in the header.
 */
#include "installation/installation.h"

#include <array>
#include <cstring>
#include <vector>

namespace installation::generated {
extern const char kPasswordSaltHex[];
extern const char kSmtpPassPhrase[];
extern const char kRootModulus128Hex[];
extern const char kRootModulus256Hex[];
extern const char kWebAddress[];
extern const char kDownloadAddress[];
extern const char kHomeAddress[];
extern const char kSubmissionMailbox[];
extern const char kFooterClosingText[];
extern const char kExampleSmtpServer[];
extern const char kDonateAddress[];
extern const char kShareAddress[];
}  // namespace installation::generated

namespace installation {
namespace {

// A character that is not a hexadecimal digit counts as 0, and no error is reported.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Big-endian hexadecimal text to bytes in the same order.
std::vector<uint8_t> HexBytes(const char* hex) {
  // Two digits make one byte, so an odd last digit is ignored.
  std::vector<uint8_t> out(std::strlen(hex) / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  return out;
}

// Big-endian hexadecimal modulus to words, least significant word first.
std::vector<uint32_t> HexWords(const char* hex) {
  std::vector<uint8_t> bytes = HexBytes(hex);
  // The byte count must be a multiple of 4, because the loop below stores every byte and there is
  // a word only for each full four.
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t fromLow = bytes.size() - 1 - i;
    // Bytes are placed by their distance from the end: "0102030405060708" gives words[0] =
    // 0x05060708 and words[1] = 0x01020304.
    words[fromLow / 4] |= uint32_t{bytes[i]} << (8 * (fromLow % 4));
  }
  return words;
}

}  // namespace

const uint8_t* PasswordSalt() {
  static const std::vector<uint8_t> salt = HexBytes(generated::kPasswordSaltHex);
  return salt.data();
}

const std::string& SmtpPassPhrase() {
  static const std::string s(generated::kSmtpPassPhrase);
  return s;
}

const uint32_t* RootModulus128() {
  static const std::vector<uint32_t> n = HexWords(generated::kRootModulus128Hex);
  return n.data();
}

const uint32_t* RootModulus256() {
  static const std::vector<uint32_t> n = HexWords(generated::kRootModulus256Hex);
  return n.data();
}

// The name is pasted after "k", so WebAddress reads generated::kWebAddress. A new setting needs a
// constant of that form and a declaration in the header.
#define QUILLORA_TEXT_SETTING(Name)                 \
  const std::string& Name() {                       \
    static const std::string s(generated::k##Name); \
    return s;                                       \
  }
QUILLORA_TEXT_SETTING(WebAddress)
QUILLORA_TEXT_SETTING(DownloadAddress)
QUILLORA_TEXT_SETTING(HomeAddress)
QUILLORA_TEXT_SETTING(SubmissionMailbox)
QUILLORA_TEXT_SETTING(FooterClosingText)
QUILLORA_TEXT_SETTING(ExampleSmtpServer)
QUILLORA_TEXT_SETTING(DonateAddress)
QUILLORA_TEXT_SETTING(ShareAddress)
#undef QUILLORA_TEXT_SETTING

}  // namespace installation
