// Reference commands of the embedding and review figures: the cipher alone over a file's bytes.
// Reads the file in 1 MiB pieces and runs them through one Rijndael CBC chain (32-byte key and
// block), as the embedding of an encrypted document does, without hashing, signing or writing
// anything; with --decrypt it decrypts them instead and writes the result to OUT (no sync), as a
// bare decrypting export does before anything checks it.
//   quillora_cipher_file FILE
//   quillora_cipher_file --decrypt FILE OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/rijndael.h"

int main(int argc, char** argv) {
  const bool decrypt = argc == 4 && std::strcmp(argv[1], "--decrypt") == 0;
  if (argc != 2 && !decrypt) {
    std::fprintf(stderr, "usage: quillora_cipher_file FILE | --decrypt FILE OUT\n");
    return 2;
  }
  const char* path = decrypt ? argv[2] : argv[1];
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 2;
  }
  int out = -1;
  if (decrypt) {
    out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      std::perror(argv[3]);
      return 2;
    }
  }
  uint8_t key[64];
  for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  CRijndael cipher;
  cipher.MakeKey(key, key + 32, 32, 32);
  cipher.ResetChain();
  std::vector<uint8_t> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      std::perror(path);
      return 2;
    }
    if (n == 0) break;
    size_t padded = (static_cast<size_t>(n) + 31) / 32 * 32;
    for (size_t i = static_cast<size_t>(n); i < padded; ++i) buf[i] = 0;
    if (decrypt) {
      cipher.Decrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) {
        std::perror(argv[3]);
        return 2;
      }
    } else {
      cipher.Encrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
    }
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (out >= 0 && ::close(out) != 0) {
    std::perror(argv[3]);
    return 2;
  }
  std::printf("%llu bytes, last byte %u\n", static_cast<unsigned long long>(total), buf[0]);
  return 0;
}
