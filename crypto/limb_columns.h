// The column accumulators of the product-scanning Montgomery products: a three-limb sum (c2:c1:c0)
// that products of two limbs are added into. Used by crypto/montgomery.cpp only.
#pragma once

#include <cstdint>

namespace columns {

using u64 = uint64_t;
using u128 = unsigned __int128;

// (c2:c1:c0) += a * b, and the doubled form for the cross products of a square.
#if defined(__x86_64__)
inline void MulAcc(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
  asm("mulq %[b]\n\t"
      "addq %%rax, %[c0]\n\t"
      "adcq %%rdx, %[c1]\n\t"
      "adcq $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a)
      : [b] "rm"(b)
      : "rdx", "cc");
}
inline void MulAcc2(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
  asm("mulq %[b]\n\t"
      "addq %%rax, %[c0]\n\t"
      "adcq %%rdx, %[c1]\n\t"
      "adcq $0, %[c2]\n\t"
      "addq %%rax, %[c0]\n\t"
      "adcq %%rdx, %[c1]\n\t"
      "adcq $0, %[c2]"
      : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a)
      : [b] "rm"(b)
      : "rdx", "cc");
}
#else
#if defined(__wasm__)
// WebAssembly has no 64x64 -> 128 product: four 32-bit products, without the call to the generic
// 128-bit multiplication the compiler would make.
inline u128 Product(u64 a, u64 b) {
  const u64 al = (uint32_t)a, ah = a >> 32, bl = (uint32_t)b, bh = b >> 32;
  const u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const u64 mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
  const u64 lo = (mid << 32) | (uint32_t)ll;
  const u64 hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return ((u128)hi << 64) | lo;
}
#else
inline u128 Product(u64 a, u64 b) { return (u128)a * b; }
#endif
inline void MulAcc(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
  const u128 p = Product(a, b);
  u128 s = (u128)c0 + (u64)p;
  c0 = (u64)s;
  s = (u128)c1 + (u64)(p >> 64) + (u64)(s >> 64);
  c1 = (u64)s;
  c2 += (u64)(s >> 64);
}
inline void MulAcc2(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
  MulAcc(c0, c1, c2, a, b);
  MulAcc(c0, c1, c2, a, b);
}
#endif

// (c2:c1:c0) += (d2:d1:d0); the two accumulators let the product and the reduction columns run
// as independent carry chains.
inline void Merge(u64& c0, u64& c1, u64& c2, u64 d0, u64 d1, u64 d2) {
  u128 s = (u128)c0 + d0;
  c0 = (u64)s;
  s = (u128)c1 + d1 + (u64)(s >> 64);
  c1 = (u64)s;
  c2 += d2 + (u64)(s >> 64);
}

// (e2:e1:e0) *= 2; a column's cross products never reach the top bit of e2.
inline void Double(u64& e0, u64& e1, u64& e2) {
  e2 = (e2 << 1) | (e1 >> 63);
  e1 = (e1 << 1) | (e0 >> 63);
  e0 <<= 1;
}

}  // namespace columns
