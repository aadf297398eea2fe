#include "crypto/sha512.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "crypto/secure_wipe.h"

namespace {

constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr uint64_t kInit[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                               0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                               0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

#define SHA512_S0(x) (Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39))
#define SHA512_S1(x) (Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41))
#define SHA512_s0(x) (Rotr(x, 1) ^ Rotr(x, 8) ^ ((x) >> 7))
#define SHA512_s1(x) (Rotr(x, 19) ^ Rotr(x, 61) ^ ((x) >> 6))
// Ch as ((f ^ g) & e) ^ g, and as (e & f) + (~e & g) where one instruction does ~e & g (andn).
#define SHA512_CH(e, f, g) (((f ^ g) & e) ^ g)
#define SHA512_CH_ANDN(e, f, g) ((e & f) + (~e & g))

// The block's working variables added to the state.
__attribute__((always_inline)) inline void AddToState(uint64_t state[8], uint64_t a, uint64_t b, uint64_t c,
                                                      uint64_t d, uint64_t e, uint64_t f, uint64_t g,
                                                      uint64_t h) {
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// One round; the eight working variables rotate through the macro's parameters instead of being
// moved. w is the round's message word, k its constant. Maj is ((a ^ b) & (b ^ c)) ^ b, and a ^ b
// carries over as the next round's b ^ c (bc), which saves two operations a round where no
// instruction does Maj at once (the WebAssembly build runs this code).
#define SHA512_ROUND(a, b, c, d, e, f, g, h, w, k)                   \
  do {                                                               \
    uint64_t t1 = h + SHA512_S1(e) + SHA512_CH(e, f, g) + (k) + (w); \
    uint64_t ab = a ^ b;                                             \
    uint64_t t2 = SHA512_S0(a) + ((ab & bc) ^ b);                    \
    bc = ab;                                                         \
    d += t1;                                                         \
    h = t1 + t2;                                                     \
  } while (0)

// A round with the message word and round constant already added together (wk), which updates h
// and d in place; Maj as in SHA512_ROUND above.
#define SHA512_ROUND_PRESUMMED(CH, a, b, c, d, e, f, g, h, wk) \
  do {                                                         \
    h += (wk) + CH(e, f, g) + SHA512_S1(e);                    \
    d += h;                                                    \
    uint64_t ab = a ^ b;                                       \
    h += ((ab & bc) ^ b) + SHA512_S0(a);                       \
    bc = ab;                                                   \
  } while (0)

// Message schedule word i (i >= 16) in a 16-word ring.
#define SHA512_W(i) (W[(i)&15] += SHA512_s1(W[((i)-2) & 15]) + W[((i)-7) & 15] + SHA512_s0(W[((i)-15) & 15]))

// Eight rounds from round i, the working variables rotating through ROUND's parameters: ROUND(a, b,
// c, d, e, f, g, h, n) runs round n, and STEP(t) (a schedule step woven in between the rounds, or
// nothing) follows every second round.
#define SHA512_EIGHT_ROUNDS(ROUND, STEP, i) \
  ROUND(a, b, c, d, e, f, g, h, (i) + 0);   \
  ROUND(h, a, b, c, d, e, f, g, (i) + 1);   \
  STEP((i) / 2);                            \
  ROUND(g, h, a, b, c, d, e, f, (i) + 2);   \
  ROUND(f, g, h, a, b, c, d, e, (i) + 3);   \
  STEP((i) / 2 + 1);                        \
  ROUND(e, f, g, h, a, b, c, d, (i) + 4);   \
  ROUND(d, e, f, g, h, a, b, c, (i) + 5);   \
  STEP((i) / 2 + 2);                        \
  ROUND(c, d, e, f, g, h, a, b, (i) + 6);   \
  ROUND(b, c, d, e, f, g, h, a, (i) + 7);   \
  STEP((i) / 2 + 3)
#define SHA512_NO_STEP(t) (void)0

// The portable rounds: the first sixteen take the message words as read, the others the schedule's.
#define SHA512_ROUND_READ(a, b, c, d, e, f, g, h, n) SHA512_ROUND(a, b, c, d, e, f, g, h, W[n], K[n])
#define SHA512_ROUND_SCHEDULED(a, b, c, d, e, f, g, h, n) \
  SHA512_ROUND(a, b, c, d, e, f, g, h, SHA512_W(n), K[n])
#define SHA512_8ROUNDS_FIRST(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_READ, SHA512_NO_STEP, i)
#define SHA512_8ROUNDS(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_SCHEDULED, SHA512_NO_STEP, i)

__attribute__((always_inline)) inline void CompressBlocks(uint64_t state[8], const uint8_t* p, size_t count) {
  uint64_t W[16];
  for (; count != 0; --count, p += kSha512BlockSize) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t bc = b ^ c;
    for (int i = 0; i < 16; ++i) W[i] = LoadBE64(p + 8 * i);
    SHA512_8ROUNDS_FIRST(0);
    SHA512_8ROUNDS_FIRST(8);
    SHA512_8ROUNDS(16);
    SHA512_8ROUNDS(24);
    SHA512_8ROUNDS(32);
    SHA512_8ROUNDS(40);
    SHA512_8ROUNDS(48);
    SHA512_8ROUNDS(56);
    SHA512_8ROUNDS(64);
    SHA512_8ROUNDS(72);
    AddToState(state, a, b, c, d, e, f, g, h);
  }
  SecureWipe(W, sizeof W);
}

#if defined(__x86_64__)
#define SHA512_ROUND_WK(a, b, c, d, e, f, g, h, wk) \
  SHA512_ROUND_PRESUMMED(SHA512_CH_ANDN, a, b, c, d, e, f, g, h, wk)

#define VROR(x, n) _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - (n)))

// Schedule step t: message words 16 + 2t and 17 + 2t from the 16-word ring in X[0..7] (two words
// per register; X[t & 7] holds words 2t and 2t + 1 before the step), stored as word + constant.
#define SHA512_SCHEDULE(t)                                                                         \
  do {                                                                                             \
    constexpr int j = (t)&7;                                                                       \
    __m128i w15 = _mm_alignr_epi8(X[(j + 1) & 7], X[j], 8);                                        \
    __m128i w7 = _mm_alignr_epi8(X[(j + 5) & 7], X[(j + 4) & 7], 8);                               \
    __m128i w2 = X[(j + 7) & 7];                                                                   \
    __m128i s0 = _mm_xor_si128(_mm_xor_si128(VROR(w15, 1), VROR(w15, 8)), _mm_srli_epi64(w15, 7)); \
    __m128i s1 = _mm_xor_si128(_mm_xor_si128(VROR(w2, 19), VROR(w2, 61)), _mm_srli_epi64(w2, 6));  \
    X[j] = _mm_add_epi64(_mm_add_epi64(X[j], s0), _mm_add_epi64(w7, s1));                          \
    _mm_store_si128(                                                                               \
        reinterpret_cast<__m128i*>(WK + 16 + 2 * (t)),                                             \
        _mm_add_epi64(X[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 16 + 2 * (t))))); \
  } while (0)

// Eight rounds from round i with the schedule steps for rounds i + 16 .. i + 23 woven in, so that
// the vector unit computes the schedule while the integer units run the rounds.
#define SHA512_ROUND_AT(a, b, c, d, e, f, g, h, n) SHA512_ROUND_WK(a, b, c, d, e, f, g, h, WK[n])
#define SHA512_8ROUNDS_SCHEDULE(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_AT, SHA512_SCHEDULE, i)
#define SHA512_8ROUNDS_WK(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_AT, SHA512_NO_STEP, i)

// AVX2 and BMI2: the message schedule two words at a time in vector registers alongside the
// rounds, which use flag-free rotates (rorx) and andn. Its 80 rounds are unrolled on purpose.
// NOLINTNEXTLINE(readability-function-size)
__attribute__((target("avx2,bmi,bmi2"))) void CompressBlocksAvx2(uint64_t state[8], const uint8_t* p,
                                                                 size_t count) {
  alignas(32) uint64_t WK[80];
  const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  for (; count != 0; --count, p += kSha512BlockSize) {
    __m128i X[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      X[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(WK + 2 * i),
                      _mm_add_epi64(X[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 2 * i))));
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t bc = b ^ c;
    SHA512_8ROUNDS_SCHEDULE(0);
    SHA512_8ROUNDS_SCHEDULE(8);
    SHA512_8ROUNDS_SCHEDULE(16);
    SHA512_8ROUNDS_SCHEDULE(24);
    SHA512_8ROUNDS_SCHEDULE(32);
    SHA512_8ROUNDS_SCHEDULE(40);
    SHA512_8ROUNDS_SCHEDULE(48);
    SHA512_8ROUNDS_SCHEDULE(56);
    SHA512_8ROUNDS_WK(64);
    SHA512_8ROUNDS_WK(72);
    AddToState(state, a, b, c, d, e, f, g, h);
  }
  SecureWipe(WK, sizeof WK);
}

using BlocksFn = void (*)(uint64_t*, const uint8_t*, size_t);

BlocksFn ChooseBlocks() {
  // QUILLORA_PORTABLE_CRYPTO (non-empty, not "0") keeps to the portable code, as the cipher does.
  const char* portable = std::getenv("QUILLORA_PORTABLE_CRYPTO");
  if (portable && *portable && std::strcmp(portable, "0") != 0) return Sha512BlocksPortable;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    return CompressBlocksAvx2;
  return Sha512BlocksPortable;
}
#endif

#if defined(__wasm_simd128__)
// WebAssembly with SIMD (the verifier page's module built with -msimd128): the message schedule
// two words at a time in 128-bit vectors, stored as word + constant, woven in between the rounds
// as on x86; the rounds themselves in 64-bit locals, which the browser keeps in registers. There
// is no andn.
#define SHA512_ROUND_V(a, b, c, d, e, f, g, h, wk) \
  SHA512_ROUND_PRESUMMED(SHA512_CH, a, b, c, d, e, f, g, h, wk)

#define VROR64(x, n) wasm_v128_or(wasm_u64x2_shr(x, n), wasm_i64x2_shl(x, 64 - (n)))

// Schedule step t, as SHA512_SCHEDULE on x86.
#define SHA512_SCHEDULE_V(t)                                                                                 \
  do {                                                                                                       \
    constexpr int j = (t)&7;                                                                                 \
    v128_t w15 = wasm_i8x16_shuffle(X[j], X[(j + 1) & 7], 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  \
                                    21, 22, 23);                                                             \
    v128_t w7 = wasm_i8x16_shuffle(X[(j + 4) & 7], X[(j + 5) & 7], 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, \
                                   19, 20, 21, 22, 23);                                                      \
    v128_t w2 = X[(j + 7) & 7];                                                                              \
    v128_t s0 = wasm_v128_xor(wasm_v128_xor(VROR64(w15, 1), VROR64(w15, 8)), wasm_u64x2_shr(w15, 7));        \
    v128_t s1 = wasm_v128_xor(wasm_v128_xor(VROR64(w2, 19), VROR64(w2, 61)), wasm_u64x2_shr(w2, 6));         \
    X[j] = wasm_i64x2_add(wasm_i64x2_add(X[j], s0), wasm_i64x2_add(w7, s1));                                 \
    wasm_v128_store(WK + 16 + 2 * (t), wasm_i64x2_add(X[j], wasm_v128_load(K + 16 + 2 * (t))));              \
  } while (0)

#define SHA512_ROUND_AT_V(a, b, c, d, e, f, g, h, n) SHA512_ROUND_V(a, b, c, d, e, f, g, h, WK[n])
#define SHA512_8ROUNDS_SCHEDULE_V(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_AT_V, SHA512_SCHEDULE_V, i)
#define SHA512_8ROUNDS_V(i) SHA512_EIGHT_ROUNDS(SHA512_ROUND_AT_V, SHA512_NO_STEP, i)

// Its 80 rounds are unrolled on purpose.
// NOLINTNEXTLINE(readability-function-size)
void CompressBlocksSimd128(uint64_t state[8], const uint8_t* p, size_t count) {
  alignas(16) uint64_t WK[80];
  for (; count != 0; --count, p += kSha512BlockSize) {
    v128_t X[8];
    for (int i = 0; i < 8; ++i) {
      const v128_t in = wasm_v128_load(p + 16 * i);
      X[i] = wasm_i8x16_shuffle(in, in, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
      wasm_v128_store(WK + 2 * i, wasm_i64x2_add(X[i], wasm_v128_load(K + 2 * i)));
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t bc = b ^ c;
    SHA512_8ROUNDS_SCHEDULE_V(0);
    SHA512_8ROUNDS_SCHEDULE_V(8);
    SHA512_8ROUNDS_SCHEDULE_V(16);
    SHA512_8ROUNDS_SCHEDULE_V(24);
    SHA512_8ROUNDS_SCHEDULE_V(32);
    SHA512_8ROUNDS_SCHEDULE_V(40);
    SHA512_8ROUNDS_SCHEDULE_V(48);
    SHA512_8ROUNDS_SCHEDULE_V(56);
    SHA512_8ROUNDS_V(64);
    SHA512_8ROUNDS_V(72);
    AddToState(state, a, b, c, d, e, f, g, h);
  }
  SecureWipe(WK, sizeof WK);
}
#endif

}  // namespace

void Sha512BlocksPortable(uint64_t h[8], const uint8_t* blocks, size_t count) {
  CompressBlocks(h, blocks, count);
}

void Sha512Blocks(uint64_t h[8], const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
  static const BlocksFn chosen = ChooseBlocks();
  chosen(h, blocks, count);
#elif defined(__wasm_simd128__)
  CompressBlocksSimd128(h, blocks, count);
#else
  CompressBlocks(h, blocks, count);
#endif
}

void Sha512Init(CSha512Context& ctx) {
  std::memcpy(ctx.m_h, kInit, sizeof kInit);
  ctx.m_nBitsLow = 0;
  ctx.m_nBitsHigh = 0;
  std::memset(ctx.m_block, 0, sizeof ctx.m_block);
  ctx.m_nBlockUsed = 0;
  ctx.m_nDigestLength = kSha512DigestSize;
}

void Sha512Update(CSha512Context& ctx, const void* data, size_t length) {
  if (length == 0 || data == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t bits = static_cast<uint64_t>(length) << 3;
  ctx.m_nBitsHigh += static_cast<uint64_t>(length) >> 61;
  ctx.m_nBitsLow += bits;
  if (ctx.m_nBitsLow < bits) ++ctx.m_nBitsHigh;
  if (ctx.m_nBlockUsed != 0) {
    size_t take = kSha512BlockSize - ctx.m_nBlockUsed;
    if (take > length) take = length;
    std::memcpy(ctx.m_block + ctx.m_nBlockUsed, p, take);
    ctx.m_nBlockUsed += take;
    p += take;
    length -= take;
    if (ctx.m_nBlockUsed < kSha512BlockSize) return;
    Sha512Blocks(ctx.m_h, ctx.m_block, 1);
    ctx.m_nBlockUsed = 0;
  }
  if (length >= kSha512BlockSize) {
    size_t blocks = length / kSha512BlockSize;
    Sha512Blocks(ctx.m_h, p, blocks);
    p += blocks * kSha512BlockSize;
    length -= blocks * kSha512BlockSize;
  }
  if (length != 0) {
    std::memcpy(ctx.m_block, p, length);
    ctx.m_nBlockUsed = length;
  }
}

void Sha512Final(CSha512Context& ctx, uint8_t digest[kSha512DigestSize]) {
  size_t used = ctx.m_nBlockUsed;
  ctx.m_block[used++] = 0x80;
  if (used > kSha512BlockSize - 16) {
    std::memset(ctx.m_block + used, 0, kSha512BlockSize - used);
    Sha512Blocks(ctx.m_h, ctx.m_block, 1);
    used = 0;
  }
  std::memset(ctx.m_block + used, 0, kSha512BlockSize - 16 - used);
  StoreBE64(ctx.m_block + kSha512BlockSize - 16, ctx.m_nBitsHigh);
  StoreBE64(ctx.m_block + kSha512BlockSize - 8, ctx.m_nBitsLow);
  Sha512Blocks(ctx.m_h, ctx.m_block, 1);
  if (digest != nullptr) {
    for (int i = 0; i < 8; ++i) StoreBE64(digest + 8 * i, ctx.m_h[i]);
  }
  SecureWipe(&ctx, sizeof ctx);
}

void Sha512(const void* data, size_t length, uint8_t* digest) {
  if (digest == nullptr) return;
  CSha512Context ctx;
  Sha512Init(ctx);
  Sha512Update(ctx, data, length);
  Sha512Final(ctx, digest);
}
