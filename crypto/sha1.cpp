/*
 * Computes SHA-1 incrementally: the context carries five chaining words, a byte count and up to 63
 * pending bytes between calls. Initialisation must come first, then updates feed full 64-byte
 * blocks to the compression step and keep the remainder. Finalisation pads a copy through the same
 * update path, then wipes that copy.
 */
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/secure_wipe.h"

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; callers pass 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

void Compress(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  SecureWipe(w, sizeof w);
}

}  // namespace

void Sha1Init(CSha1Context& ctx) {
  ctx.m_h[0] = 0x67452301;
  ctx.m_h[1] = 0xEFCDAB89;
  ctx.m_h[2] = 0x98BADCFE;
  ctx.m_h[3] = 0x10325476;
  ctx.m_h[4] = 0xC3D2E1F0;
  ctx.m_nBytes = 0;
  ctx.m_nBlockUsed = 0;
  std::memset(ctx.m_block, 0, sizeof ctx.m_block);
}

void Sha1Update(CSha1Context& ctx, const void* data, size_t length) {
  if (length == 0 || data == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx.m_nBytes += length;
  if (ctx.m_nBlockUsed != 0) {
    size_t take = 64 - ctx.m_nBlockUsed;
    if (take > length) take = length;
    std::memcpy(ctx.m_block + ctx.m_nBlockUsed, p, take);
    ctx.m_nBlockUsed += take;
    p += take;
    length -= take;
    // Still short of 64 means the input is used up. With 60 bytes pending and 10 arriving, 4
    // complete the block and 6 are buffered below.
    if (ctx.m_nBlockUsed < 64) return;
    Compress(ctx.m_h, ctx.m_block);
    ctx.m_nBlockUsed = 0;
  }
  for (; length >= 64; p += 64, length -= 64) Compress(ctx.m_h, p);
  if (length != 0) {
    std::memcpy(ctx.m_block, p, length);
    ctx.m_nBlockUsed = length;
  }
}

void Sha1Final(const CSha1Context& ctx, uint8_t digest[kSha1DigestSize]) {
  CSha1Context c = ctx;
  // Taken before padding, because Sha1Update also adds the padding to m_nBytes.
  uint64_t bits = c.m_nBytes * 8;
  uint8_t pad[72] = {0x80};
  // Leaves 8 bytes for the length at a block's end: 3 used gives 53 + 8, filling one block; 56
  // used gives 64 + 8, filling two and all of pad.
  size_t padLen = (c.m_nBlockUsed < 56) ? 56 - c.m_nBlockUsed : 120 - c.m_nBlockUsed;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1Update(c, pad, padLen + 8);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(c.m_h[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(c.m_h[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(c.m_h[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(c.m_h[i]);
  }
  SecureWipe(&c, sizeof c);
}

void Sha1(const void* data, size_t length, uint8_t* digest) {
  if (digest == nullptr) return;
  CSha1Context ctx;
  Sha1Init(ctx);
  Sha1Update(ctx, data, length);
  Sha1Final(ctx, digest);
  SecureWipe(&ctx, sizeof ctx);
}
