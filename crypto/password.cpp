/*
 * Stretches a password into 64 bytes of key material and uses such material to seal and open small
 * secrets with Rijndael in CBC mode. Sealing lays out check value, payload and padding in a secure
 * buffer and encrypts it as a whole; opening decrypts into a secure buffer and releases the
 * payload only after the check value matches. Both sides split the key material and place the
 * fields identically, so a layout change must be made in both.
 */
#include "crypto/password.h"

#include <cstring>
#include <new>

#include "crypto/crc16.h"
#include "crypto/rijndael.h"
#include "crypto/secure_buffer.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha512.h"
#include "installation/installation.h"

namespace {

constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                     0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                     0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Big-endian store, the byte order SHA-512 uses for its words and length; the swap produces it on
// a little-endian host.
void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

bool StretchPasswordHash(const void* password, size_t length, uint8_t hash[kPasswordHashSize]) {
  if (password == nullptr || length == 0 || hash == nullptr) return false;
  const size_t message = kPasswordHashSize + length;  // h || password
  // The rounds hash h || password again and again: keep that message already padded as SHA-512
  // blocks and only rewrite h at its start, then compress the blocks from the initial values.
  const size_t padded = (message + 17 + kSha512BlockSize - 1) / kSha512BlockSize * kSha512BlockSize;
  // The 17 extra bytes are the 0x80 marker and the 128-bit length. A 47-byte password gives 111 +
  // 17 = 128, one block; 48 bytes give 129 and so two blocks. The trailing () zeroes the gap
  // between marker and length.
  uint8_t* buffer = new (std::nothrow) uint8_t[padded]();
  if (buffer == nullptr) return false;
  uint8_t h[kPasswordHashSize];
  {
    // First h over password || salt.
    CSha512Context ctx;
    Sha512Init(ctx);
    Sha512Update(ctx, password, length);
    Sha512Update(ctx, installation::PasswordSalt(), installation::kPasswordSaltSize);
    Sha512Final(ctx, h);
  }
  std::memcpy(buffer, h, kPasswordHashSize);
  std::memcpy(buffer + kPasswordHashSize, password, length);
  buffer[message] = 0x80;
  const unsigned __int128 bits = static_cast<unsigned __int128>(message) * 8;
  StoreBE64(buffer + padded - 16, static_cast<uint64_t>(bits >> 64));
  StoreBE64(buffer + padded - 8, static_cast<uint64_t>(bits));
  const size_t blocks = padded / kSha512BlockSize;
  uint64_t state[8];
  for (int round = 0; round < kPasswordStretchRounds; ++round) {
    std::memcpy(state, kSha512Init, sizeof state);
    Sha512Blocks(state, buffer, blocks);
    // Only the first 64 bytes change; password, marker and length stay valid because the message
    // length is the same in each round.
    for (int i = 0; i < 8; ++i) StoreBE64(buffer + 8 * i, state[i]);
  }
  std::memcpy(hash, buffer, kPasswordHashSize);
  SecureWipe(state, sizeof state);
  SecureWipe(h, sizeof h);
  SecureWipe(buffer, padded);
  delete[] buffer;
  return true;
}

size_t EnvelopeSize(size_t n) {
  // A 30-byte payload gives 32, a 31-byte one 64, and an empty one still 32.
  return (n + 2 + kEnvelopeBlockSize - 1) / kEnvelopeBlockSize * kEnvelopeBlockSize;
}

bool EncryptWithPasswordHash(const void* payload, size_t n, const uint8_t* keyMaterial,
                             std::vector<uint8_t>& envelope) {
  envelope.clear();
  if (payload == nullptr || keyMaterial == nullptr) return false;
  const size_t size = EnvelopeSize(n);
  CSecureBytes plain;
  if (!SecureAllocate(plain, size)) return false;
  try {
    uint8_t* p = plain.data();
    std::memcpy(p + 2, payload, n);
    const uint16_t check = Crc16(p + 2, size - 2);
    p[0] = static_cast<uint8_t>(check);
    p[1] = static_cast<uint8_t>(check >> 8);
    std::vector<uint8_t> out(size);
    CRijndael cipher;
    cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);
    cipher.ResetChain();
    cipher.Encrypt(p, out.data(), size, CRijndael::CBC);
    // Swapped in only after encryption has succeeded, so an exception leaves no partial envelope.
    envelope.swap(out);
  } catch (const std::exception&) {
    envelope.clear();
    return false;
  }
  return true;
}

bool DecryptWithPasswordHash(const void* envelope, size_t length, const uint8_t* keyMaterial,
                             uint8_t* payload) {
  if (envelope == nullptr || keyMaterial == nullptr || payload == nullptr) return false;
  if (length == 0 || length % kEnvelopeBlockSize != 0) return false;
  CSecureBytes plain;
  if (!SecureAllocate(plain, length)) return false;
  uint8_t* p = plain.data();
  try {
    CRijndael cipher;
    cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);
    cipher.ResetChain();
    cipher.Decrypt(envelope, p, length, CRijndael::CBC);
  } catch (const std::exception&) {
    return false;
  }
  // length is at least 32 here, so length - 2 cannot wrap. A 16-bit check lets a wrong key through
  // about once in 65,536 tries.
  const uint16_t stored = static_cast<uint16_t>(p[0] | p[1] << 8);
  if (Crc16(p + 2, length - 2) != stored) return false;
  std::memcpy(payload, p + 2, length - 2);
  return true;
}
