// Reference command of the embedding figure: the cipher alone over a file's bytes. Reads the file
// in 1 MiB pieces and encrypts them in one Rijndael CBC chain (32-byte key and block), as the
// embedding of an encrypted document does, without hashing, signing or writing anything.
//   quillora_cipher_file FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "crypto/rijndael.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillora_cipher_file FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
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
      std::perror(argv[1]);
      return 2;
    }
    if (n == 0) break;
    size_t padded = (static_cast<size_t>(n) + 31) / 32 * 32;
    for (size_t i = static_cast<size_t>(n); i < padded; ++i) buf[i] = 0;
    cipher.Encrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  std::printf("%llu bytes, last byte %u\n", static_cast<unsigned long long>(total), buf[0]);
  return 0;
}
