// Fixed-window powers modulo two odd 1024-bit moduli at once with the AVX-512 IFMA instructions
// (VPMADD52LUQ/VPMADD52HUQ): the private key's two CRT halves for crypto/montgomery.cpp, which
// chooses this path at run time. Numbers of 64-bit limbs, least significant first. And the
// products modulo one modulus of 2048 or 4096 bits for the public powers (ifma52).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

namespace ifma1024 {

// The window of the secret powers, in bits (2^5 table entries).
constexpr unsigned kWindow = 5;

// Whether the processor has AVX-512 F, DQ and IFMA and the operating system keeps their state.
bool Available();

// One power y = x^e mod m. m is odd and below 2^1024 (16 limbs); x and r2 = 2^2048 mod m are below
// m; minv = -m^-1 mod 2^64. y (16 limbs) receives a number at most m and congruent to the power:
// the caller's final subtraction (done unconditionally) makes it the power itself.
struct Power {
  uint64_t* y;
  const uint64_t* x;
  const uint64_t* r2;
  const uint64_t* m;
  uint64_t minv;
  const DIGIT_T* e;  // at least ebits + 1 bits
};

// Both powers in fixed windows of kWindow bits over ebits bits (a multiple of kWindow): every
// product is an almost-Montgomery product whose result stays below twice the modulus (R = 2^1040
// exceeds four times it), so no product has a subtraction to make or skip; each window reads
// every table entry. The operations and memory reads depend on ebits only. Returns false when
// memory runs out (y untouched). Call only when Available().
bool ExpFixedPair(const Power& a, const Power& b, size_t ebits);

}  // namespace ifma1024

// Almost-Montgomery products modulo one odd modulus in radix 2^52: numbers of 8 V limbs of 52 bits
// (V vectors of eight: 2080 bits for V = 5, 4160 for V = 10), least significant first, each
// limb below 2^52. With R = 2^(416 V) and m below R / 4: for a and b below 2m the results are
// below 2m and congruent to a b / R (a^2 / R) mod m. r may share storage with the operands.
// k0 = -m^-1 mod 2^52. Call only when ifma1024::Available(). V is 5 or 10.
namespace ifma52 {

constexpr uint64_t kMask = (uint64_t(1) << 52) - 1;

template <size_t V>
void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0);
template <size_t V>
void Sqr(uint64_t* r, const uint64_t* a, const uint64_t* m, uint64_t k0);
extern template void Mul<5>(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
extern template void Mul<10>(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
extern template void Sqr<5>(uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
extern template void Sqr<10>(uint64_t*, const uint64_t*, const uint64_t*, uint64_t);

// A number of `words` 32-bit words to `lanes` limbs of 52 bits (the bits above dropped), and
// `lanes` limbs of 52 bits to k limbs of 64 bits.
void ToLimbs52(uint64_t* out, size_t lanes, const DIGIT_T* in, size_t words);
void FromLimbs52(uint64_t* out, size_t k, const uint64_t* in, size_t lanes);

}  // namespace ifma52
