// SHA-1 (FIPS 180-1): 20-byte digests over 64-byte blocks. Used by the system-state mixer of the
// random generator.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1DigestSize = 20;

struct CSha1Context {
  uint32_t m_h[5];
  uint64_t m_nBytes;    // message length so far, in bytes
  uint8_t m_block[64];  // bytes waiting for a full block
  size_t m_nBlockUsed;
};

void Sha1Init(CSha1Context& ctx);
// A zero length update is accepted and changes nothing.
void Sha1Update(CSha1Context& ctx, const void* data, size_t length);
// Writes the digest of everything added so far. The context is left as it was, so more data may be
// added and another digest taken (the mixer relies on this).
void Sha1Final(const CSha1Context& ctx, uint8_t digest[kSha1DigestSize]);
// One-shot; does nothing when digest is null.
void Sha1(const void* data, size_t length, uint8_t* digest);
