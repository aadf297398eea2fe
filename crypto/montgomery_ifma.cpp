// Almost-Montgomery products in radix 2^52 with AVX-512 IFMA. A number below 2^1040 is 20 limbs of
// 52 bits in three 512-bit vectors (24 lanes, the top four zero). VPMADD52LUQ adds the low 52 bits
// of the 104-bit product of two limbs to a 64-bit lane, VPMADD52HUQ its high 52 bits, so a lane
// takes many products before it has to be carried.
//
// The product r = a b / R mod m (R = 2^1040) runs word by word over b: for each limb b[i], the
// accumulator gains the low halves of a b[i], then q = acc[0] (-m^-1) mod 2^52 and the low halves
// of q m, which clear limb 0; the accumulator moves down one limb (limb 0's bits above 52 carried
// into the next), and the high halves of a b[i] and q m, which belong one limb up, are added at
// the positions the move has given them. For a, b below 2m and 4m < R the result is below 2m:
// (a b + q m) / R < (4 m^2 + R m) / R < 2m. The limbs are then carried down to 52 bits: once
// for each lane in parallel, which leaves carries of at most one, and then those with a
// carry-lookahead on 20-bit masks (a limb above 2^52 - 1 generates a carry, one equal to it passes
// one on), without a branch.
//
// The private key's two halves run in the same loop, the one's steps between the other's: each
// step of one waits on its own q, and the processor fills the gaps with the other's.
//
// The public powers modulo one modulus of 2048 or 4096 bits (40 or 80 limbs, R = 2^2080 or
// 2^4160, again above four times the modulus) have no second product to fill those gaps: their
// steps are arranged so that the chain from one q to the next is short (MoveDownReduce), and the
// square computes each cross product once.
#include "crypto/montgomery_ifma.h"

#include <type_traits>
#include <utility>

#include "crypto/secure_buffer.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILLORA_IFMA 1
#endif

namespace ifma1024 {

#if defined(QUILLORA_IFMA)

namespace {

typedef uint64_t u64;

constexpr size_t kLimbs = 20;  // 52-bit limbs: 1040 bits
constexpr size_t kVectors = 3;
constexpr size_t kLanes = 8 * kVectors;  // the stored size of a number
constexpr size_t kEntries = size_t(1) << kWindow;
constexpr u64 kMask = (u64(1) << 52) - 1;
// The masked forms of the lane moves with every lane kept are the plain instructions; GCC 12 warns
// about the unmasked intrinsics' undefined pass-through operand.
constexpr __mmask8 kAll = 0xFF;

// Every loop over the vectors of a number is unrolled, so that the numbers stay in registers. An
// unoptimized build (debug, sanitizers) cannot honour the hint and warns about it; there it is
// left out.
#define QUILLORA_IFMA_PRAGMA(text) _Pragma(#text)
#if defined(__OPTIMIZE__)
#define QUILLORA_EACH_VECTOR QUILLORA_IFMA_PRAGMA(GCC unroll 10)
#else
#define QUILLORA_EACH_VECTOR
#endif

#define QUILLORA_IFMA_TARGET __attribute__((target("avx512f,avx512dq,avx512ifma")))
#define QUILLORA_IFMA_INLINE QUILLORA_IFMA_TARGET inline __attribute__((always_inline))

// A modulus in 52-bit limbs and -m^-1 mod 2^52.
struct Modulus52 {
  const u64* m;
  u64 k0;
};

// Limb 0 of acc is a multiple of 2^52: its upper bits go to limb 1, every limb moves down one
// place, and p is added.
template <size_t V>
QUILLORA_IFMA_INLINE void MoveDown(__m512i* acc, const __m512i* p) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i carry = _mm512_maskz_srli_epi64(1, acc[0], 52);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v + 1 < V; ++v) acc[v] = _mm512_maskz_alignr_epi64(kAll, acc[v + 1], acc[v], 1);
  acc[V - 1] = _mm512_maskz_alignr_epi64(kAll, zero, acc[V - 1], 1);
  acc[0] = _mm512_add_epi64(acc[0], _mm512_add_epi64(p[0], carry));
  QUILLORA_EACH_VECTOR
  for (size_t v = 1; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], p[v]);
}

// One step of the product for limb i of b (see the top of the file) over V vectors; acc, a and m
// are held in registers. L limbs take part (the vectors above them are zero).
template <size_t I, size_t V, size_t L>
QUILLORA_IFMA_INLINE void Step(__m512i* acc, const __m512i* a, const __m512i* m, __m512i k0, const u64* b) {
  const __m512i zero = _mm512_setzero_si512();
  // q = acc[0] k0 mod 2^52 in every lane (the instruction reads the low 52 bits of acc[0] only).
  const __m512i q = _mm512_madd52lo_epu64(zero, _mm512_maskz_permutexvar_epi64(kAll, zero, acc[0]), k0);
  // The high halves of a b[i] and q m, and the low halves of a b[i + 1], at the positions after
  // the move: off the chain that leads to the next q.
  const __m512i bi = _mm512_set1_epi64((long long)b[I]);
  __m512i p[V];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) p[v] = _mm512_madd52hi_epu64(zero, a[v], bi);
  if constexpr (I + 1 < L) {
    const __m512i next = _mm512_set1_epi64((long long)b[I + 1]);
    QUILLORA_EACH_VECTOR
    for (size_t v = 0; v < V; ++v) p[v] = _mm512_madd52lo_epu64(p[v], a[v], next);
  }
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) p[v] = _mm512_madd52hi_epu64(p[v], m[v], q);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) acc[v] = _mm512_madd52lo_epu64(acc[v], m[v], q);
  MoveDown<V>(acc, p);
}

// Every step of two products, the one's between the other's. (A function template rather than a
// lambda: a lambda would not take the function's target.)
template <size_t... I>
QUILLORA_IFMA_INLINE void Steps2(std::index_sequence<I...>, __m512i* acc1, const __m512i* a1,
                                 const __m512i* m1, __m512i k1, const u64* b1, __m512i* acc2,
                                 const __m512i* a2, const __m512i* m2, __m512i k2, const u64* b2) {
  ((Step<I, kVectors, kLimbs>(acc1, a1, m1, k1, b1), Step<I, kVectors, kLimbs>(acc2, a2, m2, k2, b2)), ...);
}

// The limbs of acc (below 2^60 each, worth below 2^(52 8V) together) carried down to 52 bits.
template <size_t V>
QUILLORA_IFMA_INLINE void Normalize(__m512i* acc) {
  // One bit per lane.
  typedef std::conditional_t<(8 * V <= 64), uint64_t, unsigned __int128> Bits;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi64((long long)kMask);
  __m512i c[V];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) {
    c[v] = _mm512_maskz_srli_epi64(kAll, acc[v], 52);
    acc[v] = _mm512_and_si512(acc[v], mask);
  }
  // Each limb's carry one lane up (the top limb has none: the number fits the lanes).
  acc[0] = _mm512_add_epi64(acc[0], _mm512_maskz_alignr_epi64(kAll, c[0], zero, 7));
  QUILLORA_EACH_VECTOR
  for (size_t v = 1; v < V; ++v)
    acc[v] = _mm512_add_epi64(acc[v], _mm512_maskz_alignr_epi64(kAll, c[v], c[v - 1], 7));
  // Limbs are now at most 2^52 - 1 + 2^12. Bit j of g: limb j carries out whatever comes in; of p:
  // it carries out exactly what comes in. The carries into the limbs are the carries of the
  // binary sum (g | p) + g, whose sum bits are p ^ carries.
  Bits g = 0, p = 0;
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) {
    g |= Bits(_cvtmask8_u32(_mm512_cmpgt_epu64_mask(acc[v], mask))) << (8 * v);
    p |= Bits(_cvtmask8_u32(_mm512_cmpeq_epu64_mask(acc[v], mask))) << (8 * v);
  }
  const Bits carries = ((g | p) + g) ^ p;
  const __m512i one = _mm512_set1_epi64(1);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) {
    const __mmask8 in = _cvtu32_mask8(uint32_t(carries >> (8 * v)) & 0xFF);
    acc[v] = _mm512_and_si512(_mm512_mask_add_epi64(acc[v], in, acc[v], one), mask);
  }
}

// ra = aa ba / R mod ma and rb = ab bb / R mod mb, each below twice its modulus, for operands below
// twice theirs (all in normalized 52-bit limbs). Results may share storage with operands.
QUILLORA_IFMA_TARGET void Product2(u64* ra, const u64* aa, const u64* ba, const Modulus52& ma, u64* rb,
                                   const u64* ab, const u64* bb, const Modulus52& mb) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i a1[kVectors], m1[kVectors], acc1[kVectors], a2[kVectors], m2[kVectors], acc2[kVectors];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < kVectors; ++v) {
    a1[v] = _mm512_loadu_si512(aa + 8 * v);
    m1[v] = _mm512_loadu_si512(ma.m + 8 * v);
    a2[v] = _mm512_loadu_si512(ab + 8 * v);
    m2[v] = _mm512_loadu_si512(mb.m + 8 * v);
  }
  const __m512i k1 = _mm512_set1_epi64((long long)ma.k0);
  const __m512i k2 = _mm512_set1_epi64((long long)mb.k0);
  const __m512i first1 = _mm512_set1_epi64((long long)ba[0]);
  const __m512i first2 = _mm512_set1_epi64((long long)bb[0]);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < kVectors; ++v) {
    acc1[v] = _mm512_madd52lo_epu64(zero, a1[v], first1);
    acc2[v] = _mm512_madd52lo_epu64(zero, a2[v], first2);
  }
  Steps2(std::make_index_sequence<kLimbs>{}, acc1, a1, m1, k1, ba, acc2, a2, m2, k2, bb);
  Normalize<kVectors>(acc1);
  Normalize<kVectors>(acc2);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < kVectors; ++v) {
    _mm512_storeu_si512(ra + 8 * v, acc1[v]);
    _mm512_storeu_si512(rb + 8 * v, acc2[v]);
  }
}

// dst = table[index] (kEntries entries of kLanes limbs), reading every entry and keeping one with a
// mask, so that the memory reads do not depend on the index.
QUILLORA_IFMA_TARGET void SelectEntry(u64* dst, const u64* table, unsigned index) {
  const __m512i want = _mm512_set1_epi64(index);
  __m512i r[kVectors];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < kVectors; ++v) r[v] = _mm512_setzero_si512();
  for (size_t i = 0; i < kEntries; ++i) {
    __m512i keep = _mm512_movm_epi64(_mm512_cmpeq_epi64_mask(_mm512_set1_epi64((long long)i), want));
    // An opaque mask: the compiler must not turn the selection into masked loads.
    asm("" : "+v"(keep));
    QUILLORA_EACH_VECTOR
    for (size_t v = 0; v < kVectors; ++v)
      r[v] = _mm512_or_si512(r[v], _mm512_and_si512(_mm512_loadu_si512(table + i * kLanes + 8 * v), keep));
  }
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < kVectors; ++v) _mm512_storeu_si512(dst + 8 * v, r[v]);
}

// 16 limbs of 64 bits to kLanes limbs of 52 bits, and back (the number below 2^1024).
void To52(u64* out, const u64* in) {
  for (size_t j = 0; j < kLanes; ++j) {
    const size_t bit = 52 * j, w = bit / 64, s = bit % 64;
    u64 v = w < 16 ? in[w] >> s : 0;
    if (s > 12 && w + 1 < 16) v |= in[w + 1] << (64 - s);
    out[j] = j < kLimbs ? v & kMask : 0;
  }
}
void From52(u64* out, const u64* in) {
  for (size_t i = 0; i < 16; ++i) {
    size_t j = 64 * i / 52, s = 64 * i % 52, got = 0;
    u64 v = 0;
    while (got < 64) {
      v |= (in[j] >> s) << got;
      got += 52 - s;
      s = 0;
      ++j;
    }
    out[i] = v;
  }
}

inline unsigned Window(const DIGIT_T* e, size_t low) {
  unsigned v = 0;
  for (unsigned b = kWindow; b-- > 0;) v = (v << 1) | ((e[(low + b) / 32] >> ((low + b) % 32)) & 1);
  return v;
}

// One power's numbers in 52-bit limbs (kLanes each).
struct Lane {
  u64* m;
  u64* x;   // x, then x R mod m
  u64* r2;  // 2^2048, then 2^2080 mod m
  u64* acc;
  u64* sel;
  u64* table;  // kEntries numbers
  Modulus52 mod;
};
constexpr size_t kNumbersPerLane = 5 + kEntries;

QUILLORA_IFMA_TARGET void Run(Lane& a, Lane& b, const Power& pa, const Power& pb, size_t ebits) {
  auto product = [&a, &b](u64* ra, const u64* xa, const u64* ya, u64* rb, const u64* xb, const u64* yb) {
    Product2(ra, xa, ya, a.mod, rb, xb, yb, b.mod);
  };
  u64 unit[kLanes] = {1}, two64[kLanes] = {0, u64(1) << 12};
  // 2^2080 mod m = (2^2048)^2 2^64 / R^2: two products from 2^2048; then x R and R (the one).
  product(a.acc, a.r2, a.r2, b.acc, b.r2, b.r2);
  product(a.r2, a.acc, two64, b.r2, b.acc, two64);
  product(a.x, a.x, a.r2, b.x, b.x, b.r2);
  product(a.table, a.r2, unit, b.table, b.r2, unit);
  for (size_t j = 0; j < kLanes; ++j) {
    a.table[kLanes + j] = a.x[j];
    b.table[kLanes + j] = b.x[j];
  }
  for (size_t i = 2; i < kEntries; ++i)
    product(a.table + i * kLanes, a.table + (i - 1) * kLanes, a.x, b.table + i * kLanes,
            b.table + (i - 1) * kLanes, b.x);
  size_t low = ebits - kWindow;
  SelectEntry(a.acc, a.table, Window(pa.e, low));
  SelectEntry(b.acc, b.table, Window(pb.e, low));
  while (low > 0) {
    low -= kWindow;
    for (unsigned s = 0; s < kWindow; ++s) product(a.acc, a.acc, a.acc, b.acc, b.acc, b.acc);
    SelectEntry(a.sel, a.table, Window(pa.e, low));
    SelectEntry(b.sel, b.table, Window(pb.e, low));
    product(a.acc, a.acc, a.sel, b.acc, b.acc, b.sel);
  }
  // Out of the Montgomery domain: (acc + q m) / R is at most m for acc below 2m.
  product(a.acc, a.acc, unit, b.acc, b.acc, unit);
}

// The end of a step of the single-modulus products, arranged so that the chain from one q to the
// next is short: limb 0's carry once q m has cleared it is known before q (q m adds 2^52 minus
// limb 0's low bits, or nothing when they are zero), so the limbs move down before the products
// with q are added; the low halves of q m then go against the modulus moved down one limb (md),
// and limb 0's high half is added apart from its low half.
template <size_t V>
QUILLORA_IFMA_INLINE void MoveDownReduce(__m512i* acc, const __m512i* p, const __m512i* m, const __m512i* md,
                                         __m512i q) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi64((long long)kMask);
  __m512i carry = _mm512_maskz_srli_epi64(1, acc[0], 52);
  carry =
      _mm512_mask_add_epi64(carry, _mm512_mask_test_epi64_mask(1, acc[0], mask), carry, _mm512_set1_epi64(1));
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v + 1 < V; ++v) acc[v] = _mm512_maskz_alignr_epi64(kAll, acc[v + 1], acc[v], 1);
  acc[V - 1] = _mm512_maskz_alignr_epi64(kAll, zero, acc[V - 1], 1);
  acc[0] = _mm512_add_epi64(acc[0], _mm512_add_epi64(p[0], carry));
  QUILLORA_EACH_VECTOR
  for (size_t v = 1; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], p[v]);
  const __m512i high0 = _mm512_madd52hi_epu64(zero, m[0], q);
  acc[0] = _mm512_add_epi64(_mm512_madd52lo_epu64(acc[0], md[0], q), high0);
  QUILLORA_EACH_VECTOR
  for (size_t v = 1; v < V; ++v)
    acc[v] = _mm512_madd52hi_epu64(_mm512_madd52lo_epu64(acc[v], md[v], q), m[v], q);
}

// The modulus moved down one limb (the top limb zero).
template <size_t V>
QUILLORA_IFMA_INLINE void MovedDown(__m512i* md, const __m512i* m) {
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v + 1 < V; ++v) md[v] = _mm512_maskz_alignr_epi64(kAll, m[v + 1], m[v], 1);
  md[V - 1] = _mm512_maskz_alignr_epi64(kAll, _mm512_setzero_si512(), m[V - 1], 1);
}

// One step of the single-modulus product for limb i of b.
template <size_t I, size_t V>
QUILLORA_IFMA_INLINE void StepSingle(__m512i* acc, const __m512i* a, const __m512i* m, const __m512i* md,
                                     __m512i k0, const u64* b) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i q = _mm512_madd52lo_epu64(zero, _mm512_maskz_permutexvar_epi64(kAll, zero, acc[0]), k0);
  const __m512i bi = _mm512_set1_epi64((long long)b[I]);
  __m512i p[V];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) p[v] = _mm512_madd52hi_epu64(zero, a[v], bi);
  if constexpr (I + 1 < 8 * V) {
    const __m512i next = _mm512_set1_epi64((long long)b[I + 1]);
    QUILLORA_EACH_VECTOR
    for (size_t v = 0; v < V; ++v) p[v] = _mm512_madd52lo_epu64(p[v], a[v], next);
  }
  MoveDownReduce<V>(acc, p, m, md, q);
}

// One modulus alone, of 8V limbs (all lanes in use). The products are those of the pair; the
// square adds each cross product once, with the row's limb doubled (see SqrStep).
template <size_t... I, size_t V>
QUILLORA_IFMA_INLINE void Steps1(std::index_sequence<I...>, std::integral_constant<size_t, V>, __m512i* acc,
                                 const __m512i* a, const __m512i* m, const __m512i* md, __m512i k0,
                                 const u64* b) {
  (StepSingle<I, V>(acc, a, m, md, k0, b), ...);
}

template <size_t V>
QUILLORA_IFMA_TARGET void MulSingle(u64* r, const u64* as, const u64* bs, const u64* ms, u64 k0) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i a[V], m[V], md[V], acc[V];
  const __m512i first = _mm512_set1_epi64((long long)bs[0]);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) {
    a[v] = _mm512_loadu_si512(as + 8 * v);
    m[v] = _mm512_loadu_si512(ms + 8 * v);
    acc[v] = _mm512_madd52lo_epu64(zero, a[v], first);
  }
  MovedDown<V>(md, m);
  Steps1(std::make_index_sequence<8 * V>{}, std::integral_constant<size_t, V>{}, acc, a, m, md,
         _mm512_set1_epi64((long long)k0), bs);
  Normalize<V>(acc);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) _mm512_storeu_si512(r + 8 * v, acc[v]);
}

// The square's row i is a[i] times a[i] at limb i and 2 a[j] at the limbs j > i (the rows before
// it hold the products with the limbs below i). The lanes take that row factor: a[i] in lane i,
// (2 a[i]) mod 2^52 above it, zero below; vector v of it (v at least i / 8).
template <size_t I>
QUILLORA_IFMA_INLINE __m512i RowFactor(size_t v, const u64* as) {
  const __m512i doubled = _mm512_set1_epi64((long long)((as[I] << 1) & kMask));
  if (8 * v > I) return doubled;
  const unsigned lane = unsigned(I - 8 * v);
  const __mmask8 above = __mmask8((0xFFu << (lane + 1)) & 0xFFu);
  return _mm512_mask_mov_epi64(_mm512_maskz_mov_epi64(above, doubled), __mmask8(1u << lane),
                               _mm512_set1_epi64((long long)as[I]));
}

// What the factor's lost top bit is worth: for a[i] of 52 bits, 2 a[i] = (2 a[i] mod 2^52) + 2^52,
// so the row owes a[j] one limb up for every j > i (added with the high halves).
template <size_t I>
QUILLORA_IFMA_INLINE __m512i RowTopBit(size_t v, const __m512i* a, const u64* as) {
  const __m512i top = _mm512_set1_epi64(-(long long)(as[I] >> 51));
  if (8 * v > I) return _mm512_and_si512(a[v], top);
  const unsigned lane = unsigned(I - 8 * v);
  return _mm512_maskz_and_epi64(__mmask8((0xFFu << (lane + 1)) & 0xFFu), a[v], top);
}

// Step for the square's row i: as Step, the vectors wholly below limb i skipped.
template <size_t I, size_t V>
QUILLORA_IFMA_INLINE void SqrStep(__m512i* acc, const __m512i* a, const __m512i* m, const __m512i* md,
                                  __m512i k0, const u64* as) {
  constexpr size_t kL = 8 * V;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i q = _mm512_madd52lo_epu64(zero, _mm512_maskz_permutexvar_epi64(kAll, zero, acc[0]), k0);
  __m512i p[V];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v)
    p[v] = 8 * v + 8 > I ? _mm512_madd52hi_epu64(RowTopBit<I>(v, a, as), a[v], RowFactor<I>(v, as)) : zero;
  if constexpr (I + 1 < kL) {
    QUILLORA_EACH_VECTOR
    for (size_t v = 0; v < V; ++v)
      if (8 * v + 8 > I + 1) p[v] = _mm512_madd52lo_epu64(p[v], a[v], RowFactor<I + 1>(v, as));
  }
  MoveDownReduce<V>(acc, p, m, md, q);
}

template <size_t... I, size_t V>
QUILLORA_IFMA_INLINE void SqrSteps(std::index_sequence<I...>, std::integral_constant<size_t, V>, __m512i* acc,
                                   const __m512i* a, const __m512i* m, const __m512i* md, __m512i k0,
                                   const u64* as) {
  (SqrStep<I, V>(acc, a, m, md, k0, as), ...);
}

template <size_t V>
QUILLORA_IFMA_TARGET void SqrSingle(u64* r, const u64* as, const u64* ms, u64 k0) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i a[V], m[V], md[V], acc[V];
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) {
    a[v] = _mm512_loadu_si512(as + 8 * v);
    m[v] = _mm512_loadu_si512(ms + 8 * v);
    acc[v] = _mm512_madd52lo_epu64(zero, a[v], RowFactor<0>(v, as));
  }
  MovedDown<V>(md, m);
  SqrSteps(std::make_index_sequence<8 * V>{}, std::integral_constant<size_t, V>{}, acc, a, m, md,
           _mm512_set1_epi64((long long)k0), as);
  Normalize<V>(acc);
  QUILLORA_EACH_VECTOR
  for (size_t v = 0; v < V; ++v) _mm512_storeu_si512(r + 8 * v, acc[v]);
}

}  // namespace

bool Available() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512ifma");
  }();
  return present;
}

bool ExpFixedPair(const Power& pa, const Power& pb, size_t ebits) {
  CSecureVector<u64> work;
  if (!SecureAllocate(work, 2 * kNumbersPerLane * kLanes)) return false;
  Lane lanes[2];
  const Power* powers[2] = {&pa, &pb};
  u64* next = work.data();
  for (int i = 0; i < 2; ++i) {
    Lane& lane = lanes[i];
    const Power& p = *powers[i];
    lane.m = next;
    lane.x = lane.m + kLanes;
    lane.r2 = lane.x + kLanes;
    lane.acc = lane.r2 + kLanes;
    lane.sel = lane.acc + kLanes;
    lane.table = lane.sel + kLanes;
    next = lane.table + kEntries * kLanes;
    To52(lane.m, p.m);
    To52(lane.x, p.x);
    To52(lane.r2, p.r2);
    lane.mod = Modulus52{lane.m, p.minv & kMask};
  }
  Run(lanes[0], lanes[1], pa, pb, ebits);
  From52(pa.y, lanes[0].acc);
  From52(pb.y, lanes[1].acc);
  return true;
}

#else

bool Available() { return false; }
bool ExpFixedPair(const Power&, const Power&, size_t) { return false; }

#endif

}  // namespace ifma1024

namespace ifma52 {

#if defined(QUILLORA_IFMA)

template <size_t V>
void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  ifma1024::MulSingle<V>(r, a, b, m, k0);
}
template <size_t V>
void Sqr(uint64_t* r, const uint64_t* a, const uint64_t* m, uint64_t k0) {
  ifma1024::SqrSingle<V>(r, a, m, k0);
}

#else

template <size_t V>
void Mul(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t) {}
template <size_t V>
void Sqr(uint64_t*, const uint64_t*, const uint64_t*, uint64_t) {}

#endif

template void Mul<5>(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
template void Mul<10>(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
template void Sqr<5>(uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
template void Sqr<10>(uint64_t*, const uint64_t*, const uint64_t*, uint64_t);

void ToLimbs52(uint64_t* out, size_t lanes, const DIGIT_T* in, size_t words) {
  for (size_t j = 0; j < lanes; ++j) {
    uint64_t v = 0;
    // Bits 52 j .. 52 j + 51 come from at most three 32-bit words.
    for (size_t bit = 52 * j, got = 0; got < 52 && bit / 32 < words;) {
      const size_t w = bit / 32, s = bit % 32;
      v |= (uint64_t(in[w]) >> s) << got;
      got += 32 - s;
      bit += 32 - s;
    }
    out[j] = v & kMask;
  }
}

void FromLimbs52(uint64_t* out, size_t k, const uint64_t* in, size_t lanes) {
  for (size_t i = 0; i < k; ++i) {
    uint64_t v = 0;
    for (size_t bit = 64 * i, got = 0; got < 64 && bit / 52 < lanes;) {
      const size_t j = bit / 52, s = bit % 52;
      v |= (in[j] >> s) << got;
      got += 52 - s;
      bit += 52 - s;
    }
    out[i] = v;
  }
}

}  // namespace ifma52
