// RSA key generation, prime search and the CRT private-key operation.
#include "crypto/rsa.h"

#include <algorithm>
#include <array>
#include <string>

#include "crypto/montgomery.h"
#include "crypto/random.h"
#include "crypto/secure_buffer.h"
#include "progress/log_sink.h"

namespace {

using BN = CBigNumber;

constexpr std::array<uint16_t, CRSA::kSmallPrimeCount> MakeSmallPrimes() {
  std::array<uint16_t, CRSA::kSmallPrimeCount> primes{};
  size_t count = 0;
  for (unsigned candidate = 3; count < primes.size(); candidate += 2) {
    bool prime = true;
    for (size_t i = 0; i < count && unsigned(primes[i]) * primes[i] <= candidate; ++i) {
      if (candidate % primes[i] == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes[count++] = uint16_t(candidate);
  }
  return primes;
}

constexpr std::array<uint16_t, CRSA::kSmallPrimeCount> kSmallPrimes = MakeSmallPrimes();
static_assert(kSmallPrimes.back() == CRSA::kSmallPrimeBound, "the table ends at 7919");

// Rabin-Miller on an odd w > 1 (n words, n >= 1) whose trial division is already done.
int RabinMillerRounds(CRandomGenerator& rng, const DIGIT_T* w, size_t n, int rounds) {
  CSecureWords buf;
  if (!SecureAllocate(buf, 4 * n)) return 0;
  DIGIT_T* w1 = buf.data();
  DIGIT_T* m = w1 + n;
  DIGIT_T* z = m + n;
  DIGIT_T* b = z + n;

  // w - 1 = 2^a * m with m odd.
  BN::BNShortSub(w1, w, 1, n);
  size_t a = 0;
  size_t zeroWords = 0;
  while (zeroWords < n && w1[zeroWords] == 0) ++zeroWords;
  if (zeroWords == n) return 0;  // w = 1
  const unsigned bits = unsigned(__builtin_ctz(w1[zeroWords]));
  a = 32 * zeroWords + bits;
  for (size_t i = 0; i + zeroWords < n; ++i) m[i] = w1[i + zeroWords];
  BN::BNShiftRight(m, m, bits, n);

  const DIGIT_T bound = BN::BNSizeof(w, n) == 1 ? w[0] - 1 : 0xFFFFFFFFu;
  DIGIT_T mask = 0;
  if (bound > 2) {
    const DIGIT_T limit = bound - 2;
    mask = 0xFFFFFFFFu >> __builtin_clz(limit);
  }
  for (int round = 0; round < rounds; ++round) {
    DIGIT_T base;
    do {
      if (bound > 2) {
        DIGIT_T r;
        do {
          r = rng.RandomWord() & mask;
        } while (r > bound - 2);
        base = r + 2;
      } else {
        base = 2;
      }
    } while (BN::BNShortCmp(w, base, n) <= 0);

    BN::BNSetDigit(b, base, n);
    if (BN::BNModExp(z, b, m, w, n) != 0) return 0;
    bool passed = BN::BNShortCmp(z, 1, n) == 0;
    for (size_t j = 0; !passed;) {
      if (BN::BNEqual(z, w1, n)) {
        passed = true;
        break;
      }
      if (j > 0 && BN::BNShortCmp(z, 1, n) == 0) return 0;
      ++j;
      if (j >= a) break;
      if (BN::BNModMult(z, z, z, w, n) != 0) return 0;
    }
    if (!passed) return 0;
  }
  return 1;
}

bool InSmallPrimeTable(DIGIT_T d) {
  return d <= 0xFFFF && std::binary_search(kSmallPrimes.begin(), kSmallPrimes.end(), uint16_t(d));
}

}  // namespace

const uint16_t* CRSA::SmallPrimes() { return kSmallPrimes.data(); }

int CRSA::BNIsPrime(CRandomGenerator& rng, const DIGIT_T* w, size_t n, int rounds) {
  if (!w || n == 0 || !(w[0] & 1)) return 0;
  if (BN::BNSizeof(w, n) == 1 && w[0] <= kSmallPrimeBound) return InSmallPrimeTable(w[0]) ? 1 : 0;
  for (uint16_t p : kSmallPrimes)
    if (BN::BNShortMod(w, p, n) == 0) return 0;
  return BNRabinMiller(rng, w, n, rounds);
}

int CRSA::BNRabinMiller(CRandomGenerator& rng, const DIGIT_T* w, size_t n, int rounds) {
  if (!w || n == 0 || BN::BNShortCmp(w, 1, n) <= 0) return 0;
  if (BN::BNShortCmp(w, 2, n) == 0) return 1;  // no base below 2 to draw
  return RabinMillerRounds(rng, w, n, rounds);
}

int CRSA::BNGeneratePrime(CRandomGenerator& rng, DIGIT_T* p, size_t words) {
  if (!p || words == 0) return -1;
  for (size_t i = 0; i < words; ++i) p[i] = rng.RandomWord();
  p[words - 1] |= 0x80000000u;
  p[0] |= 1;

  // The candidate is above 2^31 > 7919, so the primality test is trial division by the table and
  // then Rabin-Miller. The remainders by the table primes are kept up to date across the +2 steps
  // instead of being recomputed for every candidate.
  std::array<uint16_t, kSmallPrimeCount> residue;
  for (size_t i = 0; i < kSmallPrimeCount; ++i)
    residue[i] = uint16_t(BN::BNShortMod(p, kSmallPrimes[i], words));
  for (;;) {
    bool divisible = false;
    for (size_t i = 0; i < kSmallPrimeCount; ++i) divisible |= residue[i] == 0;
    if (!divisible && RabinMillerRounds(rng, p, words, 64)) break;
    BN::BNShortAdd(p, p, 2, words);
    if (!(p[words - 1] & 0x80000000u)) return -1;
    for (size_t i = 0; i < kSmallPrimeCount; ++i) {
      unsigned r = residue[i] + 2u;
      if (r >= kSmallPrimes[i]) r -= kSmallPrimes[i];
      residue[i] = uint16_t(r);
    }
  }
  return int(BN::BNBitLength(p, words));
}

int CRSA::RSAGeneratePrime(CRandomGenerator& rng, DIGIT_T* p, DIGIT_T E, size_t words, int tries) {
  int bits = -1;
  for (int t = 0; t < tries; ++t) {
    bits = BNGeneratePrime(rng, p, words);
    if (bits < 0) return -1;
    if (BN::BNShortMod(p, E, words) != 1) return bits;
  }
  return bits;
}

int CRSA::RSAGenerateKey(CRandomGenerator& rng, DIGIT_T* N, DIGIT_T* D, DIGIT_T* P, DIGIT_T* Q, DIGIT_T* DP,
                         DIGIT_T* DQ, DIGIT_T* Qinv, size_t nSize, size_t pWords, size_t qWords, DIGIT_T E,
                         const uint8_t* seed, size_t seedLength) {
  const size_t maxWords = std::max(pWords, qWords);
  if (!N || !D || !P || !Q || !DP || !DQ || !Qinv || nSize == 0 || nSize < 2 * maxWords) return -30;
  DIGIT_T* outputs[] = {N, D, P, Q, DP, DQ, Qinv};
  for (DIGIT_T* out : outputs) BN::BNSetZero(out, nSize);

  CSecureWords t1, t2, t3, t4, t5;
  const int code = [&]() -> int {
    if (!SecureAllocate(t1, nSize)) return -1;
    if (!SecureAllocate(t2, nSize)) return -2;
    if (!SecureAllocate(t3, nSize)) return -3;
    if (!SecureAllocate(t4, nSize)) return -4;
    if (!SecureAllocate(t5, nSize)) return -5;
    DIGIT_T* p1 = t1.data();   // P - 1
    DIGIT_T* q1 = t2.data();   // Q - 1
    DIGIT_T* phi = t3.data();  // (P - 1)(Q - 1)
    DIGIT_T* e = t4.data();    // E as a big number
    DIGIT_T* g = t5.data();    // gcds and the check of D

    if (!seed) seedLength = 0;
    const size_t half = seedLength / 2;
    rng.SeedRandom(seed, half);
    if (RSAGeneratePrime(rng, P, E, pWords, 30) < 1) return -6;
    rng.SeedRandom(seed ? seed + half : nullptr, half);
    if (RSAGeneratePrime(rng, Q, E, qWords, 30) < 1) return -7;
    if (BN::BNEqual(P, Q, nSize)) return -8;
    if (BN::BNCompare(P, Q, nSize) < 0) {
      for (size_t i = 0; i < nSize; ++i) std::swap(P[i], Q[i]);
    }

    BN::BNShortSub(p1, P, 1, nSize);
    BN::BNShortSub(q1, Q, 1, nSize);
    BN::BNSetDigit(e, E, nSize);
    if (BN::BNGcd(g, p1, e, nSize) != 0 || BN::BNShortCmp(g, 1, nSize) != 0) return -9;
    if (BN::BNGcd(g, q1, e, nSize) != 0 || BN::BNShortCmp(g, 1, nSize) != 0) return -9;

    const size_t halfSize = nSize / 2;
    BN::BNMultiply(N, P, Q, halfSize);
    const size_t nWords = BN::BNSizeof(N, nSize);
    if (nWords == 0) return -11;

    BN::BNMultiply(phi, p1, q1, halfSize);
    if (BN::BNIsZero(phi, nSize)) return -11;
    if (BN::BNModInv(D, e, phi, nSize) != 0 || BN::BNIsZero(D, nSize)) return -11;
    if (BN::BNModMult(g, e, D, phi, nSize) != 0 || BN::BNShortCmp(g, 1, nSize) != 0) return -11;

    if (BN::BNModInv(DP, e, p1, nSize) != 0 || BN::BNIsZero(DP, nSize)) return -12;
    if (BN::BNModInv(DQ, e, q1, nSize) != 0 || BN::BNIsZero(DQ, nSize)) return -13;
    if (BN::BNModInv(Qinv, Q, P, nSize) != 0 || BN::BNIsZero(Qinv, nSize)) return -14;
    return int(nWords);
  }();
  if (code < 0) {
    for (DIGIT_T* out : outputs) BN::BNWipe(out, nSize);
  }
  return code;
}

int CRSA::RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const DIGIT_T* N, size_t nSize, DIGIT_T E) {
  if (!c || !m || !N || nSize == 0 || BN::BNIsZero(N, nSize)) return -1;
  CSecureWords e;
  if (!SecureAllocate(e, nSize)) return -1;
  e.data()[0] = E;
  return BN::BNModExp(c, m, e.data(), N, nSize) == 0 ? 0 : -1;
}

int CRSA::RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const CMontgomeryModulus& N, DIGIT_T E) {
  if (!c || !m || !N.Ready() || E == 0) return -1;
  return N.ModExp(c, m, &E, 1) == 0 ? 0 : -1;
}

namespace {

// A fresh blinding factor r for each prime: the input is multiplied by r^E before the private power
// and the result by r^-1 after it (for a prime p and E * DP = 1 mod (p - 1), (c r^E)^DP = c^DP r).
struct Blinding {
  const DIGIT_T* factorP;   // r^E mod P
  const DIGIT_T* inverseP;  // r^-1 mod P
  const DIGIT_T* factorQ;
  const DIGIT_T* inverseQ;
};

// The base of one prime half: c mod prime, times the blinding factor when one is given. The
// products run over the prime's own words (the numbers are below it; the words above stay zero).
int HalfBase(DIGIT_T* y, const DIGIT_T* c, const DIGIT_T* prime, size_t nSize, const DIGIT_T* factor) {
  const size_t words = BN::BNSizeof(prime, nSize);
  if (words == 0 || BN::BNModulo(y, c, nSize, prime, nSize) != 0) return -1;
  return factor == nullptr ? 0 : BN::BNModMult(y, y, factor, prime, words);
}

// y = bp^DP mod P and z = bq^DQ mod Q with the secret exponents, both powers in one lock-step run
// (crypto/montgomery.h), and the blinding taken off again when inverses are given.
int SecretPowers(DIGIT_T* y, DIGIT_T* z, const DIGIT_T* bp, const DIGIT_T* bq, const DIGIT_T* dp,
                 const DIGIT_T* dq, const DIGIT_T* p, const DIGIT_T* q, size_t nSize, const DIGIT_T* inverseP,
                 const DIGIT_T* inverseQ) {
  if (CMontgomery::ModExpSecretPair(y, bp, dp, p, z, bq, dq, q, nSize) != 0) return -1;
  if (inverseP != nullptr && BN::BNModMult(y, y, inverseP, p, BN::BNSizeof(p, nSize)) != 0) return -1;
  if (inverseQ != nullptr && BN::BNModMult(z, z, inverseQ, q, BN::BNSizeof(q, nSize)) != 0) return -1;
  return 0;
}

int DecryptCRT(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* P, const DIGIT_T* Q, const DIGIT_T* DP,
               const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize, ILogSink& log, const Blinding* blind) {
  if (!m || !c || !P || !Q || !DP || !DQ || !Qinv || nSize < 2) return -9;
  CSecureWords temps[8];
  int code = 0;
  for (int k = 0; k < 8; ++k) {
    if (!SecureAllocate(temps[k], nSize)) {
      log.AppendLine("Error -" + std::to_string(k + 1) + " in RSADecryptCRT could not allocate memory.\r\n");
      code = -(k + 1);
      break;
    }
  }
  if (code == 0) {
    DIGIT_T* tp = temps[0].data();
    DIGIT_T* tq = temps[1].data();
    DIGIT_T* tdp = temps[2].data();
    DIGIT_T* tdq = temps[3].data();
    DIGIT_T* tqinv = temps[4].data();
    DIGIT_T* pm2 = temps[5].data();
    DIGIT_T* ph = temps[6].data();
    DIGIT_T* phq = temps[7].data();
    const size_t half = nSize / 2;
    BN::BNSetEqual(tp, P, half);
    BN::BNSetEqual(tq, Q, half);
    BN::BNSetEqual(tdp, DP, half);
    BN::BNSetEqual(tdq, DQ, half);
    BN::BNSetEqual(tqinv, Qinv, half);

    auto step = [&](int result, const char* line) {
      code += result;
      if (code != 0) log.AppendLine(line);
    };
    // The powers go to temporaries so that m may share storage with c; the powers of the secret
    // exponents run in fixed windows (crypto/montgomery.h). The bases are c modulo each prime,
    // blinded when a blinding is given; each power replaces its base.
    const int bases = HalfBase(ph, c, tp, nSize, blind ? blind->factorP : nullptr);
    step(bases | HalfBase(pm2, c, tq, nSize, blind ? blind->factorQ : nullptr),
         "Error in RSADecryptCRT the bases modulo P and Q could not be made.\r\n");
    if (code == 0)
      step(SecretPowers(ph, pm2, ph, pm2, tdp, tdq, tp, tq, nSize, blind ? blind->inverseP : nullptr,
                        blind ? blind->inverseQ : nullptr),
           "Error in RSADecryptCRT BNModExp(m, c, tdp, tp,nSize) failed.\r\n");
    BN::BNSetEqual(m, ph, nSize);
    int carry = 0;
    if (BN::BNCompare(m, pm2, nSize) < 0) carry = int(BN::BNAdd(m, m, tp, nSize));
    step(carry, "Error in RSADecryptCRT BNAdd(m, m, tp,nSize) failed.\r\n");
    step(int(BN::BNSubtract(m, m, pm2, nSize)),
         "Error in RSADecryptCRT BNSubtract(m, m, pm2,nSize) failed.\r\n");
    BN::BNSetZero(ph, nSize);
    step(BN::BNModMult(ph, tqinv, m, tp, half),
         "Error in RSADecryptCRT BNModMult(ph, tqinv, m, tp,nSize/2) failed.\r\n");
    step(BN::BNMultiply(phq, ph, tq, half),
         "Error in RSADecryptCRT BNMultiply(phq, ph, tq,nSize/2) failed.\r\n");
    step(int(BN::BNAdd(m, pm2, phq, nSize)), "Error in RSADecryptCRT BNAdd(m, pm2, phq,nSize) failed.\r\n");
  }
  return code;
}

// inverse = r^-1 mod prime for a word pair r (2 <= r < prime, gcd 1): prime = q0 r + r1 with r1
// below r, the extended Euclid on the two words gives alpha r + beta r1 = 1, and then
// r^-1 = alpha - beta q0 (mod prime). Works on nSize-word numbers; t1, t2, t3 are nSize words.
bool InverseOfWordPair(DIGIT_T* inverse, const DIGIT_T* r, const DIGIT_T* prime, size_t nSize, DIGIT_T* t1,
                       DIGIT_T* t2, DIGIT_T* t3) {
  DIGIT_T* q0 = t1;
  DIGIT_T* r1 = t2;
  if (BN::BNDivide(q0, r1, prime, nSize, r, nSize) != 0) return false;
  const unsigned __int128 a0 = (uint64_t(r[1]) << 32) | r[0];
  const unsigned __int128 b0 = (uint64_t(r1[1]) << 32) | r1[0];
  if (b0 == 0) return false;
  __int128 oldR = __int128(a0), rem = __int128(b0), oldS = 1, sCoef = 0, oldT = 0, tCoef = 1;
  while (rem != 0) {
    const __int128 q = oldR / rem;
    __int128 next = oldR - q * rem;
    oldR = rem;
    rem = next;
    next = oldS - q * sCoef;
    oldS = sCoef;
    sCoef = next;
    next = oldT - q * tCoef;
    oldT = tCoef;
    tCoef = next;
  }
  if (oldR != 1) return false;
  // A signed coefficient (|c| < 2^64) as a number modulo the prime.
  auto modPrime = [&](DIGIT_T* out, __int128 c) {
    const unsigned __int128 mag = c < 0 ? (unsigned __int128)(-c) : (unsigned __int128)c;
    BN::BNSetZero(out, nSize);
    out[0] = DIGIT_T(mag);
    out[1] = DIGIT_T(mag >> 32);
    if (BN::BNModulo(out, out, nSize, prime, nSize) != 0) return false;
    if (c < 0 && !BN::BNIsZero(out, nSize)) BN::BNSubtract(out, prime, out, nSize);
    return true;
  };
  DIGIT_T* beta = t2;
  BN::BNSetZero(t3, nSize);
  if (!modPrime(beta, oldT) || BN::BNModMult(t3, beta, q0, prime, BN::BNSizeof(prime, nSize)) != 0)
    return false;  // beta q0
  if (!modPrime(inverse, oldS)) return false;
  if (BN::BNSubtract(inverse, inverse, t3, nSize)) BN::BNAdd(inverse, inverse, prime, nSize);
  return true;
}

// factor = r^E mod prime and inverse = r^-1 mod prime for a fresh random r of 64 bits (below the
// prime): the blinded base c r^E is then one of 2^64 unpredictable values for every call.
// scratch: 5 nSize-word numbers.
bool MakeBlinding(CRandomGenerator& rng, const DIGIT_T* prime, DIGIT_T E, size_t nSize, DIGIT_T* factor,
                  DIGIT_T* inverse, DIGIT_T* scratch) {
  DIGIT_T* r = scratch;
  DIGIT_T* e = r + nSize;
  BN::BNSetDigit(e, E, nSize);
  for (int attempt = 0; attempt < 8; ++attempt) {
    BN::BNSetZero(r, nSize);
    r[0] = rng.RandomWord();
    r[1] = rng.RandomWord();
    if (BN::BNModulo(r, r, nSize, prime, nSize) != 0) return false;
    if (BN::BNShortCmp(r, 2, nSize) < 0) continue;
    if (!InverseOfWordPair(inverse, r, prime, nSize, e + nSize, e + 2 * nSize, e + 3 * nSize)) continue;
    BN::BNSetDigit(e, E, nSize);
    return BN::BNModExp(factor, r, e, prime, nSize) == 0;
  }
  return false;
}

}  // namespace

int CRSA::RSADecryptCRT(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* P, const DIGIT_T* Q, const DIGIT_T* DP,
                        const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize, ILogSink& log) {
  return DecryptCRT(m, c, P, Q, DP, DQ, Qinv, nSize, log, nullptr);
}

int CRSA::RSAPrivate(CRandomGenerator& rng, DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* N, DIGIT_T E,
                     const DIGIT_T* P, const DIGIT_T* Q, const DIGIT_T* DP, const DIGIT_T* DQ,
                     const DIGIT_T* Qinv, size_t nSize, ILogSink& log) {
  if (!m || !c || !N || !P || !Q || !DP || !DQ || !Qinv || nSize < 2 || E == 0 || BN::BNIsZero(N, nSize))
    return -9;
  const size_t half = nSize / 2;
  // The two factors and inverses, the result before it is released, the check, and scratch.
  CSecureWords buf;
  if (!SecureAllocate(buf, 11 * nSize)) {
    log.AppendLine("Error in RSAPrivate could not allocate memory.\r\n");
    return -10;
  }
  DIGIT_T* fp = buf.data();
  DIGIT_T* ip = fp + nSize;
  DIGIT_T* fq = ip + nSize;
  DIGIT_T* iq = fq + nSize;
  DIGIT_T* result = iq + nSize;
  DIGIT_T* check = result + nSize;
  DIGIT_T* scratch = check + nSize;  // 5 nSize-word numbers
  DIGIT_T* r = scratch;
  // The primes as nSize-word numbers (they are significant in half words).
  CSecureWords primes;
  if (!SecureAllocate(primes, 2 * nSize)) {
    log.AppendLine("Error in RSAPrivate could not allocate memory.\r\n");
    return -10;
  }
  DIGIT_T* tp = primes.data();
  DIGIT_T* tq = tp + nSize;
  BN::BNSetEqual(tp, P, half);
  BN::BNSetEqual(tq, Q, half);
  if (!MakeBlinding(rng, tp, E, nSize, fp, ip, scratch) ||
      !MakeBlinding(rng, tq, E, nSize, fq, iq, scratch)) {
    log.AppendLine("Error in RSAPrivate could not make a blinding factor.\r\n");
    return -11;
  }
  const Blinding blind{fp, ip, fq, iq};
  const int code = DecryptCRT(result, c, P, Q, DP, DQ, Qinv, nSize, log, &blind);
  if (code != 0) return code;

  // A fault in either half would make the result wrong modulo one prime only, and then the
  // result's difference to the true one would share that prime with N: nothing leaves unchecked.
  BN::BNSetEqual(r, c, nSize);
  if (BN::BNModulo(r, r, nSize, N, nSize) != 0 || RSAEncrypt(check, result, N, nSize, E) != 0 ||
      !BN::BNEqual(check, r, nSize)) {
    log.AppendLine("Error in RSAPrivate the result does not match the public key; it is withheld.\r\n");
    return -12;
  }
  BN::BNSetEqual(m, result, nSize);
  return 0;
}
