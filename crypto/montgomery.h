// Modular exponentiation for odd moduli with Montgomery products over 64-bit limbs and a sliding
// window. It yields exactly the numbers of the binary method of CBigNumber::BNModExpBinary.
#pragma once

#include <cstddef>

#include "crypto/bignum.h"

class CMontgomery {
 public:
  // y (n words) = x^e mod m for an odd m and a non-zero e. Returns 0, or -1 when memory runs out.
  static int ModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n);
};
