// Big-number arithmetic checked bit for bit against GMP on random and edge-case operands.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/montgomery.h"
#include "tests/support/reference_numbers.h"

namespace {

using Number = std::vector<DIGIT_T>;
using BN = CBigNumber;

using reference::Mpz;
using reference::Words;

std::string Hex(const Number& a) {
  Mpz z(a);
  char* s = mpz_get_str(nullptr, 16, z.z);
  std::string out(s);
  free(s);
  return out;
}

// Random operands in the shapes that break arithmetic: plain random words, top bit set, a single
// significant word, all ones, leading zero words, zero.
class Operands {
 public:
  explicit Operands(uint64_t seed) : m_rng(seed) {}
  DIGIT_T Word() { return DIGIT_T(m_rng()); }
  size_t Below(size_t n) { return size_t(m_rng() % n); }
  Number Make(size_t n, int shape) {
    Number a(n);
    for (auto& w : a) w = Word();
    if (n == 0) return a;
    switch (shape % 6) {
      case 1: a[n - 1] |= 0x80000000u; break;
      case 2:
        for (size_t i = 1; i < n; ++i) a[i] = 0;
        break;
      case 3:
        for (auto& w : a) w = 0xFFFFFFFFu;
        break;
      case 4:
        for (size_t i = n / 2; i < n; ++i) a[i] = 0;
        break;
      case 5:
        if (Below(4) == 0)
          for (auto& w : a) w = 0;
        break;
      default: break;
    }
    return a;
  }
  Number Random(size_t n) { return Make(n, int(Below(6))); }

 private:
  std::mt19937_64 m_rng;
};

const size_t kSizes[] = {1, 2, 3, 5, 8, 16, 17, 31, 32, 33, 64, 65, 100, 128, 199, 256, 260};

TEST(BigNumber, AddSubtractAndShortFormsMatchGmp) {
  Operands ops(1);
  for (size_t n : kSizes) {
    for (int round = 0; round < 12; ++round) {
      Number u = ops.Make(n, round), v = round == 7 ? u : ops.Random(n), w(n);
      Mpz zu(u), zv(v), expect, mod;
      mpz_ui_pow_ui(mod, 2, 32 * n);

      DIGIT_T carry = BN::BNAdd(w.data(), u.data(), v.data(), n);
      mpz_add(expect, zu, zv);
      EXPECT_EQ(carry, mpz_cmp(expect, mod) >= 0 ? 1u : 0u);
      mpz_mod(expect, expect, mod);
      EXPECT_EQ(w, Words(expect, n)) << "add n=" << n;

      Number wa = u;  // output over the first input
      DIGIT_T borrow = BN::BNSubtract(wa.data(), wa.data(), v.data(), n);
      EXPECT_EQ(borrow, mpz_cmp(zu, zv) < 0 ? 1u : 0u);
      mpz_sub(expect, zu, zv);
      mpz_mod(expect, expect, mod);
      EXPECT_EQ(wa, Words(expect, n)) << "subtract n=" << n;

      const DIGIT_T d = round % 3 == 0 ? 0xFFFFFFFFu : ops.Word();
      carry = BN::BNShortAdd(w.data(), u.data(), d, n);
      mpz_add_ui(expect, zu, d);
      EXPECT_EQ(carry, mpz_cmp(expect, mod) >= 0 ? 1u : 0u);
      mpz_mod(expect, expect, mod);
      EXPECT_EQ(w, Words(expect, n));
      borrow = BN::BNShortSub(w.data(), u.data(), d, n);
      EXPECT_EQ(borrow, mpz_cmp_ui(zu, d) < 0 ? 1u : 0u);
      mpz_sub_ui(expect, zu, d);
      mpz_mod(expect, expect, mod);
      EXPECT_EQ(w, Words(expect, n));

      EXPECT_EQ(BN::BNCompare(u.data(), v.data(), n), (mpz_cmp(zu, zv) > 0) - (mpz_cmp(zu, zv) < 0));
      EXPECT_EQ(BN::BNEqual(u.data(), v.data(), n), mpz_cmp(zu, zv) == 0 ? 1 : 0);
      EXPECT_EQ(BN::BNShortCmp(u.data(), d, n), (mpz_cmp_ui(zu, d) > 0) - (mpz_cmp_ui(zu, d) < 0));
      EXPECT_EQ(BN::BNIsZero(u.data(), n), mpz_sgn(zu) == 0 ? 1 : 0);
      EXPECT_EQ(BN::BNBitLength(u.data(), n), mpz_sgn(zu) ? mpz_sizeinbase(zu, 2) : 0u);
      EXPECT_EQ(BN::BNSizeof(u.data(), n), (BN::BNBitLength(u.data(), n) + 31) / 32);
    }
  }
}

TEST(BigNumber, MultiplySquareAndShiftsMatchGmp) {
  Operands ops(2);
  for (size_t n : kSizes) {
    for (int round = 0; round < 6; ++round) {
      Number u = ops.Make(n, round), v = round == 5 ? u : ops.Random(n), w(2 * n);
      Mpz zu(u), zv(v), expect;
      mpz_mul(expect, zu, zv);
      EXPECT_EQ(BN::BNMultiply(w.data(), u.data(), v.data(), n), 0);
      EXPECT_EQ(w, Words(expect, 2 * n)) << "multiply n=" << n;
      mpz_mul(expect, zu, zu);
      EXPECT_EQ(BN::BNSquare(w.data(), u.data(), n), 0);
      EXPECT_EQ(w, Words(expect, 2 * n)) << "square n=" << n;
      Number inplace = u;  // square over its own input (2n words, input in the low half)
      inplace.resize(2 * n);
      BN::BNSquare(inplace.data(), inplace.data(), n);
      EXPECT_EQ(inplace, Words(expect, 2 * n));

      for (unsigned x : {0u, 1u, 13u, 31u}) {
        Number a(n);
        Mpz shifted, out;
        DIGIT_T outBits = BN::BNShiftLeft(a.data(), u.data(), x, n);
        mpz_mul_2exp(shifted, zu, x);
        EXPECT_EQ(a, Words(shifted, n));
        mpz_tdiv_q_2exp(out, shifted, 32 * n);
        EXPECT_EQ(outBits, mpz_get_ui(out));
        outBits = BN::BNShiftRight(a.data(), u.data(), x, n);
        mpz_tdiv_q_2exp(shifted, zu, x);
        EXPECT_EQ(a, Words(shifted, n));
        EXPECT_EQ(outBits, x ? u[0] & ((1u << x) - 1) : 0u);
      }
      Number a = u;
      EXPECT_EQ(BN::BNShiftLeft(a.data(), v.data(), 32, n), 0u);
      EXPECT_EQ(BN::BNShiftRight(a.data(), v.data(), 40, n), 0u);
      EXPECT_EQ(a, u) << "a shift of 32 bits or more leaves the output alone";
    }
  }
}

TEST(BigNumber, DivideAndModuloMatchGmp) {
  Operands ops(3);
  for (int round = 0; round < 400; ++round) {
    const size_t ud = kSizes[ops.Below(std::size(kSizes))];
    // The divisor is usually shorter, sometimes longer than the dividend.
    size_t vd = round % 7 == 0 ? ud + 1 + ops.Below(5) : 1 + ops.Below(ud);
    if (vd > 260) vd = 260;
    Number u = ops.Make(ud, round), v = ops.Make(vd, round / 6);
    if (round % 11 == 0 && vd <= ud) std::copy(u.begin(), u.begin() + vd, v.begin());
    if (round % 13 == 0) v = Number(vd, 0), v[0] = DIGIT_T(1 + ops.Below(1000));  // one word
    Mpz zu(u), zv(v), zq, zr;
    Number q(ud), r(ud), m(vd, 0xDEADBEEFu);
    if (mpz_sgn(zv) == 0) {
      EXPECT_EQ(BN::BNDivide(q.data(), r.data(), u.data(), ud, v.data(), vd), -1);
      EXPECT_EQ(q, Number(ud, 0));
      EXPECT_EQ(r, Number(ud, 0));
      continue;
    }
    mpz_tdiv_qr(zq, zr, zu, zv);
    const Number vBefore = v;
    ASSERT_EQ(BN::BNDivide(q.data(), r.data(), u.data(), ud, v.data(), vd), 0);
    EXPECT_EQ(q, Words(zq, ud)) << "quotient " << Hex(u) << " / " << Hex(v);
    EXPECT_EQ(r, Words(zr, ud)) << "remainder " << Hex(u) << " / " << Hex(v);
    EXPECT_EQ(v, vBefore) << "the divisor is left as it was";
    EXPECT_EQ(BN::BNModulo(m.data(), u.data(), ud, v.data(), vd), 0);
    EXPECT_EQ(m, Words(zr, vd));
    const DIGIT_T d = v[0] ? v[0] : 7;
    EXPECT_EQ(BN::BNShortMod(u.data(), d, ud), mpz_fdiv_ui(zu, d));
    EXPECT_EQ(BN::BNShortDiv(q.data(), u.data(), d, ud), mpz_fdiv_ui(zu, d));
    mpz_fdiv_q_ui(zq, zu, d);
    EXPECT_EQ(q, Words(zq, ud));
  }
}

TEST(BigNumber, DivisionEdgeCases) {
  struct Case {
    Number u, v, q, r;
    int result;
  };
  const Case cases[] = {
      {{5, 0}, {7, 0}, {0, 0}, {5, 0}, 0},                       // smaller than the divisor
      {{9, 3}, {9, 3}, {1, 0}, {0, 0}, 0},                       // equal operands
      {{1, 1}, {0, 0, 0, 1}, {0, 0}, {1, 1}, 0},                 // longer divisor
      {{0, 0}, {3}, {0, 0}, {0, 0}, 0},                          // zero dividend
      {{0, 1}, {0x80000000u}, {2, 0}, {0, 0}, 0},                // normalized one-word divisor
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0}, {0, 0}, {0, 0}, -1},  // division by zero
  };
  for (const Case& c : cases) {
    Number q(c.u.size(), 0x55555555u), r(c.u.size(), 0x55555555u);
    EXPECT_EQ(BN::BNDivide(q.data(), r.data(), c.u.data(), c.u.size(), c.v.data(), c.v.size()), c.result);
    EXPECT_EQ(q, c.q);
    EXPECT_EQ(r, c.r);
  }
  // Zero word counts do nothing and fail nothing.
  DIGIT_T a = 1, b = 2;
  EXPECT_EQ(BN::BNCompare(&a, &b, 0), 0);
  EXPECT_EQ(BN::BNEqual(&a, &a, 0), 0);
  EXPECT_EQ(BN::BNIsZero(&a, 0), 0);
  EXPECT_EQ(BN::BNBitLength(nullptr, 4), 0u);
  EXPECT_EQ(BN::BNBitLength(&a, 0), 0u);
  EXPECT_EQ(BN::BNDivide(&a, &b, &a, 0, &b, 1), 0);
  BN::BNSetDigit(&a, 9, 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(BN::BNModExp(&a, &a, &b, &b, 0), 0);
  EXPECT_EQ(BN::BNToText(&a, 0, 16), "0");
}

TEST(BigNumber, SingleWordPrimitives) {
  DIGIT_T p[2];
  BN::BNWordMultiply(p, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(p[1], 0xFFFFFFFEu);
  EXPECT_EQ(p[0], 1u);
  DIGIT_T q = 9, r = 9;
  const DIGIT_T u[2] = {0x12345678u, 0x7FFFFFFFu};
  EXPECT_EQ(BN::BNWordDivide(&q, &r, u, 0x80000001u), 0);
  const uint64_t num = (uint64_t(u[1]) << 32) | u[0];
  EXPECT_EQ(q, num / 0x80000001u);
  EXPECT_EQ(r, num % 0x80000001u);
  EXPECT_EQ(BN::BNWordDivide(&q, &r, u, 0x7FFFFFFFu), -1);  // not normalized
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(r, 0u);
}

TEST(BigNumber, ModExpFastAndBinaryMethodsMatchGmp) {
  Operands ops(4);
  for (int round = 0; round < 90; ++round) {
    const size_t n = round < 20 ? size_t(round) % 6 + 1 : kSizes[ops.Below(std::size(kSizes))];
    Number x = ops.Random(n), m = ops.Make(n, round % 5), e(n, 0);
    if (round % 3) m[0] |= 1;  // mostly odd moduli: those take the Montgomery method
    if (BN::BNIsZero(m.data(), n)) m[0] = 0x10001;
    // Full-length exponents for moderate sizes, short ones for the largest.
    const size_t ewords = n <= 64 ? n : 1 + ops.Below(3);
    for (size_t i = 0; i < ewords; ++i) e[i] = ops.Word();
    if (round % 17 == 0) e = Number(n, 0), e[0] = round % 2 ? 1 : 0;  // x^1 and x^0
    Mpz zx(x), ze(e), zm(m), expect;
    mpz_powm(expect, zx, ze, zm);
    Number fast(n), plain(n);
    ASSERT_EQ(BN::BNModExp(fast.data(), x.data(), e.data(), m.data(), n), 0);
    EXPECT_EQ(fast, Words(expect, n)) << "n=" << n << " m=" << Hex(m) << " e=" << Hex(e);
    if (n <= 128) {
      ASSERT_EQ(BN::BNModExpBinary(plain.data(), x.data(), e.data(), m.data(), n), 0);
      EXPECT_EQ(plain, fast) << "n=" << n;
    }
    // The fixed-window form for secret exponents, whose scan is sized by the modulus.
    if (BN::BNBitLength(e.data(), n) <= 32 * BN::BNSizeof(m.data(), n)) {
      Number secret(n);
      ASSERT_EQ(CMontgomery::ModExpSecret(secret.data(), x.data(), e.data(), m.data(), n), 0);
      EXPECT_EQ(secret, fast) << "secret n=" << n << " m=" << Hex(m) << " e=" << Hex(e);
    }
  }
  // The output may be the base itself; modulus 1 and modulus 0 leave nothing.
  Number x = {5, 0}, e = {3, 0}, m = {7, 0};
  BN::BNModExp(x.data(), x.data(), e.data(), m.data(), 2);
  EXPECT_EQ(x, (Number{125 % 7, 0}));
  Number one = {1, 0}, zero = {0, 0}, y(2);
  BN::BNModExp(y.data(), m.data(), e.data(), one.data(), 2);
  EXPECT_EQ(y, zero);
  BN::BNModExp(y.data(), m.data(), e.data(), zero.data(), 2);
  EXPECT_EQ(y, zero);
}

// The private key's two halves run as a pair in lock-step; 1024 and 2048-bit moduli take the
// MULX/ADX products where the processor has them, two 1024-bit moduli the IFMA products. Every
// product form and the pair must give GMP's numbers, with the carry-heavy shapes (all-ones
// modulus and exponent, base m - 1) among them, and a pair of unequal sizes or with an even
// modulus must fall back to the single forms.
TEST(BigNumber, SecretPowersInPairsAndBothProductFormsMatchGmp) {
  Operands ops(11);
  struct Case {
    size_t n;       // words of every number
    int modShape;   // Operands shape of the modulus (3: all ones)
    int baseShape;  // 6: m - 1
  };
  const Case cases[] = {{32, 1, 0}, {32, 3, 6}, {32, 1, 3}, {64, 3, 0}, {64, 1, 6}, {33, 1, 0}, {8, 3, 6}};
  const bool saved = CMontgomery::AllowMulxAdx(true);
  const bool savedIfma = CMontgomery::AllowIfma(true);
  for (const Case& c : cases) {
    Number m = ops.Make(c.n, c.modShape), m2 = ops.Make(c.n, 1);
    m[0] |= 1;
    m2[0] |= 1;
    Number x = c.baseShape == 6 ? m : ops.Make(c.n, c.baseShape), e(c.n, 0xFFFFFFFFu), e2 = ops.Make(c.n, 0);
    if (c.baseShape == 6) x[0] -= 1;
    for (size_t i = BN::BNSizeof(m.data(), c.n); i < c.n; ++i) e[i] = 0;  // e below 2^(bits of m)
    for (size_t i = BN::BNSizeof(m2.data(), c.n); i < c.n; ++i) e2[i] = 0;
    Mpz zx(x), ze(e), zm(m), ze2(e2), zm2(m2), expect, expect2;
    mpz_powm(expect, zx, ze, zm);
    mpz_powm(expect2, zx, ze2, zm2);
    // IFMA (where the processor has it), MULX/ADX, portable.
    for (int form : {0, 1, 2}) {
      const bool mulx = form < 2;
      CMontgomery::AllowIfma(form == 0);
      CMontgomery::AllowMulxAdx(mulx);
      Number y(c.n), y2(c.n);
      ASSERT_EQ(CMontgomery::ModExpSecret(y.data(), x.data(), e.data(), m.data(), c.n), 0);
      EXPECT_EQ(y, Words(expect, c.n)) << "n=" << c.n << " form=" << form << " m=" << Hex(m);
      ASSERT_EQ(CMontgomery::ModExpSecretPair(y.data(), x.data(), e.data(), m.data(), y2.data(), x.data(),
                                              e2.data(), m2.data(), c.n),
                0);
      EXPECT_EQ(y, Words(expect, c.n)) << "pair, n=" << c.n << " form=" << form;
      EXPECT_EQ(y2, Words(expect2, c.n)) << "pair, n=" << c.n << " form=" << form;
    }
  }
  // Halves of different sizes, and an even modulus (the binary method's case), in one pair; the
  // outputs may be the bases themselves.
  Number a = ops.Make(64, 1), ma = ops.Make(64, 1), ea = ops.Make(64, 0);
  Number b = ops.Make(64, 0), mb = ops.Make(64, 4), eb = ops.Make(64, 2);
  ma[0] |= 1;
  mb[0] &= ~1u;
  Mpz za(a), zea(ea), zma(ma), zb(b), zeb(eb), zmb(mb), expectA, expectB;
  mpz_powm(expectA, za, zea, zma);
  mpz_powm(expectB, zb, zeb, zmb);
  ASSERT_EQ(CMontgomery::ModExpSecretPair(a.data(), a.data(), ea.data(), ma.data(), b.data(), b.data(),
                                          eb.data(), mb.data(), 64),
            0);
  EXPECT_EQ(a, Words(expectA, 64));
  EXPECT_EQ(b, Words(expectB, 64));
  CMontgomery::AllowMulxAdx(saved);
  CMontgomery::AllowIfma(savedIfma);
}

// The IFMA form of two 1024-bit halves (52-bit limbs, results carried lazily) against the MULX/ADX
// and the portable products and GMP on the same operands: random pairs, moduli of 961 bits (the
// shortest that take it) and all-ones or 2^1023 + 1 moduli, bases 0, 1, m - 1, m and above m,
// exponents 0, 1, all ones and m - 1, and outputs written over the bases.
TEST(BigNumber, IfmaPairMatchesTheOtherProductsAndGmp) {
  if (!CMontgomery::IfmaInUse()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
  const size_t n = 32;
  Operands ops(23);
  const bool savedMulx = CMontgomery::AllowMulxAdx(true);
  const bool savedIfma = CMontgomery::AllowIfma(true);
  auto modulus = [&](int shape) {
    Number m = ops.Make(n, 1);
    switch (shape % 5) {
      case 1:  // all ones
        for (auto& w : m) w = 0xFFFFFFFFu;
        break;
      case 2:  // 2^1023 + 1
        m.assign(n, 0), m[n - 1] = 0x80000000u, m[0] = 1;
        break;
      case 3:  // 961 bits
        m[n - 1] = 0, m[n - 2] = 1;
        break;
      case 4:  // random below 2^1023
        m[n - 1] &= 0x7FFFFFFFu, m[n - 1] |= 0x40000000u;
        break;
      default: break;
    }
    m[0] |= 1;
    return m;
  };
  auto base = [&](const Number& m, int shape) {
    Number x = ops.Make(n, 0);
    switch (shape % 7) {
      case 1: x.assign(n, 0); break;
      case 2: x.assign(n, 0), x[0] = 1; break;
      case 3: x = m, x[0] -= 1; break;  // m - 1 (m is odd)
      case 4: x = m; break;
      case 5:  // above m
        for (auto& w : x) w = 0xFFFFFFFFu;
        break;
      default: break;
    }
    return x;
  };
  auto exponent = [&](const Number& m, int shape) {
    Number e = ops.Make(n, 0);
    switch (shape % 6) {
      case 1: e.assign(n, 0); break;
      case 2: e.assign(n, 0), e[0] = 1; break;
      case 3: e.assign(n, 0xFFFFFFFFu); break;
      case 4: e = m, e[0] -= 1; break;
      default: break;
    }
    for (size_t i = BN::BNSizeof(m.data(), n); i < n; ++i) e[i] = 0;  // below 2^(bits of m)
    return e;
  };
  for (int round = 0; round < 60; ++round) {
    const Number m1 = modulus(round), m2 = modulus(round / 5 + 3);
    const Number x1 = base(m1, round), x2 = base(m2, round / 7 + 2);
    const Number e1 = exponent(m1, round), e2 = exponent(m2, round / 6 + 5);
    Mpz zx1(x1), ze1(e1), zm1(m1), zx2(x2), ze2(e2), zm2(m2), expect1, expect2;
    mpz_powm(expect1, zx1, ze1, zm1);
    mpz_powm(expect2, zx2, ze2, zm2);
    Number results[3][2];
    for (int form : {0, 1, 2}) {
      CMontgomery::AllowIfma(form == 0);
      CMontgomery::AllowMulxAdx(form == 1);
      Number y1 = x1, y2 = x2;  // written over the bases
      ASSERT_EQ(CMontgomery::ModExpSecretPair(y1.data(), y1.data(), e1.data(), m1.data(), y2.data(),
                                              y2.data(), e2.data(), m2.data(), n),
                0);
      results[form][0] = y1;
      results[form][1] = y2;
    }
    EXPECT_EQ(results[0][0], Words(expect1, n)) << "round " << round << " m=" << Hex(m1) << " x=" << Hex(x1);
    EXPECT_EQ(results[0][1], Words(expect2, n)) << "round " << round << " m=" << Hex(m2) << " x=" << Hex(x2);
    for (int form : {1, 2}) {
      EXPECT_EQ(results[form][0], results[0][0]) << "round " << round << " form " << form;
      EXPECT_EQ(results[form][1], results[0][1]) << "round " << round << " form " << form;
    }
  }
  CMontgomery::AllowMulxAdx(savedMulx);
  CMontgomery::AllowIfma(savedIfma);
}

// A prepared modulus (the public powers of validation) of 1985 to 2048 or 4033 to 4096 bits takes
// the single-modulus IFMA products: against the other products and GMP on moduli of the shortest
// and longest sizes that take it and one bit short of them, all-ones and 2^k + 1 moduli, bases 0,
// 1, m - 1, m and above m, the public exponents 3 and 65537, 1, an even one and longer ones (wider
// windows), and outputs written over the bases, with the number wider than the modulus.
TEST(BigNumber, IfmaPreparedModulusMatchesTheOtherProductsAndGmp) {
  if (!CMontgomery::IfmaInUse()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
  Operands ops(31);
  const bool savedIfma = CMontgomery::AllowIfma(true);
  struct Case {
    size_t bits;  // of the modulus
    size_t n;     // words of every number
    int shape;    // 0 random, 1 all ones, 2 2^(bits - 1) + 1
  };
  const Case cases[] = {{2048, 64, 0},  {2048, 64, 1},  {2048, 64, 2}, {1985, 64, 0},
                        {1985, 63, 2},  {2047, 66, 0},  {1984, 64, 0}, {4096, 128, 0},
                        {4096, 128, 1}, {4033, 128, 0}, {4032, 128, 2}};
  for (const Case& c : cases) {
    Number m(c.n, 0);
    const size_t words = (c.bits + 31) / 32;
    for (size_t i = 0; i < words; ++i) m[i] = c.shape == 1 ? 0xFFFFFFFFu : c.shape == 2 ? 0 : ops.Word();
    m[words - 1] &= 0xFFFFFFFFu >> (32 * words - c.bits);
    m[words - 1] |= 1u << ((c.bits - 1) % 32);
    m[0] |= 1;
    CMontgomeryModulus prepared;
    ASSERT_TRUE(prepared.Prepare(m.data(), c.n));
    for (int round = 0; round < 8; ++round) {
      Number x = ops.Make(c.n, round);
      switch (round) {
        case 1: x.assign(c.n, 0); break;
        case 2: x.assign(c.n, 0), x[0] = 1; break;
        case 3: x = m, x[0] -= 1; break;
        case 4: x = m; break;
        case 5: x.assign(c.n, 0xFFFFFFFFu); break;  // above m
        default: break;
      }
      Number e(c.n, 0);
      switch (round) {
        case 0:
        case 4: e[0] = 65537; break;
        case 1: e[0] = 3; break;
        case 2: e[0] = ops.Word() | 1, e[1] = ops.Word(); break;  // 5-bit windows
        case 5: e[0] = 1; break;
        case 6: e[0] = 1u << 20; break;                        // even
        default: e = ops.Make(round == 7 ? 8 : 24, 3); break;  // all ones, 6-bit windows
      }
      Mpz zx(x), ze(e), zm(m), expect;
      mpz_powm(expect, zx, ze, zm);
      Number results[2];
      for (int form : {0, 1}) {
        CMontgomery::AllowIfma(form == 0);
        Number y = x;  // written over the base
        ASSERT_EQ(prepared.ModExp(y.data(), y.data(), e.data(), e.size()), 0);
        results[form] = y;
      }
      EXPECT_EQ(results[0], Words(expect, c.n)) << c.bits << " bits, round " << round << " m=" << Hex(m);
      EXPECT_EQ(results[1], results[0]) << c.bits << " bits, round " << round;
    }
  }
  CMontgomery::AllowIfma(savedIfma);
}

TEST(BigNumber, ModMultModInvAndGcdMatchGmp) {
  Operands ops(5);
  for (int round = 0; round < 120; ++round) {
    const size_t n = round < 30 ? size_t(round) % 4 + 1 : kSizes[ops.Below(std::size(kSizes) - 4)];
    Number u = ops.Random(n), v = ops.Make(n, round);
    if (round % 4 == 0) v[0] |= 1;
    if (round % 9 == 0) u = v;  // equal operands
    Mpz zu(u), zv(v), expect;
    Number out(n);
    ASSERT_EQ(BN::BNGcd(out.data(), u.data(), v.data(), n), 0);
    mpz_gcd(expect, zu, zv);
    EXPECT_EQ(out, Words(expect, n)) << "gcd";
    if (mpz_cmp_ui(zv, 1) <= 0) continue;
    ASSERT_EQ(BN::BNModInv(out.data(), u.data(), v.data(), n), 0);
    if (!mpz_invert(expect, zu, zv)) mpz_set_ui(expect, 0);
    EXPECT_EQ(out, Words(expect, n)) << "inverse of " << Hex(u) << " mod " << Hex(v);
    ASSERT_EQ(BN::BNModMult(out.data(), u.data(), u.data(), v.data(), n), 0);
    mpz_mul(expect, zu, zu);
    mpz_mod(expect, expect, zv);
    EXPECT_EQ(out, Words(expect, n)) << "modmult";
  }
  DIGIT_T three = 3, nine = 9, seven = 7, inv = 99;
  BN::BNModInv(&inv, &three, &nine, 1);
  EXPECT_EQ(inv, 0u);
  BN::BNModInv(&inv, &three, &seven, 1);
  EXPECT_EQ(inv, 5u);
}

TEST(BigNumber, OctetConversionsMatchGmp) {
  Operands ops(6);
  for (size_t n : kSizes) {
    for (int round = 0; round < 4; ++round) {
      Number a = ops.Make(n, round);
      Mpz za(a);
      const size_t significant = mpz_sgn(za) ? (mpz_sizeinbase(za, 2) + 7) / 8 : 0;
      std::vector<uint8_t> bytes(4 * n + 3, 0xAA);
      EXPECT_EQ(BN::BNConvToOctets(a.data(), n, bytes.data(), bytes.size()), significant);
      std::vector<uint8_t> expect(bytes.size(), 0);
      size_t count = 0;
      mpz_export(expect.data() + expect.size() - significant, &count, 1, 1, 1, 0, za);
      EXPECT_EQ(bytes, expect);
      Number back(n, 0x77777777u);
      EXPECT_EQ(BN::BNConvFromOctets(back.data(), n, bytes.data(), bytes.size()), n);
      EXPECT_EQ(back, a);
      // Too short an output keeps the low bytes; too long an input drops its front bytes.
      std::vector<uint8_t> low(3);
      BN::BNConvToOctets(a.data(), n, low.data(), low.size());
      EXPECT_TRUE(std::equal(low.begin(), low.end(), expect.end() - 3));
      Number shorter(n > 1 ? n - 1 : 1);
      BN::BNConvFromOctets(shorter.data(), shorter.size(), bytes.data(), bytes.size());
      EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), a.begin()));
    }
  }
  Number a(4, 0xFFFFFFFFu);
  const uint8_t five[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(BN::BNConvFromOctets(a.data(), 4, five, 5), 2u);
  EXPECT_EQ(a, (Number{0x02030405u, 1, 0, 0}));
  EXPECT_EQ(BN::BNConvFromOctets(a.data(), 4, nullptr, 0), 0u);
  EXPECT_EQ(a, Number(4, 0));
}

TEST(BigNumber, ToText) {
  const DIGIT_T abcd = 43981, zero[2] = {0, 0};
  EXPECT_EQ(BN::BNToText(zero, 2, 16), "0");
  EXPECT_EQ(BN::BNToText(&abcd, 1, 16), "abcd");
  EXPECT_EQ(BN::BNToText(&abcd, 1, 10), "43981");
  EXPECT_EQ(BN::BNToText(&abcd, 1, 8), "Base must be 10 or 16");
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i + 1);
  Number hash(16);
  memcpy(hash.data(), bytes, 64);  // a hash read as little-endian words
  EXPECT_EQ(BN::BNToText(hash.data(), 16, 16).substr(0, 8), "403f3e3d");
  EXPECT_EQ(BN::BNToText(hash.data(), 16, 16).size(), 128u);

  Operands ops(7);
  for (size_t n : {1, 2, 7, 16, 64, 130}) {
    for (int round = 0; round < 5; ++round) {
      Number a = ops.Make(n, round);
      Mpz za(a);
      for (int base : {10, 16}) {
        char* s = mpz_get_str(nullptr, base, za);
        EXPECT_EQ(BN::BNToText(a.data(), n, unsigned(base)), s) << "base " << base;
        free(s);
      }
    }
  }
}

}  // namespace
