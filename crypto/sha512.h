// SHA-512 (FIPS 180-2): 64-byte digests over 128-byte blocks. File hashes, record hashes, signature
// contents, password hashing and entropy condensing all use it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha512DigestSize = 64;
constexpr size_t kSha512BlockSize = 128;

struct CSha512Context {
  uint64_t m_h[8];      // chaining values
  uint64_t m_nBitsLow;  // 128-bit message bit count
  uint64_t m_nBitsHigh;
  uint8_t m_block[kSha512BlockSize];  // bytes waiting for a full block
  size_t m_nBlockUsed;
  size_t m_nDigestLength;  // always 64
};

void Sha512Init(CSha512Context& ctx);
// A zero length update is accepted and changes nothing.
void Sha512Update(CSha512Context& ctx, const void* data, size_t length);
// Writes the digest and wipes the context; Sha512Init starts it again.
void Sha512Final(CSha512Context& ctx, uint8_t digest[kSha512DigestSize]);
// One-shot; does nothing when digest is null.
void Sha512(const void* data, size_t length, uint8_t* digest);

// Compresses whole 128-byte blocks into the chaining values with the fastest variant this
// processor runs (AVX2 and BMI2 where present; the portable code when QUILLORA_PORTABLE_CRYPTO is
// set to a non-empty value other than "0"). Exposed for tests that check every variant.
void Sha512Blocks(uint64_t h[8], const uint8_t* blocks, size_t count);
// The portable variant, always available.
void Sha512BlocksPortable(uint64_t h[8], const uint8_t* blocks, size_t count);
