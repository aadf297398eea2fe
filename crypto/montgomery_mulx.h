// Montgomery products with MULX, ADCX and ADOX for a fixed limb count: operand-scanning rows on two
// independent carry chains, alone or two products at once (the private key's two halves). The
// caller checks that the processor has the instructions (crypto/montgomery.cpp). Numbers of 64-bit
// limbs, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__)

namespace mulx {
// Internal to the one file that includes this header, so that the compiler inlines as it sees fit.
namespace {

using u64 = uint64_t;

#define QUILLORA_MULX_INLINE inline __attribute__((always_inline))

// Products in operand-scanning form with MULX and two independent carry chains: ADCX (carry flag)
// joins each low word with the previous high word, ADOX (overflow flag) adds the row into t. The
// rows are unrolled by the assembler; qj counts the limbs.

// Limbs 1 .. n-1 of a row, two at a time so that the high words alternate between hi and prev
// without a move; the last high word ends in prev.
#define QUILLORA_MULX_ROW_BODY             \
  ".set qj, 1\n\t"                         \
  ".rept (%c[n] - 1) >> 1\n\t"             \
  "mulxq 8*qj(%[a]), %[lo], %[hi]\n\t"     \
  "adcxq %[prev], %[lo]\n\t"               \
  "adoxq 8*qj(%[t]), %[lo]\n\t"            \
  "movq %[lo], 8*qj(%[t])\n\t"             \
  "mulxq 8*qj+8(%[a]), %[lo], %[prev]\n\t" \
  "adcxq %[hi], %[lo]\n\t"                 \
  "adoxq 8*qj+8(%[t]), %[lo]\n\t"          \
  "movq %[lo], 8*qj+8(%[t])\n\t"           \
  ".set qj, qj + 2\n\t"                    \
  ".endr\n\t"                              \
  ".if (%c[n] - 1) & 1\n\t"                \
  "mulxq 8*qj(%[a]), %[lo], %[hi]\n\t"     \
  "adcxq %[prev], %[lo]\n\t"               \
  "adoxq 8*qj(%[t]), %[lo]\n\t"            \
  "movq %[lo], 8*qj(%[t])\n\t"             \
  "movq %[hi], %[prev]\n\t"                \
  ".endif\n\t"

// t[0..n] = t[0..n) + a[0..n) * b. t[n] is written without being read; the sum fits in n + 1 limbs.
template <size_t N>
QUILLORA_MULX_INLINE void RowMulxFresh(u64* t, const u64* a, u64 b) {
  u64 lo, hi, prev, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "mulxq (%[a]), %[lo], %[prev]\n\t"
      "adoxq (%[t]), %[lo]\n\t"
      "movq %[lo], (%[t])\n\t" QUILLORA_MULX_ROW_BODY
      "adcxq %[zero], %[prev]\n\t"
      "adoxq %[zero], %[prev]\n\t"
      "movq %[prev], 8*%c[n](%[t])"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "=&r"(prev), [zero] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), "d"(b), [n] "i"(N)
      : "cc", "memory");
}

// t[0..n] += a[0..n) * b + carry * 2^(64 n), and carry = what leaves t[n] (0 or 1).
template <size_t N>
QUILLORA_MULX_INLINE void RowMulxCarry(u64* t, const u64* a, u64 b, u64& carry) {
  u64 lo, hi, prev, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "mulxq (%[a]), %[lo], %[prev]\n\t"
      "adoxq (%[t]), %[lo]\n\t"
      "movq %[lo], (%[t])\n\t" QUILLORA_MULX_ROW_BODY
      // The top high word takes the carry flag without overflowing (it is at most 2^64 - 2),
      // which clears the flag; then t[n] (overflow chain) and the incoming carry (carry chain):
      // at most one of the two carries out.
      "adcxq %[zero], %[prev]\n\t"
      "adoxq 8*%c[n](%[t]), %[prev]\n\t"
      "adcxq %[carry], %[prev]\n\t"
      "movq %[prev], 8*%c[n](%[t])\n\t"
      "movl $0, %k[carry]\n\t"
      "adcxq %[zero], %[carry]\n\t"
      "adoxq %[zero], %[carry]"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "=&r"(prev), [zero] "=&r"(zero), [carry] "+&r"(carry)
      : [a] "r"(a), [t] "r"(t), "d"(b), [n] "i"(N)
      : "cc", "memory");
}

// t[0..2n) = 2 t[0..2n) + the squares a[i]^2 at t[2i]: the doubling on the carry chain, the
// squares on the overflow chain. The total is a square below 2^(128 n): nothing carries out.
template <size_t N>
QUILLORA_MULX_INLINE void DoubleAddSquaresMulx(u64* t, const u64* a) {
  u64 lo, hi, x, sq;
  asm volatile(
      "xorl %k[x], %k[x]\n\t"
      ".set qj, 0\n\t"
      ".rept %c[n]\n\t"
      "movq 8*qj(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 16*qj(%[t]), %[x]\n\t"
      "adcxq %[x], %[x]\n\t"
      "adoxq %[lo], %[x]\n\t"
      "movq %[x], 16*qj(%[t])\n\t"
      "movq 16*qj+8(%[t]), %[x]\n\t"
      "adcxq %[x], %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "movq %[x], 16*qj+8(%[t])\n\t"
      ".set qj, qj + 1\n\t"
      ".endr"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), "=&d"(sq)
      : [a] "r"(a), [t] "r"(t), [n] "i"(N)
      : "cc", "memory");
}

// r = (top:x) reduced below m for (top:x) below 2m, where top is 0 or 1: the difference d to m is
// always computed (one subtract-with-borrow chain) and the result taken with masks. d: K limbs.
template <size_t K>
QUILLORA_MULX_INLINE void FinalSubtractMulx(u64* r, const u64* x, u64 top, const u64* m, u64* d) {
  u64 w, keep;
  asm volatile(
      "movq (%[x]), %[w]\n\t"
      "subq (%[m]), %[w]\n\t"
      "movq %[w], (%[d])\n\t"
      ".set qj, 1\n\t"
      ".rept %c[n] - 1\n\t"
      "movq 8*qj(%[x]), %[w]\n\t"
      "sbbq 8*qj(%[m]), %[w]\n\t"
      "movq %[w], 8*qj(%[d])\n\t"
      ".set qj, qj + 1\n\t"
      ".endr\n\t"
      // (top:x) < m exactly when the borrow reaches past top; keep is then all ones.
      "sbbq $0, %[top]\n\t"
      "sbbq %[keep], %[keep]"
      : [w] "=&r"(w), [keep] "=&r"(keep), [top] "+&r"(top)
      : [x] "r"(x), [m] "r"(m), [d] "r"(d), [n] "i"(K)
      : "cc", "memory");
  for (size_t j = 0; j < K; ++j) r[j] = (x[j] & keep) | (d[j] & ~keep);
}

// r = t / R mod m for t (2K limbs) below m R: K rows of q m with q = t[i] m' mod 2^64, then the
// unconditional final subtraction (into t's low half, which the rows have cleared).
template <size_t K>
QUILLORA_MULX_INLINE void ReduceMulx(u64* r, u64* t, const u64* m, u64 minv) {
  u64 carry = 0;
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (RowMulxCarry<K>(t + I, m, t[I] * minv, carry), ...);
  }
  (std::make_index_sequence<K>{});
  FinalSubtractMulx<K>(r, t + K, carry, m, t);
}

// r = a b / R mod m; t: 2K limbs. r may share storage with a or b.
template <size_t K>
void MontMulMulx(u64* r, const u64* a, const u64* b, const u64* m, u64 minv, u64* t) {
  for (size_t j = 0; j < K; ++j) t[j] = 0;
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (RowMulxFresh<K>(t + I, a, b[I]), ...);
  }
  (std::make_index_sequence<K>{});
  ReduceMulx<K>(r, t, m, minv);
}

// r = a^2 / R mod m: each cross product once, then doubled with the squares added; t: 2K limbs.
// r may share storage with a.
template <size_t K>
void MontSqrMulx(u64* r, const u64* a, const u64* m, u64 minv, u64* t) {
  for (size_t j = 0; j < K; ++j) t[j] = 0;
  t[2 * K - 1] = 0;
  // Row i adds a[i] a[i+1..K) at t[2i + 1]; its top limb t[i + K] is new.
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (RowMulxFresh<K - 1 - I>(t + 2 * I + 1, a + I + 1, a[I]), ...);
  }
  (std::make_index_sequence<K - 1>{});
  DoubleAddSquaresMulx<K>(t, a);
  ReduceMulx<K>(r, t, m, minv);
}

// Two independent products at once, row by row: the rows of one wait on their own carries and
// reduction multiples, and the processor runs the other's rows meanwhile.
template <size_t K>
QUILLORA_MULX_INLINE void ReduceMulx2(u64* r1, u64* t1, const u64* m1, u64 minv1, u64* r2, u64* t2,
                                      const u64* m2, u64 minv2) {
  u64 carry1 = 0, carry2 = 0;
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    ((RowMulxCarry<K>(t1 + I, m1, t1[I] * minv1, carry1), RowMulxCarry<K>(t2 + I, m2, t2[I] * minv2, carry2)),
     ...);
  }
  (std::make_index_sequence<K>{});
  FinalSubtractMulx<K>(r1, t1 + K, carry1, m1, t1);
  FinalSubtractMulx<K>(r2, t2 + K, carry2, m2, t2);
}

template <size_t K>
void MontMulMulx2(u64* r1, const u64* a1, const u64* b1, const u64* m1, u64 minv1, u64* t1, u64* r2,
                  const u64* a2, const u64* b2, const u64* m2, u64 minv2, u64* t2) {
  for (size_t j = 0; j < K; ++j) t1[j] = t2[j] = 0;
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    ((RowMulxFresh<K>(t1 + I, a1, b1[I]), RowMulxFresh<K>(t2 + I, a2, b2[I])), ...);
  }
  (std::make_index_sequence<K>{});
  ReduceMulx2<K>(r1, t1, m1, minv1, r2, t2, m2, minv2);
}

template <size_t K>
void MontSqrMulx2(u64* r1, const u64* a1, const u64* m1, u64 minv1, u64* t1, u64* r2, const u64* a2,
                  const u64* m2, u64 minv2, u64* t2) {
  for (size_t j = 0; j < K; ++j) t1[j] = t2[j] = 0;
  t1[2 * K - 1] = t2[2 * K - 1] = 0;
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    ((RowMulxFresh<K - 1 - I>(t1 + 2 * I + 1, a1 + I + 1, a1[I]),
      RowMulxFresh<K - 1 - I>(t2 + 2 * I + 1, a2 + I + 1, a2[I])),
     ...);
  }
  (std::make_index_sequence<K - 1>{});
  DoubleAddSquaresMulx<K>(t1, a1);
  DoubleAddSquaresMulx<K>(t2, a2);
  ReduceMulx2<K>(r1, t1, m1, minv1, r2, t2, m2, minv2);
}

#undef QUILLORA_MULX_INLINE
#undef QUILLORA_MULX_ROW_BODY

}  // namespace
}  // namespace mulx

#endif
