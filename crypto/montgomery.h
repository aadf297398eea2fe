// Modular exponentiation for odd moduli with Montgomery products over 64-bit limbs and a sliding
// window (fixed windows for secret exponents). It yields exactly the numbers of the binary method of CBigNumber::BNModExpBinary.
#pragma once

#include <cstddef>

#include "crypto/bignum.h"

class CMontgomery {
 public:
  // y (n words) = x^e mod m for an odd m and a non-zero e. Returns 0, or -1 when memory runs out.
  static int ModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n);
  // The same for a secret exponent e (below 2^(bits of m), n words): fixed windows over as many
  // bits as m can hold, one product per window, every table entry read for each window and the
  // final subtraction of every product done unconditionally, so that the operations and memory
  // reads depend on the size of m only. An even or zero m takes the binary method.
  static int ModExpSecret(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n);
};
