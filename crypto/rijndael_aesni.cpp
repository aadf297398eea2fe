// Rijndael rounds on the processor's AES instructions. This file alone is compiled with
// -maes -mssse3 -msse4.1; CRijndael calls it only after Supported() confirmed the instructions.
//
// 16-byte blocks are AES rounds as they stand. A 32-byte block is two 4-column halves, and one
// Rijndael round on it is one AES round on each half after a byte permutation: AESENC shifts row r
// of each half by r columns within the half, while the 8-column cipher shifts rows 1, 2, 3 by
// 1, 3, 4 columns across the whole block. So before each round the bytes that must cross between
// the halves are swapped (PBLENDVB with one mask, both ways) and each half is then rearranged
// (PSHUFB) so that the instruction's own row shift lands every byte where the 8-column shift
// puts it. SubBytes works byte by byte and commutes with any permutation, and MixColumns and
// AddRoundKey are per column, so the rest of the AES round is exactly the Rijndael round.
// Decryption does the same with the inverse shift (AESDEC's InvShiftRows against offsets 7, 5, 4).
#include "crypto/rijndael_aesni.h"

#include <cstdlib>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__AES__) && defined(__SSSE3__) && \
    defined(__SSE4_1__)
#define QUILLORA_HAVE_AESNI 1
#include <immintrin.h>
#endif

namespace rijndael_aesni {

#ifdef QUILLORA_HAVE_AESNI

namespace {

struct Masks {
  uint8_t blendEnc[16], shuffleEnc[16], blendDec[16], shuffleDec[16];
};

// Byte 4 * k + r of a half is row r of column k. AESENC's row shift moves input column k of row r
// to output column (k - r) mod 4 of its half; the 8-column shift wants output column c of half 0 to
// hold block column (c + kColumnShift[r]) mod 8. So input column k must hold block column
// ((k - r) mod 4 + kColumnShift[r]) mod 8: after the swap it sits in column (that mod 4) of the half, which
// PSHUFB moves to column k. AESDEC moves input column k to output column (k + r) mod 4, and output
// column c must hold block column (c - kColumnShift[r]) mod 8. Half 1 needs every block column moved by 4, so
// the two halves exchange exactly the same byte positions and share both masks.
constexpr Masks MakeMasks() {
  constexpr int kColumnShift[4] = {0, 1, 3, 4};
  Masks m{};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      int srcEnc = ((k - r + 4) % 4 + kColumnShift[r]) % 8;
      m.shuffleEnc[4 * k + r] = static_cast<uint8_t>(4 * (srcEnc % 4) + r);
      if (srcEnc >= 4) m.blendEnc[4 * (srcEnc - 4) + r] = 0x80;
      int srcDec = ((k + r) % 4 - kColumnShift[r] + 8) % 8;
      m.shuffleDec[4 * k + r] = static_cast<uint8_t>(4 * (srcDec % 4) + r);
      if (srcDec >= 4) m.blendDec[4 * (srcDec - 4) + r] = 0x80;
    }
  }
  return m;
}

constexpr Masks kMasks = MakeMasks();

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void LoadKeys(const uint8_t* rk, int rounds, __m128i* k, int perRound) {
  for (int i = 0; i < (rounds + 1) * perRound; ++i) k[i] = Load(rk + 16 * i);
}

inline void Encrypt32Block(const __m128i* k, int rounds, __m128i blend, __m128i shuffle, __m128i& a,
                           __m128i& b) {
  a = _mm_xor_si128(a, k[0]);
  b = _mm_xor_si128(b, k[1]);
  for (int r = 1; r < rounds; ++r) {
    __m128i x = _mm_shuffle_epi8(_mm_blendv_epi8(a, b, blend), shuffle);
    __m128i y = _mm_shuffle_epi8(_mm_blendv_epi8(b, a, blend), shuffle);
    a = _mm_aesenc_si128(x, k[2 * r]);
    b = _mm_aesenc_si128(y, k[2 * r + 1]);
  }
  __m128i x = _mm_shuffle_epi8(_mm_blendv_epi8(a, b, blend), shuffle);
  __m128i y = _mm_shuffle_epi8(_mm_blendv_epi8(b, a, blend), shuffle);
  a = _mm_aesenclast_si128(x, k[2 * rounds]);
  b = _mm_aesenclast_si128(y, k[2 * rounds + 1]);
}

inline void Decrypt32Block(const __m128i* k, int rounds, __m128i blend, __m128i shuffle, __m128i& a,
                           __m128i& b) {
  a = _mm_xor_si128(a, k[0]);
  b = _mm_xor_si128(b, k[1]);
  for (int r = 1; r < rounds; ++r) {
    __m128i x = _mm_shuffle_epi8(_mm_blendv_epi8(a, b, blend), shuffle);
    __m128i y = _mm_shuffle_epi8(_mm_blendv_epi8(b, a, blend), shuffle);
    a = _mm_aesdec_si128(x, k[2 * r]);
    b = _mm_aesdec_si128(y, k[2 * r + 1]);
  }
  __m128i x = _mm_shuffle_epi8(_mm_blendv_epi8(a, b, blend), shuffle);
  __m128i y = _mm_shuffle_epi8(_mm_blendv_epi8(b, a, blend), shuffle);
  a = _mm_aesdeclast_si128(x, k[2 * rounds]);
  b = _mm_aesdeclast_si128(y, k[2 * rounds + 1]);
}

inline __m128i Encrypt16Block(const __m128i* k, int rounds, __m128i a) {
  a = _mm_xor_si128(a, k[0]);
  for (int r = 1; r < rounds; ++r) a = _mm_aesenc_si128(a, k[r]);
  return _mm_aesenclast_si128(a, k[rounds]);
}

inline __m128i Decrypt16Block(const __m128i* k, int rounds, __m128i a) {
  a = _mm_xor_si128(a, k[0]);
  for (int r = 1; r < rounds; ++r) a = _mm_aesdec_si128(a, k[r]);
  return _mm_aesdeclast_si128(a, k[rounds]);
}

// Wipes the round keys copied to the stack.
inline void WipeKeys(__m128i* k, int n) {
  volatile __m128i* v = k;
  for (int i = 0; i < n; ++i) v[i] = _mm_setzero_si128();
}

}  // namespace

bool Supported() {
  static const bool supported =
      __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return supported;
}

void Encrypt16(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k, 1);
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4, in += 64, out += 64) {
    // Four independent blocks keep the instruction pipeline full.
    __m128i a = _mm_xor_si128(Load(in), k[0]), b = _mm_xor_si128(Load(in + 16), k[0]);
    __m128i c = _mm_xor_si128(Load(in + 32), k[0]), d = _mm_xor_si128(Load(in + 48), k[0]);
    for (int r = 1; r < rounds; ++r) {
      a = _mm_aesenc_si128(a, k[r]);
      b = _mm_aesenc_si128(b, k[r]);
      c = _mm_aesenc_si128(c, k[r]);
      d = _mm_aesenc_si128(d, k[r]);
    }
    Store(out, _mm_aesenclast_si128(a, k[rounds]));
    Store(out + 16, _mm_aesenclast_si128(b, k[rounds]));
    Store(out + 32, _mm_aesenclast_si128(c, k[rounds]));
    Store(out + 48, _mm_aesenclast_si128(d, k[rounds]));
  }
  for (; i < blocks; ++i, in += 16, out += 16) Store(out, Encrypt16Block(k, rounds, Load(in)));
  WipeKeys(k, 15);
}

void Decrypt16(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k, 1);
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4, in += 64, out += 64) {
    __m128i a = _mm_xor_si128(Load(in), k[0]), b = _mm_xor_si128(Load(in + 16), k[0]);
    __m128i c = _mm_xor_si128(Load(in + 32), k[0]), d = _mm_xor_si128(Load(in + 48), k[0]);
    for (int r = 1; r < rounds; ++r) {
      a = _mm_aesdec_si128(a, k[r]);
      b = _mm_aesdec_si128(b, k[r]);
      c = _mm_aesdec_si128(c, k[r]);
      d = _mm_aesdec_si128(d, k[r]);
    }
    Store(out, _mm_aesdeclast_si128(a, k[rounds]));
    Store(out + 16, _mm_aesdeclast_si128(b, k[rounds]));
    Store(out + 32, _mm_aesdeclast_si128(c, k[rounds]));
    Store(out + 48, _mm_aesdeclast_si128(d, k[rounds]));
  }
  for (; i < blocks; ++i, in += 16, out += 16) Store(out, Decrypt16Block(k, rounds, Load(in)));
  WipeKeys(k, 15);
}

void Encrypt32(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[30];
  LoadKeys(rk, rounds, k, 2);
  const __m128i blend = Load(kMasks.blendEnc), shuffle = Load(kMasks.shuffleEnc);
  for (size_t i = 0; i < blocks; ++i, in += 32, out += 32) {
    __m128i a = Load(in), b = Load(in + 16);
    Encrypt32Block(k, rounds, blend, shuffle, a, b);
    Store(out, a);
    Store(out + 16, b);
  }
  WipeKeys(k, 30);
}

void Decrypt32(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[30];
  LoadKeys(rk, rounds, k, 2);
  const __m128i blend = Load(kMasks.blendDec), shuffle = Load(kMasks.shuffleDec);
  for (size_t i = 0; i < blocks; ++i, in += 32, out += 32) {
    __m128i a = Load(in), b = Load(in + 16);
    Decrypt32Block(k, rounds, blend, shuffle, a, b);
    Store(out, a);
    Store(out + 16, b);
  }
  WipeKeys(k, 30);
}

void CbcEncrypt16(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k, 1);
  __m128i v = Load(chain);
  for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) {
    v = Encrypt16Block(k, rounds, _mm_xor_si128(v, Load(in)));
    Store(out, v);
  }
  Store(chain, v);
  WipeKeys(k, 15);
}

void CbcDecrypt16(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k, 1);
  __m128i v = Load(chain);
  for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) {
    __m128i c = Load(in);
    __m128i p = _mm_xor_si128(Decrypt16Block(k, rounds, c), v);
    v = c;
    Store(out, p);
  }
  Store(chain, v);
  WipeKeys(k, 15);
}

void CbcEncrypt32(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks) {
  __m128i k[30];
  LoadKeys(rk, rounds, k, 2);
  const __m128i blend = Load(kMasks.blendEnc), shuffle = Load(kMasks.shuffleEnc);
  __m128i a = Load(chain), b = Load(chain + 16);
  for (size_t i = 0; i < blocks; ++i, in += 32, out += 32) {
    a = _mm_xor_si128(a, Load(in));
    b = _mm_xor_si128(b, Load(in + 16));
    Encrypt32Block(k, rounds, blend, shuffle, a, b);
    Store(out, a);
    Store(out + 16, b);
  }
  Store(chain, a);
  Store(chain + 16, b);
  WipeKeys(k, 30);
}

void CbcDecrypt32(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks) {
  __m128i k[30];
  LoadKeys(rk, rounds, k, 2);
  const __m128i blend = Load(kMasks.blendDec), shuffle = Load(kMasks.shuffleDec);
  __m128i va = Load(chain), vb = Load(chain + 16);
  for (size_t i = 0; i < blocks; ++i, in += 32, out += 32) {
    __m128i ca = Load(in), cb = Load(in + 16);
    __m128i a = ca, b = cb;
    Decrypt32Block(k, rounds, blend, shuffle, a, b);
    Store(out, _mm_xor_si128(a, va));
    Store(out + 16, _mm_xor_si128(b, vb));
    va = ca;
    vb = cb;
  }
  Store(chain, va);
  Store(chain + 16, vb);
  WipeKeys(k, 30);
}

#else  // built without the instructions: never selected

bool Supported() { return false; }
void Encrypt16(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void Decrypt16(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void Encrypt32(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void Decrypt32(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void CbcEncrypt16(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void CbcDecrypt16(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void CbcEncrypt32(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void CbcDecrypt32(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }

#endif

}  // namespace rijndael_aesni
