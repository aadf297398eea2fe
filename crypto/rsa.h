// RSA key generation (public exponent as a single word, primes from the toolbox's generator), the
// private-key operation through the Chinese remainder theorem and the public-key operation.
// Key components are big numbers of 32-bit words, least significant first (crypto/bignum.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

class CMontgomeryModulus;
class CRandomGenerator;
class ILogSink;

class CRSA {
 public:
  // The 999 odd primes from 3 to 7919 in increasing order, and the bound.
  static constexpr size_t kSmallPrimeCount = 999;
  static constexpr DIGIT_T kSmallPrimeBound = 7919;
  static const uint16_t* SmallPrimes();

  // Generates N = P x Q (P > Q), D, DP, DQ and Qinv for the public exponent E into caller-allocated
  // buffers of nSize words. P is drawn with pWords words after seeding the generator with the first
  // half of the seed, Q with qWords words after seeding with the second half (the system-state
  // mixer completes short or absent seeds). Returns the significant word count of N, or:
  //   -1..-5 a temporary could not be allocated, -6 no prime P, -7 no prime Q, -8 P equals Q,
  //   -9 E shares a factor with P - 1 or Q - 1, -11 N or phi zero or no valid D,
  //   -12/-13/-14 DP/DQ/Qinv failed, -30 nSize below twice the larger prime (or a buffer missing).
  // On failure the outputs are left zero.
  static int RSAGenerateKey(CRandomGenerator& rng, DIGIT_T* N, DIGIT_T* D, DIGIT_T* P, DIGIT_T* Q,
                            DIGIT_T* DP, DIGIT_T* DQ, DIGIT_T* Qinv, size_t nSize, size_t pWords,
                            size_t qWords, DIGIT_T E, const uint8_t* seed, size_t seedLength);
  // A prime of `words` words whose remainder modulo E is not 1 (up to `tries` primes; the last one
  // is returned even when its remainder is 1). Returns its bit length, or -1.
  static int RSAGeneratePrime(CRandomGenerator& rng, DIGIT_T* p, DIGIT_T E, size_t words, int tries);
  // A random start with the top and lowest bits set, then +2 until a probable prime. Returns the bit
  // length, or -1 when the search runs past the top of the word range.
  static int BNGeneratePrime(CRandomGenerator& rng, DIGIT_T* p, size_t words);
  // 1 for a probable prime, 0 for composite: evenness, the small-prime table, trial division by it,
  // then Rabin-Miller.
  static int BNIsPrime(CRandomGenerator& rng, const DIGIT_T* w, size_t n, int rounds);
  // 1 for a probable prime, 0 for composite, with random single-word bases.
  static int BNRabinMiller(CRandomGenerator& rng, const DIGIT_T* w, size_t n, int rounds);

  // c = m^E mod N. Returns 0, or -1 when an input is missing or zero, nSize is 0 or memory runs out.
  static int RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const DIGIT_T* N, size_t nSize, DIGIT_T E);
  // The same with N prepared once (many checks under one key); c and m have N.Words() words.
  static int RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const CMontgomeryModulus& N, DIGIT_T E);
  // m = c^D mod N from the CRT components (P, Q, DP, DQ, Qinv significant in nSize / 2 words).
  // The powers of DP and DQ run in fixed windows (CMontgomery::ModExpSecret). Returns 0 on success,
  // non-zero on failure with the failure lines in the log. The result is not checked: key holders
  // use RSAPrivate.
  static int RSADecryptCRT(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* P, const DIGIT_T* Q,
                           const DIGIT_T* DP, const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize,
                           ILogSink& log);
  // The private-key operation as the signing scheme uses it: RSADecryptCRT on an input blinded
  // with a fresh random factor from rng for each prime, and the result checked with the public key
  // (N, E) before it is written to m. Returns 0, an RSADecryptCRT code, or with a log line: -9 an
  // input missing, -10 no memory, -11 no blinding factor, -12 the result does not match the public
  // key (m is then left untouched).
  static int RSAPrivate(CRandomGenerator& rng, DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* N, DIGIT_T E,
                        const DIGIT_T* P, const DIGIT_T* Q, const DIGIT_T* DP, const DIGIT_T* DQ,
                        const DIGIT_T* Qinv, size_t nSize, ILogSink& log);
};
