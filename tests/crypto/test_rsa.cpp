// RSA: primality, prime search, key generation checked by OpenSSL, the CRT private-key operation
// against OpenSSL's raw private-key operation, and the failure codes and log lines.
#include <gmp.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/toolbox.h"
#include "fixed_system_random.h"
#include "progress/log_sink.h"
#include "tests/support/reference_numbers.h"

namespace {

using Number = std::vector<DIGIT_T>;

using reference::Mpz;
using reference::Words;

std::vector<uint8_t> SeedBytes(size_t n, uint32_t salt) {
  std::mt19937 rng(salt);
  std::vector<uint8_t> seed(n);
  for (auto& b : seed) b = uint8_t(rng());
  return seed;
}

// The seven components of a key, each nSize words.
struct Key {
  size_t nSize;
  Number N, D, P, Q, DP, DQ, Qinv;
  explicit Key(size_t size)
      : nSize(size), N(size), D(size), P(size), Q(size), DP(size), DQ(size), Qinv(size) {}
  int Generate(CCryptoToolbox& tb, size_t pWords, size_t qWords, DIGIT_T E,
               const std::vector<uint8_t>& seed) {
    return tb.RSAGenerateKey(N.data(), D.data(), P.data(), Q.data(), DP.data(), DQ.data(), Qinv.data(), nSize,
                             pWords, qWords, E, seed.empty() ? nullptr : seed.data(), seed.size());
  }
  bool AllZero() const {
    for (const Number* c : {&N, &D, &P, &Q, &DP, &DQ, &Qinv})
      for (DIGIT_T w : *c)
        if (w) return false;
    return true;
  }
};

// An OpenSSL key built from the components.
class OpenSslKey {
 public:
  explicit OpenSslKey(const Key& k) {
    m_pkey = reference::RsaKeyFromWords(k.N, k.D, k.P, k.Q, k.DP, k.DQ, k.Qinv);
    m_bytes = size_t(EVP_PKEY_get_size(m_pkey));
  }
  ~OpenSslKey() { EVP_PKEY_free(m_pkey); }
  bool Valid() const { return m_pkey != nullptr; }
  bool Check() const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_pkey, nullptr);
    const bool ok = EVP_PKEY_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
  }
  // The raw private-key operation on a number of n words.
  Number Private(const Number& c) const {
    std::vector<uint8_t> in(m_bytes), out(m_bytes);
    CBigNumber::BNConvToOctets(c.data(), c.size(), in.data(), in.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_pkey, nullptr);
    size_t outLen = out.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    Number m(c.size());
    if (ok) CBigNumber::BNConvFromOctets(m.data(), m.size(), out.data(), outLen);
    return m;
  }

 private:
  EVP_PKEY* m_pkey = nullptr;
  size_t m_bytes = 0;
};

TEST(Rsa, SmallPrimeTable) {
  const uint16_t* primes = CRSA::SmallPrimes();
  EXPECT_EQ(primes[0], 3);
  EXPECT_EQ(primes[CRSA::kSmallPrimeCount - 1], 7919);
  for (size_t i = 0; i < CRSA::kSmallPrimeCount; ++i) {
    EXPECT_NE(mpz_probab_prime_p(Mpz(Number{primes[i]}), 25), 0);
    if (i) {
      EXPECT_LT(primes[i - 1], primes[i]);
    }
  }
}

TEST(Rsa, IsPrimeAgreesWithGmp) {
  CCryptoToolbox tb;
  struct Case {
    Number w;
    int prime;
  };
  const Case cases[] = {
      {{0}, 0},
      {{1}, 0},
      {{2}, 0},
      {{3}, 1},
      {{9}, 0},
      {{7919}, 1},
      {{7921}, 0},
      {{7927}, 1},         // past the table: trial division, then Rabin-Miller on one word
      {{561}, 0},          // Carmichael number
      {{2047}, 0},         // strong pseudoprime to base 2
      {{3215031751u}, 0},  // strong pseudoprime to bases 2, 3, 5 and 7
      {{0xFFFFFFFBu}, 1},  // largest one-word prime
      {{7919 * 7907, 0}, 0},
      {{0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tb.BNIsPrime(c.w.data(), c.w.size(), 64), c.prime) << c.w[0];
  }
  EXPECT_EQ(tb.BNRabinMiller(Number{1}.data(), 1, 64), 0);
  EXPECT_EQ(tb.BNRabinMiller(Number{2}.data(), 1, 64), 1);
  EXPECT_EQ(tb.BNRabinMiller(Number{3}.data(), 1, 64), 1);
  EXPECT_EQ(tb.BNRabinMiller(Number{3215031751u}.data(), 1, 64), 0);

  // Multi-word primes and products of two primes.
  gmp_randstate_t state;
  gmp_randinit_mt(state);
  gmp_randseed_ui(state, 11);
  for (size_t n : {2, 3, 8, 16, 32}) {
    for (int round = 0; round < 3; ++round) {
      Mpz a, b, product;
      mpz_urandomb(a, state, 16 * n);
      mpz_nextprime(a, a);
      mpz_urandomb(b, state, 16 * n);
      mpz_nextprime(b, b);
      mpz_mul(product, a, b);
      const Number prime = Words(b, n), composite = Words(product, n);
      EXPECT_EQ(tb.BNIsPrime(prime.data(), n, 64), 1) << "n=" << n;
      EXPECT_EQ(tb.BNIsPrime(composite.data(), n, 64), 0) << "n=" << n;
    }
  }
  gmp_randclear(state);
}

TEST(Rsa, GeneratedPrimeIsTheFirstPrimeFromTheRandomStart) {
  CFixedSystemRandom zeros;  // seeded sequences replay exactly
  // A full state of seed bytes, so that nothing comes from the system-state mixer.
  const std::vector<uint8_t> seed = SeedBytes(CRandomGenerator::kStateBytes, 1);
  for (size_t words : {1, 4, 16}) {
    CCryptoToolbox tb, replay;
    tb.SeedRandom(seed.data(), seed.size());
    replay.SeedRandom(seed.data(), seed.size());
    Number p(words);
    const int bits = tb.BNGeneratePrime(p.data(), words);
    EXPECT_EQ(bits, int(32 * words));
    // The start is the first `words` words of the generator with the top and lowest bits set.
    Number start(words);
    for (auto& w : start) w = replay.RandomWord();
    start[words - 1] |= 0x80000000u;
    start[0] |= 1;
    Mpz expect(start);
    mpz_sub_ui(expect, expect, 1);
    mpz_nextprime(expect, expect);
    EXPECT_EQ(p, Words(expect, words)) << "words=" << words;
    // The search with the plain test on every candidate ends on the same prime and leaves the
    // generator at the same word: the kept remainders skip exactly the Rabin-Miller calls that trial
    // division would have skipped.
    while (!replay.BNIsPrime(start.data(), words, 64))
      CBigNumber::BNShortAdd(start.data(), start.data(), 2, words);
    EXPECT_EQ(start, p);
    EXPECT_EQ(tb.RandomWord(), replay.RandomWord());
  }
  CCryptoToolbox tb;
  Number p(2);
  const int bits = tb.RSAGeneratePrime(p.data(), 65537, 2, 30);
  EXPECT_EQ(bits, 64);
  EXPECT_NE(CBigNumber::BNShortMod(p.data(), 65537, 2), 1u);
  EXPECT_EQ(tb.BNGeneratePrime(p.data(), 0), -1);
}

TEST(Rsa, KeyPassesOpenSslAndDecryptMatchesItsRawPrivateOperation) {
  const std::vector<uint8_t> seed = SeedBytes(2 * CRandomGenerator::kStateBytes, 2);
  CCryptoToolbox tb;
  Key key(64);
  ASSERT_EQ(key.Generate(tb, 32, 32, 65537, seed), 64);
  EXPECT_GT(CBigNumber::BNCompare(key.P.data(), key.Q.data(), 64), 0);
  EXPECT_EQ(CBigNumber::BNBitLength(key.P.data(), 64), 1024u);
  const OpenSslKey ossl(key);
  ASSERT_TRUE(ossl.Valid());
  EXPECT_TRUE(ossl.Check());

  std::mt19937 rng(3);
  Number nMinus1 = key.N;
  CBigNumber::BNShortSub(nMinus1.data(), nMinus1.data(), 1, 64);
  std::vector<Number> messages = {Number(64, 0), Number(64, 0), nMinus1};
  messages[1][0] = 1;
  for (int i = 0; i < 4; ++i) {
    Number c(64);
    for (auto& w : c) w = rng();
    c[63] &= 0x7FFFFFFFu;
    c[63] %= key.N[63];  // below N
    messages.push_back(c);
  }
  CMemoryLog log;
  for (const Number& c : messages) {
    Number m(64), back(64);
    ASSERT_EQ(tb.RSADecryptCRT(m.data(), c.data(), key.P.data(), key.Q.data(), key.DP.data(), key.DQ.data(),
                               key.Qinv.data(), 64, log),
              0);
    EXPECT_EQ(m, ossl.Private(c));
    ASSERT_EQ(tb.RSAEncrypt(back.data(), m.data(), key.N.data(), 64, 65537), 0);
    EXPECT_EQ(back, c);
    // Blinded and checked: the same number.
    Number blinded(64);
    ASSERT_EQ(tb.RSAPrivate(blinded.data(), c.data(), key.N.data(), 65537, key.P.data(), key.Q.data(),
                            key.DP.data(), key.DQ.data(), key.Qinv.data(), 64, log),
              0);
    EXPECT_EQ(blinded, m);
  }
  EXPECT_EQ(log.Text(), "");
  // The output may share storage with the input.
  Number inPlace = messages.back();
  tb.RSADecryptCRT(inPlace.data(), inPlace.data(), key.P.data(), key.Q.data(), key.DP.data(), key.DQ.data(),
                   key.Qinv.data(), 64, log);
  EXPECT_EQ(inPlace, ossl.Private(messages.back()));
}

TEST(Rsa, FaultInOneCrtHalfIsCaughtByThePublicKey) {
  // A wrong result modulo one prime only would give that prime away (gcd(s^E - c, N)); the checked
  // operation must hold it back.
  const std::vector<uint8_t> seed = SeedBytes(2 * CRandomGenerator::kStateBytes, 6);
  CCryptoToolbox tb;
  Key key(64);
  ASSERT_EQ(key.Generate(tb, 32, 32, 65537, seed), 64);
  Number c(64);
  std::mt19937 rng(7);
  for (auto& w : c) w = rng();
  c[63] = key.N[63] - 1;
  for (Number Key::*part : {&Key::DP, &Key::DQ, &Key::Qinv}) {
    Key faulty = key;
    ((faulty).*part)[3] ^= 0x10;
    Number unchecked(64), m(64, 0xAAAAAAAAu);
    CMemoryLog log;
    ASSERT_EQ(tb.RSADecryptCRT(unchecked.data(), c.data(), faulty.P.data(), faulty.Q.data(), faulty.DP.data(),
                               faulty.DQ.data(), faulty.Qinv.data(), 64, log),
              0);
    if (part != &Key::Qinv) {
      // The unchecked result does leak a factor: this is the fault the check exists for.
      Number back(64);
      tb.RSAEncrypt(back.data(), unchecked.data(), key.N.data(), 64, 65537);
      Mpz diff(back), g;
      mpz_sub(diff, diff, Mpz(c));
      mpz_gcd(g, diff, Mpz(key.N));
      EXPECT_TRUE(mpz_cmp(g, Mpz(key.P)) == 0 || mpz_cmp(g, Mpz(key.Q)) == 0);
    }
    EXPECT_EQ(tb.RSAPrivate(m.data(), c.data(), faulty.N.data(), 65537, faulty.P.data(), faulty.Q.data(),
                            faulty.DP.data(), faulty.DQ.data(), faulty.Qinv.data(), 64, log),
              -12);
    EXPECT_EQ(m, Number(64, 0xAAAAAAAAu)) << "nothing is written";
    EXPECT_EQ(log.Text(),
              "Error in RSAPrivate the result does not match the public key; it is withheld.\r\n");
  }
  Number m(64);
  CMemoryLog log;
  EXPECT_EQ(tb.RSAPrivate(m.data(), c.data(), key.N.data(), 0, key.P.data(), key.Q.data(), key.DP.data(),
                          key.DQ.data(), key.Qinv.data(), 64, log),
            -9);
}

TEST(Rsa, OddWordCountAndSeedHalves) {
  CFixedSystemRandom zeros;  // seeded sequences replay exactly
  // k = 9 words: P is asked with 4 words, Q with 5; nSize is 10 and the larger prime ends up in P.
  const std::vector<uint8_t> seed = SeedBytes(2 * CRandomGenerator::kStateBytes, 4);
  CCryptoToolbox tb1, tb2, tb3;
  Key a(10), b(10), c(10);
  ASSERT_EQ(a.Generate(tb1, 4, 5, 65537, seed), 9);
  EXPECT_EQ(CBigNumber::BNSizeof(a.P.data(), 10), 5u);
  EXPECT_EQ(CBigNumber::BNSizeof(a.Q.data(), 10), 4u);
  Mpz p(a.P), q(a.Q), n(a.N), e, phi, t;
  mpz_mul(t, p, q);
  EXPECT_EQ(mpz_cmp(t, n), 0);
  mpz_sub_ui(p, p, 1);
  mpz_sub_ui(q, q, 1);
  mpz_mul(phi, p, q);
  mpz_set_ui(e, 65537);
  mpz_mul(t, e, Mpz(a.D));
  mpz_mod(t, t, phi);
  EXPECT_EQ(mpz_cmp_ui(t, 1), 0);
  EXPECT_TRUE(OpenSslKey(a).Check());

  // The same seed gives the same key; a different second half keeps the first prime.
  ASSERT_EQ(b.Generate(tb2, 4, 5, 65537, seed), 9);
  EXPECT_EQ(a.N, b.N);
  EXPECT_EQ(a.D, b.D);
  std::vector<uint8_t> other = seed;
  other[CRandomGenerator::kStateBytes + 4] ^= 0xFF;
  ASSERT_EQ(c.Generate(tb3, 4, 5, 65537, other), 9);
  EXPECT_NE(a.N, c.N);
  EXPECT_EQ(a.Q, c.Q) << "the 4-word prime comes from the first half";

  // Without a seed the mixer seeds each prime.
  CCryptoToolbox tb4;
  Key d(10);
  EXPECT_EQ(d.Generate(tb4, 4, 5, 65537, {}), 9);
  EXPECT_NE(d.N, a.N);
}

TEST(Rsa, SameCollectedSeedStillGivesDifferentKeys) {
  // Entropy collected by the user is not trusted alone: the operating system's randomness is mixed
  // into each prime's seeding.
  const std::vector<uint8_t> seed = SeedBytes(2 * CRandomGenerator::kStateBytes, 8);
  CCryptoToolbox tb1, tb2;
  Key a(10), b(10);
  ASSERT_EQ(a.Generate(tb1, 4, 5, 65537, seed), 9);
  ASSERT_EQ(b.Generate(tb2, 4, 5, 65537, seed), 9);
  EXPECT_NE(a.P, b.P);
  EXPECT_NE(a.Q, b.Q);
}

TEST(Rsa, KeyGenerationFailureCodes) {
  CFixedSystemRandom zeros;  // seeded sequences replay exactly
  std::vector<uint8_t> twin = SeedBytes(CRandomGenerator::kStateBytes, 5);
  twin.insert(twin.end(), twin.begin(), twin.end());  // both primes from the same state
  struct Case {
    size_t nSize, pWords, qWords;
    DIGIT_T E;
    std::vector<uint8_t> seed;
    int code;
  };
  const Case cases[] = {
      {6, 2, 4, 65537, {}, -30}, {0, 0, 0, 65537, {}, -30},  {4, 0, 2, 65537, {}, -6},
      {4, 2, 0, 65537, {}, -7},  {4, 2, 2, 65537, twin, -8}, {4, 2, 2, 2, {}, -9},  // every P - 1 is even
  };
  for (const Case& c : cases) {
    CCryptoToolbox tb;
    Key key(c.nSize ? c.nSize : 1);
    key.nSize = c.nSize;
    EXPECT_EQ(key.Generate(tb, c.pWords, c.qWords, c.E, c.seed), c.code);
    EXPECT_TRUE(key.AllZero()) << c.code;
  }
  CCryptoToolbox tb;
  Number n(4, 1);
  EXPECT_EQ(tb.RSAGenerateKey(nullptr, n.data(), n.data(), n.data(), n.data(), n.data(), n.data(), 4, 2, 2,
                              65537, nullptr, 0),
            -30);
}

TEST(Rsa, OperationFailures) {
  // Components in the wrong order (P < Q) make the subtraction borrow; from there every step's line
  // is written.
  const Number P = {3, 0}, Q = {11, 0}, one = {1, 0}, c = {9, 0};
  Number m(2);
  CMemoryLog log;
  EXPECT_NE(CCryptoToolbox::RSADecryptCRT(m.data(), c.data(), P.data(), Q.data(), one.data(), one.data(),
                                          one.data(), 2, log),
            0);
  EXPECT_EQ(log.Text(),
            "Error in RSADecryptCRT BNSubtract(m, m, pm2,nSize) failed.\r\n"
            "Error in RSADecryptCRT BNModMult(ph, tqinv, m, tp,nSize/2) failed.\r\n"
            "Error in RSADecryptCRT BNMultiply(phq, ph, tq,nSize/2) failed.\r\n"
            "Error in RSADecryptCRT BNAdd(m, pm2, phq,nSize) failed.\r\n");
  log.Clear();
  EXPECT_NE(CCryptoToolbox::RSADecryptCRT(m.data(), nullptr, P.data(), Q.data(), one.data(), one.data(),
                                          one.data(), 2, log),
            0);
  EXPECT_NE(CCryptoToolbox::RSADecryptCRT(m.data(), c.data(), P.data(), Q.data(), one.data(), one.data(),
                                          one.data(), 0, log),
            0);

  const Number N = {33, 0}, zero = {0, 0};
  EXPECT_EQ(CCryptoToolbox::RSAEncrypt(m.data(), c.data(), N.data(), 0, 65537), -1);
  EXPECT_EQ(CCryptoToolbox::RSAEncrypt(m.data(), nullptr, N.data(), 2, 65537), -1);
  EXPECT_EQ(CCryptoToolbox::RSAEncrypt(m.data(), c.data(), zero.data(), 2, 65537), -1);
  EXPECT_EQ(CCryptoToolbox::RSAEncrypt(m.data(), c.data(), N.data(), 2, 3), 0);
  EXPECT_EQ(m, (Number{729 % 33, 0}));
}

}  // namespace
