// The cryptographic toolbox: one object per operation (key generation, signing, verification,
// printing of numbers), created on the stack and discarded with it. It holds the random generator
// and offers the big-number and RSA operations as its own methods; only the random words use its
// state. Each algorithm lives in its own file behind this facade.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

class ILogSink;

class CCryptoToolbox : public CRandomGenerator, public CBigNumber {
 public:
  CCryptoToolbox() = default;

  // --- RSA (crypto/rsa.h); the prime search draws its words from this toolbox's generator ---
  int RSAGenerateKey(DIGIT_T* N, DIGIT_T* D, DIGIT_T* P, DIGIT_T* Q, DIGIT_T* DP, DIGIT_T* DQ,
                     DIGIT_T* Qinv, size_t nSize, size_t pWords, size_t qWords, DIGIT_T E,
                     const uint8_t* seed, size_t seedLength) {
    return CRSA::RSAGenerateKey(*this, N, D, P, Q, DP, DQ, Qinv, nSize, pWords, qWords, E, seed,
                                seedLength);
  }
  int RSAGeneratePrime(DIGIT_T* p, DIGIT_T E, size_t words, int tries) {
    return CRSA::RSAGeneratePrime(*this, p, E, words, tries);
  }
  int BNGeneratePrime(DIGIT_T* p, size_t words) { return CRSA::BNGeneratePrime(*this, p, words); }
  int BNIsPrime(const DIGIT_T* w, size_t n, int rounds) { return CRSA::BNIsPrime(*this, w, n, rounds); }
  int BNRabinMiller(const DIGIT_T* w, size_t n, int rounds) {
    return CRSA::BNRabinMiller(*this, w, n, rounds);
  }
  static int RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const DIGIT_T* N, size_t nSize, DIGIT_T E) {
    return CRSA::RSAEncrypt(c, m, N, nSize, E);
  }
  static int RSADecryptCRT(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* P, const DIGIT_T* Q,
                           const DIGIT_T* DP, const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize,
                           ILogSink& log) {
    return CRSA::RSADecryptCRT(m, c, P, Q, DP, DQ, Qinv, nSize, log);
  }
};
