// quillora-cli hash FILE: the SHA-512 of a file as the program shows it ("SHA512: ..."), or as
// plain lower-case hexadecimal with --hex.
#include <cstring>
#include <iostream>

#include "cli/command.h"
#include "crypto/bignum.h"
#include "records/container_file.h"

namespace {

const char kHashUsage[] =
    "Usage: quillora-cli hash [--hex] FILE\n\n"
    "Prints the SHA-512 hash of FILE as the signature screens show it: \"SHA512: \" and the\n"
    "digest as one upper-case hexadecimal number (bytes from last to first, no leading zeros).\n\n"
    "  --hex    print the digest as plain lower-case hexadecimal followed by the file name,\n"
    "           as sha512sum does\n"
    "  --help   show this text\n\n"
    "Exit status: 0 hashed, 2 bad usage or unreadable file.\n";

// Reads the digest as one number whose lowest byte comes first. A digest ending in the bytes 3C 0A
// therefore starts the text with "A3C": the last byte leads, and its leading zero is dropped.
std::string HashText(const uint8_t digest[kSha512DigestSize]) {
  DIGIT_T words[kSha512DigestSize / 4];
  std::memcpy(words, digest, sizeof words);  // little-endian words: the last byte is the top one
  std::string text = CBigNumber::BNToText(words, kSha512DigestSize / 4, 16);
  // Changes a to f only, so the decimal digits stay as they are and the result is upper case
  // whichever case BNToText uses.
  for (auto& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return "SHA512: " + text;
}

// Writes the bytes in order, high half first: 0x3A becomes "3a" and 0x05 becomes "05". Leading
// zeros stay, so the text is always two characters per byte, 128 in all, unlike HashText.
std::string PlainHex(const uint8_t digest[kSha512DigestSize]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kSha512DigestSize; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

int RunHash(const std::vector<std::string>& args) {
  bool hex = false;
  std::string path;
  bool havePath = false;
  // Arguments are handled strictly from left to right, so --help wins over a later mistake but not
  // over an earlier one.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHashUsage;
      return cli::kExitOk;
    }
    if (a == "--hex") {
      hex = true;
    } else if (a == "--" && i + 1 < args.size() && !havePath) {
      // Takes the next word as the path whatever it looks like, so "hash -- --hex" reads a file
      // named --hex. Words after that are treated as options again, and a "--" with nothing behind
      // it ends as an unknown option.
      path = args[++i];
      havePath = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return cli::Fail(cli::kExitUsage, "hash: unknown option '" + a + "' (see 'quillora-cli hash --help')");
    } else if (!havePath) {
      path = a;
      havePath = true;
    } else {
      return cli::Fail(cli::kExitUsage, "hash: one file only (see 'quillora-cli hash --help')");
    }
  }
  if (!havePath) return cli::Fail(cli::kExitUsage, "hash: no file given (see 'quillora-cli hash --help')");
  CMemoryLog log;
  uint8_t digest[kSha512DigestSize];
  if (!HashFile(path, log, digest))
    return cli::Fail(cli::kExitUsage, "hash: cannot read '" + path + "': Error during hash");
  if (hex) {
    std::cout << PlainHex(digest) << "  " << path << "\n";
  } else {
    std::cout << HashText(digest) << "\n";
  }
  // If writing the result put std::cout in a failed state, the command returns 2, so a script does
  // not take missing output for success.
  return std::cout.good() ? cli::kExitOk : cli::kExitUsage;
}

}  // namespace

QUILLORA_CLI_COMMAND("hash", "print the SHA-512 hash of a file", RunHash);
