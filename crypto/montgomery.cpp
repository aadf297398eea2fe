// Montgomery exponentiation: product-scanning products, a dedicated squaring with a separate
// reduction, and loops unrolled for the common key sizes (1024, 2048 and 4096-bit moduli); on
// processors with MULX and ADX, operand-scanning products on two carry chains for 1024 and 2048
// bits, and the private key's two halves run in lock-step; two 1024-bit halves, and the public
// powers modulo a prepared 2048 or 4096-bit modulus, take AVX-512 IFMA products where the processor
// has them (crypto/montgomery_ifma.cpp).
#include "crypto/montgomery.h"

#include <string.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "crypto/limb_columns.h"
#include "crypto/montgomery_ifma.h"
#include "crypto/montgomery_mulx.h"
#include "crypto/secure_buffer.h"

// Unrolling hints for the optimizer. An unoptimized build (debug, sanitizers) cannot honour them
// and warns about each, so there they are left out.
#define QUILLORA_PRAGMA(text) _Pragma(#text)
#if defined(__OPTIMIZE__)
#define QUILLORA_UNROLL(n) QUILLORA_PRAGMA(GCC unroll n)
#else
#define QUILLORA_UNROLL(n)
#endif

namespace {

typedef uint64_t u64;
typedef unsigned __int128 u128;

template <size_t K>
struct FixedLimbs {
  static constexpr size_t kFixed = K;
  static constexpr bool kMulxAdx = false;
  static constexpr size_t kIfmaVectors = 0;
  static constexpr size_t Get(size_t) { return K; }
};
struct AnyLimbs {
  static constexpr size_t kFixed = 0;
  static constexpr bool kMulxAdx = false;
  static constexpr size_t kIfmaVectors = 0;
  static size_t Get(size_t k) { return k; }
};
// K limbs on a processor with MULX, ADCX and ADOX (checked at run time, see MulxAdxAvailable).
template <size_t K>
struct MulxAdxLimbs {
  static constexpr size_t kFixed = K;
  static constexpr bool kMulxAdx = true;
  static constexpr size_t kIfmaVectors = 0;
  static constexpr size_t Get(size_t) { return K; }
};
// 8 V limbs of 52 bits with the AVX-512 IFMA products (crypto/montgomery_ifma.h): the numbers,
// the modulus included, are in that form, minv is -m^-1 mod 2^52 and the products are almost
// Montgomery products (results below 2m, for operands below 2m), so that only the last result
// needs its reduction, done by the caller.
template <size_t V>
struct IfmaLimbs {
  static constexpr size_t kFixed = 8 * V;
  static constexpr bool kMulxAdx = false;
  static constexpr size_t kIfmaVectors = V;
  static constexpr size_t Get(size_t) { return 8 * V; }
};

// The one choice of a limb form for a size: each caller names the unrolled sizes it was built for
// (kSizes, a mask of kSize8 ... kSize64) and whether the MULX/ADX form may be taken, and `run` gets
// the form as a tag: MulxAdxLimbs for 1024 and 2048 bits where the processor has it, FixedLimbs for
// the sizes named, AnyLimbs for every other size. Only the forms named are instantiated.
template <class S>
struct LimbTag {
  using Form = S;
};
enum : unsigned { kSize8 = 1, kSize16 = 2, kSize32 = 4, kSize64 = 8 };

template <unsigned kSizes, class F>
void WithLimbs(size_t k, bool mulx, F&& run) {
  if constexpr ((kSizes & kSize8) != 0)
    if (k == 8) return run(LimbTag<FixedLimbs<8>>{});
  if constexpr ((kSizes & kSize16) != 0)
    if (k == 16) return mulx ? run(LimbTag<MulxAdxLimbs<16>>{}) : run(LimbTag<FixedLimbs<16>>{});
  if constexpr ((kSizes & kSize32) != 0)
    if (k == 32) return mulx ? run(LimbTag<MulxAdxLimbs<32>>{}) : run(LimbTag<FixedLimbs<32>>{});
  if constexpr ((kSizes & kSize64) != 0)
    if (k == 64) return run(LimbTag<FixedLimbs<64>>{});
  run(LimbTag<AnyLimbs>{});
}

// The same for the IFMA form: V vectors of 8 limbs for 40 or 80 lanes (2048 or 4096 bits).
template <class F>
void WithIfmaVectors(size_t lanes, F&& run) {
  if (lanes == 40)
    run(std::integral_constant<size_t, 5>{});
  else
    run(std::integral_constant<size_t, 10>{});
}

// r (k limbs) = (top:t) reduced below m, for (top:t) below 2m. The subtraction is always done and
// its result chosen with a mask, so that neither the branches nor the memory reads depend on
// whether it was needed; t may be r's storage.
inline void FinalSubtractTop(u64* r, const u64* t, u64 top, const u64* m, size_t k) {
  u64 borrow = 0;
  for (size_t i = 0; i < k; ++i) {
    const u128 s = (u128)t[i] - m[i] - borrow;
    borrow = (u64)(s >> 64) & 1;
  }
  // (top:t) < m exactly when the subtraction borrows out of the top limb.
  const u64 keep = (u64)0 - (u64)(top < borrow);
  borrow = 0;
  for (size_t i = 0; i < k; ++i) {
    const u128 s = (u128)t[i] - (m[i] & ~keep) - borrow;
    r[i] = (u64)s;
    borrow = (u64)(s >> 64) & 1;
  }
}

// r (k limbs) = t (k + 1 limbs, below 2m) reduced below m.
template <class S>
inline void FinalSubtract(u64* r, const u64* t, const u64* m, size_t kk) {
  FinalSubtractTop(r, t, t[S::Get(kk)], m, S::Get(kk));
}

using columns::Double;
using columns::Merge;
using columns::MulAcc;
using columns::MulAcc2;

// Straight-line forms for one fixed limb count: every column is its own instantiation, so the
// compiler sees constant bounds everywhere and emits the products without loop control.
#define QL_INLINE inline __attribute__((always_inline))
template <size_t K>
struct CUnrolled {
  // Column I < K of a * b with the reduction multiple q[I].
  template <size_t I>
  static QL_INLINE void MulLow(u64& c0, u64& c1, u64& c2, const u64* a, const u64* b, const u64* m, u64 minv,
                               u64* q) {
    u64 d0 = 0, d1 = 0, d2 = 0;
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      ((MulAcc(c0, c1, c2, a[J], b[I - J]), MulAcc(d0, d1, d2, q[J], m[I - J])), ...);
    }
    (std::make_index_sequence<I>{});
    MulAcc(c0, c1, c2, a[I], b[0]);
    Merge(c0, c1, c2, d0, d1, d2);
    q[I] = c0 * minv;
    MulAcc(c0, c1, c2, q[I], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  // Column I in [K, 2K): its low word is result limb I - K.
  template <size_t I>
  static QL_INLINE void MulHigh(u64& c0, u64& c1, u64& c2, const u64* a, const u64* b, const u64* m, u64* q,
                                u64* out) {
    constexpr size_t kLo = I - K + 1;
    u64 d0 = 0, d1 = 0, d2 = 0;
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      ((MulAcc(c0, c1, c2, a[kLo + J], b[I - kLo - J]), MulAcc(d0, d1, d2, q[kLo + J], m[I - kLo - J])), ...);
    }
    (std::make_index_sequence<K - kLo>{});
    Merge(c0, c1, c2, d0, d1, d2);
    out[I - K] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  template <size_t I>
  static QL_INLINE void SqrLow(u64& c0, u64& c1, u64& c2, const u64* a, const u64* m, u64 minv, u64* q) {
    u64 d0 = 0, d1 = 0, d2 = 0, e0 = 0, e1 = 0, e2 = 0;
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      (MulAcc(e0, e1, e2, a[J], a[I - J]), ...);
    }
    (std::make_index_sequence<(I + 1) / 2>{});
    Double(e0, e1, e2);
    Merge(c0, c1, c2, e0, e1, e2);
    if constexpr (I % 2 == 0) MulAcc(c0, c1, c2, a[I / 2], a[I / 2]);
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      (MulAcc(d0, d1, d2, q[J], m[I - J]), ...);
    }
    (std::make_index_sequence<I>{});
    Merge(c0, c1, c2, d0, d1, d2);
    q[I] = c0 * minv;
    MulAcc(c0, c1, c2, q[I], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  template <size_t I>
  static QL_INLINE void SqrHigh(u64& c0, u64& c1, u64& c2, const u64* a, const u64* m, u64* q, u64* out) {
    constexpr size_t kLo = I - K + 1;
    u64 d0 = 0, d1 = 0, d2 = 0, e0 = 0, e1 = 0, e2 = 0;
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      (MulAcc(e0, e1, e2, a[kLo + J], a[I - kLo - J]), ...);
    }
    (std::make_index_sequence < ((I + 1) / 2 > kLo) ? (I + 1) / 2 - kLo : 0 > {});
    Double(e0, e1, e2);
    Merge(c0, c1, c2, e0, e1, e2);
    if constexpr (I % 2 == 0) MulAcc(c0, c1, c2, a[I / 2], a[I / 2]);
    [&]<size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
      (MulAcc(d0, d1, d2, q[kLo + J], m[I - kLo - J]), ...);
    }
    (std::make_index_sequence<K - kLo>{});
    Merge(c0, c1, c2, d0, d1, d2);
    out[I - K] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  static void Mul(u64* r, const u64* a, const u64* b, const u64* m, u64 minv, u64* q) {
    u64 c0 = 0, c1 = 0, c2 = 0;
    u64 t[K + 1];
    [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      (MulLow<I>(c0, c1, c2, a, b, m, minv, q), ...);
    }
    (std::make_index_sequence<K>{});
    [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      (MulHigh<K + I>(c0, c1, c2, a, b, m, q, t), ...);
    }
    (std::make_index_sequence<K>{});
    t[K] = c0;
    FinalSubtract<FixedLimbs<K>>(r, t, m, K);
  }
  static void Sqr(u64* r, const u64* a, const u64* m, u64 minv, u64* q) {
    u64 c0 = 0, c1 = 0, c2 = 0;
    u64 t[K + 1];
    [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      (SqrLow<I>(c0, c1, c2, a, m, minv, q), ...);
    }
    (std::make_index_sequence<K>{});
    [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      (SqrHigh<K + I>(c0, c1, c2, a, m, q, t), ...);
    }
    (std::make_index_sequence<K>{});
    t[K] = c0;
    FinalSubtract<FixedLimbs<K>>(r, t, m, K);
  }
};

#if defined(__x86_64__)
using mulx::MontMulMulx;
using mulx::MontMulMulx2;
using mulx::MontSqrMulx;
using mulx::MontSqrMulx2;
#endif

// Whether this processor has MULX (BMI2) and ADCX/ADOX (ADX); tests may turn their use off to
// run the portable products.
std::atomic<bool> g_mulxAdxAllowed{true};

bool MulxAdxAvailable() {
#if defined(__x86_64__)
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
  }();
  return present && g_mulxAdxAllowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Whether this processor has the AVX-512 IFMA products (crypto/montgomery_ifma.h) for the private
// key's two 1024-bit halves; tests may turn them off to run the MULX/ADX or portable products.
std::atomic<bool> g_ifmaAllowed{true};

bool IfmaAvailable() { return ifma1024::Available() && g_ifmaAllowed.load(std::memory_order_relaxed); }

// Montgomery product in product-scanning form: column by column, the reduction multiples q[i]
// interleaved with the product. r = a * b / R mod m for a, b below m; q has k limbs. r may share
// storage with a or b (r[i - k] is written only after the last column that reads index i - k).
template <class S>
inline void MontMul(u64* r, const u64* a, const u64* b, const u64* m, u64 minv, size_t kk, u64* q) {
  if constexpr (S::kIfmaVectors != 0) {
    ifma52::Mul<S::kIfmaVectors>(r, a, b, m, minv);
    return;
  }
#if defined(__x86_64__)
  if constexpr (S::kMulxAdx) {
    MontMulMulx<S::kFixed>(r, a, b, m, minv, q);
    return;
  }
#endif
  if constexpr (S::kFixed == 16) {
    CUnrolled<16>::Mul(r, a, b, m, minv, q);
    return;
  }
  const size_t k = S::Get(kk);
  u64 c0 = 0, c1 = 0, c2 = 0;
  for (size_t i = 0; i < k; ++i) {
    u64 d0 = 0, d1 = 0, d2 = 0;
    QUILLORA_UNROLL(64)
    for (size_t j = 0; j < i; ++j) {
      MulAcc(c0, c1, c2, a[j], b[i - j]);
      MulAcc(d0, d1, d2, q[j], m[i - j]);
    }
    MulAcc(c0, c1, c2, a[i], b[0]);
    Merge(c0, c1, c2, d0, d1, d2);
    q[i] = c0 * minv;
    MulAcc(c0, c1, c2, q[i], m[0]);  // clears c0
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  u64 t[S::kFixed ? S::kFixed + 1 : 1];
  u64* out = S::kFixed ? t : q;  // the dynamic size reuses q (column i - k no longer needs q[i - k])
  for (size_t i = k; i < 2 * k; ++i) {
    u64 d0 = 0, d1 = 0, d2 = 0;
    QUILLORA_UNROLL(64)
    for (size_t j = i - k + 1; j < k; ++j) {
      MulAcc(c0, c1, c2, a[j], b[i - j]);
      MulAcc(d0, d1, d2, q[j], m[i - j]);
    }
    Merge(c0, c1, c2, d0, d1, d2);
    out[i - k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  if constexpr (S::kFixed != 0) {
    t[k] = c0;
    FinalSubtract<S>(r, t, m, kk);
  } else {
    FinalSubtractTop(r, out, c0, m, k);
  }
}

// Montgomery square in the same form, each cross product once and doubled. r may share storage
// with a.
template <class S>
inline void MontSqr(u64* r, const u64* a, const u64* m, u64 minv, size_t kk, u64* q) {
  if constexpr (S::kIfmaVectors != 0) {
    ifma52::Sqr<S::kIfmaVectors>(r, a, m, minv);
    return;
  }
#if defined(__x86_64__)
  if constexpr (S::kMulxAdx) {
    MontSqrMulx<S::kFixed>(r, a, m, minv, q);
    return;
  }
#endif
  if constexpr (S::kFixed == 16) {
    CUnrolled<16>::Sqr(r, a, m, minv, q);
    return;
  }
  const size_t k = S::Get(kk);
  u64 c0 = 0, c1 = 0, c2 = 0;
  for (size_t i = 0; i < k; ++i) {
    QUILLORA_UNROLL(64)
    for (size_t j = 0; j < (i + 1) / 2; ++j) MulAcc2(c0, c1, c2, a[j], a[i - j]);
    if (i % 2 == 0) MulAcc(c0, c1, c2, a[i / 2], a[i / 2]);
    u64 d0 = 0, d1 = 0, d2 = 0;
    QUILLORA_UNROLL(64)
    for (size_t j = 0; j < i; ++j) MulAcc(d0, d1, d2, q[j], m[i - j]);
    Merge(c0, c1, c2, d0, d1, d2);
    q[i] = c0 * minv;
    MulAcc(c0, c1, c2, q[i], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  u64 t[S::kFixed ? S::kFixed + 1 : 1];
  u64* out = S::kFixed ? t : q;
  for (size_t i = k; i < 2 * k; ++i) {
    const size_t lo = i - k + 1;
    QUILLORA_UNROLL(64)
    for (size_t j = lo; j < (i + 1) / 2; ++j) MulAcc2(c0, c1, c2, a[j], a[i - j]);
    if (i % 2 == 0) MulAcc(c0, c1, c2, a[i / 2], a[i / 2]);
    u64 d0 = 0, d1 = 0, d2 = 0;
    QUILLORA_UNROLL(64)
    for (size_t j = lo; j < k; ++j) MulAcc(d0, d1, d2, q[j], m[i - j]);
    Merge(c0, c1, c2, d0, d1, d2);
    out[i - k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  if constexpr (S::kFixed != 0) {
    t[k] = c0;
    FinalSubtract<S>(r, t, m, kk);
  } else {
    FinalSubtractTop(r, out, c0, m, k);
  }
}

unsigned WindowBits(size_t ebits) {
  if (ebits > 671) return 6;
  if (ebits > 239) return 5;
  if (ebits > 79) return 4;
  if (ebits > 23) return 3;
  return 1;
}

inline unsigned Bit(const DIGIT_T* e, size_t i) { return (e[i / 32] >> (i % 32)) & 1; }

void Load(u64* dst, const DIGIT_T* src, size_t words, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    const u64 lo = 2 * i < words ? src[2 * i] : 0;
    const u64 hi = 2 * i + 1 < words ? src[2 * i + 1] : 0;
    dst[i] = lo | (hi << 32);
  }
}

// y (n words) from a result of k limbs.
void Store(DIGIT_T* y, size_t n, const u64* acc, size_t k) {
  for (size_t i = 0; i < n; ++i) {
    const size_t limb = i / 2;
    y[i] = limb < k ? DIGIT_T(acc[limb] >> (32 * (i % 2))) : 0;
  }
}

// The number of 64-bit limbs of the Montgomery form of m (n words), with msig its significant
// words; 0 for an even or zero m, which has no such form.
size_t MontgomeryLimbs(const DIGIT_T* m, size_t n, size_t& msig) {
  msig = CBigNumber::BNSizeof(m, n);
  if (msig == 0 || !(m[0] & 1)) return 0;
  return (msig + 1) / 2;
}

// r2 = 2^(32 rrWords) mod m (m of msig significant words); rr: rrWords + 1 words of scratch.
bool PowerOfTwoModulo(DIGIT_T* r2, DIGIT_T* rr, size_t rrWords, const DIGIT_T* m, size_t msig) {
  for (size_t i = 0; i < rrWords; ++i) rr[i] = 0;
  rr[rrWords] = 1;
  return CBigNumber::BNModulo(r2, rr, rrWords + 1, m, msig) == 0;
}

// The set-up of an odd modulus m (msig significant words) for products over k limbs
// (MontgomeryLimbs): its limbs mm, R^2 mod m (R = 2^(64 k)) in r2 and -m^-1 mod 2^64. rr (4k + 1
// words) and r2Words (2k words) are scratch, the caller's secure buffers when m is secret. False
// when the division runs out of memory.
bool SetUpModulus(const DIGIT_T* m, size_t msig, size_t k, DIGIT_T* rr, DIGIT_T* r2Words, u64* mm, u64* r2,
                  u64& minv) {
  if (!PowerOfTwoModulo(r2Words, rr, 4 * k, m, msig)) return false;
  Load(mm, m, msig, k);
  Load(r2, r2Words, msig, k);
  u64 inv = mm[0];  // Newton's iteration for m^-1 mod 2^64
  for (int i = 0; i < 5; ++i) inv *= 2 - mm[0] * inv;
  minv = (u64)0 - inv;
  return true;
}

// acc = xm^e in the Montgomery domain, sliding window over the bits of e (ebits >= 1).
// table: 2^(w-1) entries of k limbs; t: 2k + 2 limbs.
template <class S>
void Power(u64* acc, const u64* xm, const DIGIT_T* e, size_t ebits, const u64* m, u64 minv, size_t kk,
           u64* table, u64* t) {
  const size_t k = S::Get(kk);
  const unsigned w = WindowBits(ebits);
  const size_t entries = size_t(1) << (w - 1);
  // table[i] = xm^(2i + 1)
  for (size_t j = 0; j < k; ++j) table[j] = xm[j];
  if (entries > 1) {
    u64* x2 = acc;  // acc is free until the scan starts
    MontSqr<S>(x2, xm, m, minv, kk, t);
    for (size_t i = 1; i < entries; ++i) MontMul<S>(table + i * k, table + (i - 1) * k, x2, m, minv, kk, t);
  }
  bool started = false;
  size_t i = ebits;  // bits still to scan: i - 1 down to 0
  while (i > 0) {
    const size_t top = i - 1;
    if (!Bit(e, top)) {
      MontSqr<S>(acc, acc, m, minv, kk, t);
      i = top;
      continue;
    }
    size_t low = top + 1 >= w ? top + 1 - w : 0;
    while (!Bit(e, low)) ++low;
    unsigned value = 0;
    for (size_t b = top + 1; b-- > low;) value = (value << 1) | Bit(e, b);
    const u64* entry = table + (value >> 1) * k;
    if (started) {
      for (size_t s = low; s <= top; ++s) MontSqr<S>(acc, acc, m, minv, kk, t);
      MontMul<S>(acc, acc, entry, m, minv, kk, t);
    } else {
      for (size_t j = 0; j < k; ++j) acc[j] = entry[j];
      started = true;
    }
    i = low;
  }
}

template <class S>
void Exp(u64* acc, const u64* xr, const u64* r2, const DIGIT_T* e, size_t ebits, const u64* m, u64 minv,
         size_t k, u64* table, u64* xm, u64* t) {
  MontMul<S>(xm, xr, r2, m, minv, k, t);  // into the Montgomery domain
  Power<S>(acc, xm, e, ebits, m, minv, k, table, t);
  for (size_t j = 0; j < k; ++j) xm[j] = j == 0;
  MontMul<S>(acc, acc, xm, m, minv, k, t);  // and out of it
}

// The fixed window for secret exponents: 2^5 table entries.
constexpr unsigned kFixedWindow = 5;
constexpr size_t kFixedEntries = size_t(1) << kFixedWindow;
static_assert(kFixedWindow == ifma1024::kWindow, "the IFMA powers scan the same windows");

typedef u64 V4 __attribute__((vector_size(32)));

// dst = table[index] (k limbs), reading every entry and keeping one with a mask, so that the
// memory reads do not depend on the index. Four limbs at a time where the vector unit allows.
// (ThreadSanitizer cannot run the clone resolver: it is called while the program is relocated,
// before the sanitizer's run-time is set up, so that build takes the plain form.)
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
#define QUILLORA_SELECT_CLONES
#else
#define QUILLORA_SELECT_CLONES __attribute__((target_clones("avx2", "default")))
#endif
QUILLORA_SELECT_CLONES void SelectEntry(u64* dst, const u64* table, size_t index, size_t k) {
  u64 masks[kFixedEntries];
  for (size_t i = 0; i < kFixedEntries; ++i) {
    const u64 diff = (u64)(i ^ index);
    masks[i] = ((diff | ((u64)0 - diff)) >> 63) - 1;  // all ones when i == index
  }
  size_t j = 0;
  for (; j + 4 <= k; j += 4) {
    V4 acc = {0, 0, 0, 0};
    for (size_t i = 0; i < kFixedEntries; ++i) {
      V4 entry;
      memcpy(&entry, table + i * k + j, sizeof entry);
      acc |= entry & masks[i];
    }
    memcpy(dst + j, &acc, sizeof acc);
  }
  for (; j < k; ++j) {
    u64 acc = 0;
    for (size_t i = 0; i < kFixedEntries; ++i) acc |= table[i * k + j] & masks[i];
    dst[j] = acc;
  }
}

// acc = x^e mod m with x in the Montgomery domain (xm) and the result left in it: fixed windows of
// kFixedWindow bits over `ebits` bits (a multiple of the window taken from the modulus size, never
// from e), one product per window whatever its value. table: kFixedEntries entries of k limbs;
// sel: k limbs; t: 2k + 2 limbs; one: R mod m.
template <class S>
void PowerFixed(u64* acc, const u64* xm, const u64* one, const DIGIT_T* e, size_t ebits, const u64* m,
                u64 minv, size_t kk, u64* table, u64* sel, u64* t) {
  const size_t k = S::Get(kk);
  for (size_t j = 0; j < k; ++j) {
    table[j] = one[j];
    table[k + j] = xm[j];
  }
  for (size_t i = 2; i < kFixedEntries; ++i)
    MontMul<S>(table + i * k, table + (i - 1) * k, xm, m, minv, kk, t);
  auto window = [e](size_t low) {
    unsigned v = 0;
    for (unsigned b = kFixedWindow; b-- > 0;) v = (v << 1) | Bit(e, low + b);
    return v;
  };
  size_t low = ebits - kFixedWindow;
  SelectEntry(acc, table, window(low), k);
  while (low > 0) {
    low -= kFixedWindow;
    for (unsigned s = 0; s < kFixedWindow; ++s) MontSqr<S>(acc, acc, m, minv, kk, t);
    SelectEntry(sel, table, window(low), k);
    MontMul<S>(acc, acc, sel, m, minv, kk, t);
  }
}

template <class S>
void ExpFixed(u64* acc, const u64* xr, const u64* r2, const DIGIT_T* e, size_t ebits, const u64* m, u64 minv,
              size_t k, u64* table, u64* scratch, u64* t) {
  u64* one = scratch;
  u64* xm = scratch + k;
  u64* sel = scratch + 2 * k;
  for (size_t j = 0; j < k; ++j) sel[j] = j == 0;
  MontMul<S>(one, sel, r2, m, minv, k, t);  // R mod m, the Montgomery form of 1
  MontMul<S>(xm, xr, r2, m, minv, k, t);    // x into the Montgomery domain
  PowerFixed<S>(acc, xm, one, e, ebits, m, minv, k, table, sel, t);
  for (size_t j = 0; j < k; ++j) sel[j] = j == 0;
  MontMul<S>(acc, acc, sel, m, minv, k, t);  // and out of it
}

#if defined(__x86_64__)
// One of two secret powers run in lock-step: its numbers (k limbs each) and its exponent.
struct SecretLane {
  u64* acc;
  const u64* xr;
  const u64* r2;
  const DIGIT_T* e;
  const u64* m;
  u64 minv;
  u64* table;    // kFixedEntries entries
  u64* scratch;  // three numbers
  u64* t;        // 2k + 2 limbs
};

// ExpFixed for two moduli of K limbs at once, every step of the one followed by the same step of
// the other: the sequence of operations and reads of each is the one of ExpFixed.
template <size_t K>
void ExpFixedMulx2(SecretLane& a, SecretLane& b, size_t ebits) {
  auto mul = [&](u64* ra, const u64* xa, const u64* ya, u64* rb, const u64* xb, const u64* yb) {
    MontMulMulx2<K>(ra, xa, ya, a.m, a.minv, a.t, rb, xb, yb, b.m, b.minv, b.t);
  };
  u64* oneA = a.scratch;
  u64* xmA = a.scratch + K;
  u64* selA = a.scratch + 2 * K;
  u64* oneB = b.scratch;
  u64* xmB = b.scratch + K;
  u64* selB = b.scratch + 2 * K;
  for (size_t j = 0; j < K; ++j) selA[j] = selB[j] = j == 0;
  mul(oneA, selA, a.r2, oneB, selB, b.r2);
  mul(xmA, a.xr, a.r2, xmB, b.xr, b.r2);
  for (size_t j = 0; j < K; ++j) {
    a.table[j] = oneA[j];
    a.table[K + j] = xmA[j];
    b.table[j] = oneB[j];
    b.table[K + j] = xmB[j];
  }
  for (size_t i = 2; i < kFixedEntries; ++i)
    mul(a.table + i * K, a.table + (i - 1) * K, xmA, b.table + i * K, b.table + (i - 1) * K, xmB);
  auto window = [](const DIGIT_T* e, size_t low) {
    unsigned v = 0;
    for (unsigned bit = kFixedWindow; bit-- > 0;) v = (v << 1) | Bit(e, low + bit);
    return v;
  };
  size_t low = ebits - kFixedWindow;
  SelectEntry(a.acc, a.table, window(a.e, low), K);
  SelectEntry(b.acc, b.table, window(b.e, low), K);
  while (low > 0) {
    low -= kFixedWindow;
    for (unsigned s = 0; s < kFixedWindow; ++s)
      MontSqrMulx2<K>(a.acc, a.acc, a.m, a.minv, a.t, b.acc, b.acc, b.m, b.minv, b.t);
    SelectEntry(selA, a.table, window(a.e, low), K);
    SelectEntry(selB, b.table, window(b.e, low), K);
    mul(a.acc, a.acc, selA, b.acc, b.acc, selB);
  }
  for (size_t j = 0; j < K; ++j) selA[j] = selB[j] = j == 0;
  mul(a.acc, a.acc, selA, b.acc, b.acc, selB);  // out of the Montgomery domain
}
#endif

// The fixed-size products keep a result limb array on the stack; overwrite the stack region they
// used once the exponentiation is done, so that no intermediate power stays behind.
__attribute__((noinline)) void WipeStackBelow() {
  volatile unsigned char area[4096];
  explicit_bzero(const_cast<unsigned char*>(area), sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

bool CMontgomery::AllowMulxAdx(bool allowed) { return g_mulxAdxAllowed.exchange(allowed); }

bool CMontgomery::AllowIfma(bool allowed) { return g_ifmaAllowed.exchange(allowed); }

bool CMontgomery::IfmaInUse() { return IfmaAvailable(); }

int CMontgomery::ModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n) {
  size_t msig = 0;
  const size_t k = MontgomeryLimbs(m, n, msig);
  const size_t ebits = CBigNumber::BNBitLength(e, n);
  if (k == 0 || ebits == 0) return CBigNumber::BNModExpBinary(y, x, e, m, n);
  const size_t entries = size_t(1) << (WindowBits(ebits) - 1);

  // 32-bit words: x mod m, R^2 (then R^2 mod m), a copy of e; 64-bit limbs for the rest.
  CSecureWords words;
  CSecureVector<u64> limbs;
  if (!SecureAllocate(words, 2 * k + (4 * k + 1) + 2 * k + n) ||
      !SecureAllocate(limbs, k * (5 + entries) + 2 * k + 2))
    return -1;
  DIGIT_T* xr32 = words.data();
  DIGIT_T* rr32 = xr32 + 2 * k;
  DIGIT_T* r2_32 = rr32 + 4 * k + 1;
  DIGIT_T* ee = r2_32 + 2 * k;
  u64* mm = limbs.data();
  u64* xr = mm + k;
  u64* r2 = xr + k;
  u64* xm = r2 + k;
  u64* acc = xm + k;
  u64* table = acc + k;
  u64* t = table + entries * k;

  CBigNumber::BNSetEqual(ee, e, n);
  if (CBigNumber::BNModulo(xr32, x, n, m, msig) != 0) return -1;
  u64 minv = 0;
  if (!SetUpModulus(m, msig, k, rr32, r2_32, mm, r2, minv)) return -1;
  Load(xr, xr32, msig, k);

  WithLimbs<kSize8 | kSize16 | kSize32 | kSize64>(k, MulxAdxAvailable(), [&](auto tag) {
    Exp<typename decltype(tag)::Form>(acc, xr, r2, ee, ebits, mm, minv, k, table, xm, t);
  });
  Store(y, n, acc, k);
  WipeStackBelow();
  return 0;
}

namespace {

// The numbers of one secret power x^e mod m for ModExpSecret: prepared from the caller's words,
// then run alone or in lock-step with another of the same size.
class CSecretPower {
 public:
  // 0 when ready, 1 when m is even or zero (the binary method's case), -1 when memory runs out.
  int Prepare(const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n) {
    size_t msig = 0;
    k = MontgomeryLimbs(m, n, msig);
    if (k == 0) return 1;
    // The scan covers every bit a number below m can have, rounded up to whole windows; the copy
    // of e is zero above its n words.
    ebits = (64 * k + kFixedWindow - 1) / kFixedWindow * kFixedWindow;
    const size_t ewords = ebits / 32 + 1;
    if (!SecureAllocate(m_words, 2 * k + (4 * k + 1) + 2 * k + ewords) ||
        !SecureAllocate(m_limbs, k * (7 + kFixedEntries) + 2 * k + 2))
      return -1;
    DIGIT_T* xr32 = m_words.data();
    DIGIT_T* rr32 = xr32 + 2 * k;
    DIGIT_T* r2_32 = rr32 + 4 * k + 1;
    ee = r2_32 + 2 * k;
    mm = m_limbs.data();
    xr = mm + k;
    r2 = xr + k;
    acc = r2 + k;
    scratch = acc + k;  // three k-limb numbers
    table = scratch + 3 * k;
    t = table + kFixedEntries * k;

    for (size_t i = 0; i < ewords; ++i) ee[i] = i < n ? e[i] : 0;
    if (CBigNumber::BNModulo(xr32, x, n, m, msig) != 0) return -1;
    if (!SetUpModulus(m, msig, k, rr32, r2_32, mm, r2, minv)) return -1;
    Load(xr, xr32, msig, k);
    return 0;
  }

  void RunAlone(bool mulx) {
    WithLimbs<kSize16 | kSize32>(k, mulx, [&](auto tag) {
      ExpFixed<typename decltype(tag)::Form>(acc, xr, r2, ee, ebits, mm, minv, k, table, scratch, t);
    });
  }

#if defined(__x86_64__)
  SecretLane Lane() { return SecretLane{acc, xr, r2, ee, mm, minv, table, scratch, t}; }
#endif
  // The operands of the IFMA form (k = 16), whose result (at most m) goes to acc.
  ifma1024::Power IfmaPower() { return ifma1024::Power{acc, xr, r2, mm, minv, ee}; }
  // acc (at most m, from the IFMA form) reduced below m; the subtraction is always done.
  void FinalSubtract() { FinalSubtractTop(acc, acc, 0, mm, k); }

  void Store(DIGIT_T* y, size_t n) const { ::Store(y, n, acc, k); }

  size_t k = 0;
  size_t ebits = 0;

 private:
  CSecureWords m_words;
  CSecureVector<u64> m_limbs;
  DIGIT_T* ee = nullptr;
  u64* mm = nullptr;
  u64* xr = nullptr;
  u64* r2 = nullptr;
  u64* acc = nullptr;
  u64* scratch = nullptr;
  u64* table = nullptr;
  u64* t = nullptr;
  u64 minv = 0;
};

}  // namespace

int CMontgomery::ModExpSecret(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n) {
  CSecretPower power;
  const int ready = power.Prepare(x, e, m, n);
  if (ready == 1) return CBigNumber::BNModExpBinary(y, x, e, m, n);
  if (ready != 0) return -1;
  power.RunAlone(MulxAdxAvailable());
  power.Store(y, n);
  WipeStackBelow();
  return 0;
}

int CMontgomery::ModExpSecretPair(DIGIT_T* y1, const DIGIT_T* x1, const DIGIT_T* e1, const DIGIT_T* m1,
                                  DIGIT_T* y2, const DIGIT_T* x2, const DIGIT_T* e2, const DIGIT_T* m2,
                                  size_t n) {
  CSecretPower first, second;
  const int ready1 = first.Prepare(x1, e1, m1, n);
  const int ready2 = second.Prepare(x2, e2, m2, n);
  if (ready1 < 0 || ready2 < 0) return -1;
  const bool mulx = MulxAdxAvailable();
  const bool both = ready1 == 0 && ready2 == 0;
  if (both && first.k == 16 && second.k == 16 && first.ebits == second.ebits && IfmaAvailable()) {
    if (!ifma1024::ExpFixedPair(first.IfmaPower(), second.IfmaPower(), first.ebits)) return -1;
    first.FinalSubtract();
    second.FinalSubtract();
  }
#if defined(__x86_64__)
  else if (both && mulx && first.k == second.k && (first.k == 16 || first.k == 32)) {
    SecretLane a = first.Lane(), b = second.Lane();
    if (first.k == 16)
      ExpFixedMulx2<16>(a, b, first.ebits);
    else
      ExpFixedMulx2<32>(a, b, first.ebits);
  }
#endif
  else {
    if (ready1 == 0) first.RunAlone(mulx);
    if (ready2 == 0) second.RunAlone(mulx);
  }
  if (ready1 == 0)
    first.Store(y1, n);
  else if (CBigNumber::BNModExpBinary(y1, x1, e1, m1, n) != 0)
    return -1;
  if (ready2 == 0)
    second.Store(y2, n);
  else if (CBigNumber::BNModExpBinary(y2, x2, e2, m2, n) != 0)
    return -1;
  WipeStackBelow();
  return 0;
}

bool CMontgomeryModulus::Prepare(const DIGIT_T* m, size_t n) {
  m_k = 0;
  size_t msig = 0;
  const size_t k = MontgomeryLimbs(m, n, msig);
  if (k == 0) return false;
  try {
    m_m.assign(m, m + n);
    std::vector<DIGIT_T> rr(4 * k + 1, 0), r2(2 * k, 0);
    m_limbs.assign(k, 0);
    m_r2.assign(k, 0);
    if (!SetUpModulus(m, msig, k, rr.data(), r2.data(), m_limbs.data(), m_r2.data(), m_minv)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_limbs52.clear();
  m_r2_52.clear();
  if ((k == 32 || k == 64) && ifma1024::Available()) {
    // R = 2^(52 lanes), lanes = 40 or 80: R^2 mod m once, so that a power pays no conversion of
    // the modulus.
    const size_t lanes = k * 5 / 4, rrWords = 52 * 2 * lanes / 32;
    try {
      std::vector<DIGIT_T> rr(rrWords + 1, 0), r2(2 * k, 0);
      if (!PowerOfTwoModulo(r2.data(), rr.data(), rrWords, m, msig)) return false;
      m_limbs52.assign(lanes, 0);
      m_r2_52.assign(lanes, 0);
      ifma52::ToLimbs52(m_limbs52.data(), lanes, m, msig);
      ifma52::ToLimbs52(m_r2_52.data(), lanes, r2.data(), msig);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  m_n = n;
  m_msig = msig;
  m_k = k;
  return true;
}

int CMontgomeryModulus::ModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, size_t eWords) const {
  if (m_k == 0) return -1;
  const size_t ebits = CBigNumber::BNBitLength(e, eWords);
  if (ebits == 0) return -1;
  const size_t k = m_k, n = m_n;
  const size_t entries = size_t(1) << (WindowBits(ebits) - 1);
  const bool ifma = !m_limbs52.empty() && IfmaAvailable();
  std::vector<u64> limbs;
  std::vector<DIGIT_T> xr32;
  try {
    if (!ifma) limbs.assign(k * (3 + entries) + 2 * k + 2, 0);
    // x below m (a signature always is) needs no reduction.
    if (CBigNumber::BNCompare(x, m_m.data(), n) >= 0) {
      xr32.assign(n, 0);
      if (CBigNumber::BNModulo(xr32.data(), x, n, m_m.data(), m_msig) != 0) return -1;
      x = xr32.data();
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (ifma) return ModExpIfma(y, x, e, ebits);
  u64* xr = limbs.data();
  u64* xm = xr + k;
  u64* acc = xm + k;
  u64* table = acc + k;
  u64* t = table + entries * k;
  Load(xr, x, m_msig, k);
  const u64* mm = m_limbs.data();
  const u64* r2 = m_r2.data();
  // The public powers keep the plain products.
  WithLimbs<kSize16 | kSize32 | kSize64>(k, false, [&](auto tag) {
    Exp<typename decltype(tag)::Form>(acc, xr, r2, e, ebits, mm, m_minv, k, table, xm, t);
  });
  Store(y, n, acc, k);
  return 0;
}

namespace {

// acc = x^e mod m (plus at most m) for an exponent short enough for the binary method (the
// public exponents 3 and 65537): xm = x R mod m, then squares and products with xm, except that
// a last product with x itself (e odd) also takes the power out of the Montgomery domain, so that
// the product with 1 is left out. Then acc is below m + m / 2 rather than at most m.
template <size_t V>
void ExpBinaryIfma(u64* acc, u64* xm, const u64* xr, const u64* r2, const DIGIT_T* e, size_t ebits,
                   const u64* m, u64 k0) {
  constexpr size_t kLanes = 8 * V;
  ifma52::Mul<V>(xm, xr, r2, m, k0);
  for (size_t j = 0; j < kLanes; ++j) acc[j] = xm[j];
  bool out = false;
  for (size_t i = ebits - 1; i-- > 0;) {
    ifma52::Sqr<V>(acc, acc, m, k0);
    if (Bit(e, i)) {
      out = i == 0;
      ifma52::Mul<V>(acc, acc, out ? xr : xm, m, k0);
    }
  }
  if (!out) {
    for (size_t j = 0; j < kLanes; ++j) xm[j] = j == 0;
    ifma52::Mul<V>(acc, acc, xm, m, k0);
  }
}

}  // namespace

int CMontgomeryModulus::ModExpIfma(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, size_t ebits) const {
  const size_t k = m_k, n = m_n, lanes = m_limbs52.size();
  const size_t entries = size_t(1) << (WindowBits(ebits) - 1);
  // The short public exponents (one table entry) keep their numbers on the stack.
  u64 local[80 * 4 + 65];
  std::vector<u64> limbs;
  const size_t size = lanes * (3 + entries) + k + 1;
  if (size > sizeof local / sizeof local[0]) {
    try {
      limbs.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  u64* xr = limbs.empty() ? local : limbs.data();
  u64* xm = xr + lanes;
  u64* acc = xm + lanes;
  u64* table = acc + lanes;
  u64* out = table + entries * lanes;
  ifma52::ToLimbs52(xr, lanes, x, m_msig);
  const u64* mm = m_limbs52.data();
  const u64* r2 = m_r2_52.data();
  const u64 k0 = m_minv & ifma52::kMask;
  WithIfmaVectors(lanes, [&](auto vectors) {
    constexpr size_t V = decltype(vectors)::value;
    if (entries == 1)
      ExpBinaryIfma<V>(acc, xm, xr, r2, e, ebits, mm, k0);
    else
      Exp<IfmaLimbs<V>>(acc, xr, r2, e, ebits, mm, k0, lanes, table, xm, nullptr);
  });
  // The result is below 2m (and may need the limb above k): one subtraction makes it exact.
  ifma52::FromLimbs52(out, k + 1, acc, lanes);
  FinalSubtractTop(out, out, out[k], m_limbs.data(), k);
  Store(y, n, out, k);
  return 0;
}
