// Fixed-window powers modulo two odd 1024-bit moduli at once with the AVX-512 IFMA instructions
// (VPMADD52LUQ/VPMADD52HUQ): the private key's two CRT halves for crypto/montgomery.cpp, which
// chooses this path at run time. Numbers of 64-bit limbs, least significant first.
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
