// Modular exponentiation for odd moduli with Montgomery products over 64-bit limbs and a sliding
// window (fixed windows for secret exponents). It yields exactly the numbers of the binary method of
// CBigNumber::BNModExpBinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // Two such powers, y1 = x1^e1 mod m1 and y2 = x2^e2 mod m2 (all of n words), run in lock-step
  // when the moduli are of one size, so that the processor overlaps their products (the private
  // key's two prime halves). y1 and y2 may share storage with x1 and x2 but not with each other's
  // inputs. Two moduli of 961 to 1024 bits take the IFMA form where it is in use (AllowIfma):
  // its products skip the final subtraction altogether (their results stay below twice the
  // modulus) and one subtraction, always done, ends each power; the operations and reads stay
  // independent of the exponents.
  static int ModExpSecretPair(DIGIT_T* y1, const DIGIT_T* x1, const DIGIT_T* e1, const DIGIT_T* m1,
                              DIGIT_T* y2, const DIGIT_T* x2, const DIGIT_T* e2, const DIGIT_T* m2, size_t n);
  // 1024 and 2048-bit moduli use MULX/ADCX/ADOX products where the processor has them (the
  // results are the same). Tests turn that off to check the portable products; returns the
  // previous setting.
  static bool AllowMulxAdx(bool allowed);
  // Two halves of 961 to 1024 bits (ModExpSecretPair) use AVX-512 IFMA products where the
  // processor has them (crypto/montgomery_ifma.h; the results are the same). Tests turn that off
  // to check the other products; returns the previous setting.
  static bool AllowIfma(bool allowed);
  // Whether ModExpSecretPair takes the IFMA products now (the processor has them, allowed).
  static bool IfmaInUse();
};

// An odd modulus prepared once for many powers with public operands (the checks of signatures
// under one key): its limbs, R^2 mod m and -m^-1 mod 2^64, so that each power skips the division
// that computes R^2. Nothing here is secret: no buffer is wiped. Read-only once prepared, so one
// prepared modulus may serve several threads.
class CMontgomeryModulus {
 public:
  // m has n words; false for an even or zero m (nothing prepared) or when memory runs out.
  bool Prepare(const DIGIT_T* m, size_t n);
  bool Ready() const { return m_k != 0; }
  size_t Words() const { return m_n; }
  // y (n words) = x^e mod m (x of n words, e of eWords words, non-zero). Returns 0, or -1 when
  // nothing is prepared, e is zero or memory runs out. Moduli of 1985 to 2048 and 4033 to 4096
  // bits take the AVX-512 IFMA products where they are in use (CMontgomery::AllowIfma); the
  // results are the same.
  int ModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, size_t eWords) const;

 private:
  int ModExpIfma(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, size_t ebits) const;

  std::vector<DIGIT_T> m_m;  // the modulus, n words
  std::vector<uint64_t> m_limbs, m_r2;
  // The IFMA form where the processor has it: the modulus and R^2 mod m (R = 2^(52 lanes)) in
  // limbs of 52 bits; empty otherwise.
  std::vector<uint64_t> m_limbs52, m_r2_52;
  uint64_t m_minv = 0;
  size_t m_n = 0, m_msig = 0, m_k = 0;
};
