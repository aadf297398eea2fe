// Schoolbook big-number arithmetic on 32-bit words; exact 64-bit word products.
#include "crypto/bignum.h"

#include <string.h>

#include <cmath>
#include <new>

#include "crypto/montgomery.h"
#include "crypto/secure_buffer.h"

namespace {

// Wide enough for a word product plus two more words: (2^32-1)^2 + 2(2^32-1) = 2^64-1. The
// multiply loops rely on this to add a stored word and a carry without overflow.
typedef uint64_t DOUBLE_T;

inline unsigned LeadingZeros(DIGIT_T d) { return d ? static_cast<unsigned>(__builtin_clz(d)) : 32u; }

// Remainder and quotient of u (nu significant words) by v (m significant words, m >= 1).
// qq (nu words) and rr (m words) receive the results; un (nu + 1 words) and vn (m words) are
// scratch. All buffers are distinct from the inputs.
void DivideCore(DIGIT_T* qq, DIGIT_T* rr, const DIGIT_T* u, size_t nu, const DIGIT_T* v, size_t m,
                DIGIT_T* un, DIGIT_T* vn) {
  for (size_t i = 0; i < nu; ++i) qq[i] = 0;
  for (size_t i = 0; i < m; ++i) rr[i] = 0;

  // The general path reads the second word from the top of the divisor, so a divisor of one word
  // has to be handled apart.
  if (m == 1) {
    // One-word divisor: normalize it and divide word by word from the top.
    const unsigned s = LeadingZeros(v[0]);
    const DIGIT_T d = v[0] << s;
    // The bits shifted out of the top are the first remainder. They are below 2^s, hence below d,
    // so each quotient fits in one word. For 7 / 3: s = 30, d = 0xC0000000 and rem starts at 1;
    // the quotient is 2 and the remainder 0x40000000, which shifts back to 1.
    DIGIT_T rem = CBigNumber::BNShiftLeft(un, u, s, nu);
    for (size_t j = nu; j-- > 0;) {
      const DIGIT_T t[2] = {un[j], rem};
      CBigNumber::BNWordDivide(&qq[j], &rem, t, d);
    }
    rr[0] = rem >> s;
    return;
  }
  if (nu < m) {
    for (size_t i = 0; i < nu; ++i) rr[i] = u[i];
    return;
  }
  if (nu == m) {
    const int cmp = CBigNumber::BNCompare(u, v, m);
    if (cmp < 0) {
      for (size_t i = 0; i < nu; ++i) rr[i] = u[i];
      return;
    }
    if (cmp == 0) {
      qq[0] = 1;
      return;
    }
  }

  // Knuth's Algorithm D with normalized operands.
  const unsigned s = LeadingZeros(v[m - 1]);
  // Shifting both operands by s leaves the quotient unchanged and sets the top bit of the divisor,
  // which keeps the digit estimate below close to the true digit. The shifted dividend may need
  // one more word, un[nu].
  CBigNumber::BNShiftLeft(vn, v, s, m);
  un[nu] = CBigNumber::BNShiftLeft(un, u, s, nu);
  const DOUBLE_T base = DOUBLE_T(1) << 32;
  const DOUBLE_T vtop = vn[m - 1];
  const DOUBLE_T vsecond = vn[m - 2];
  for (size_t j = nu - m + 1; j-- > 0;) {
    const DOUBLE_T num = (DOUBLE_T(un[j + m]) << 32) | un[j + m - 1];
    DOUBLE_T qhat = num / vtop;
    DOUBLE_T rhat = num % vtop;
    // The estimate from the top words can be too large, and the second divisor word corrects it to
    // at most one too large. Once rhat reaches 2^32 the second test can no longer hold and rhat <<
    // 32 would overflow, so the loop stops.
    while (qhat >= base || qhat * vsecond > ((rhat << 32) | un[j + m - 2])) {
      --qhat;
      rhat += vtop;
      if (rhat >= base) break;
    }
    // Multiply and subtract.
    int64_t t;
    DOUBLE_T k = 0;
    for (size_t i = 0; i < m; ++i) {
      const DOUBLE_T p = qhat * vn[i];
      t = int64_t(un[i + j]) - int64_t(k) - int64_t(p & 0xFFFFFFFFu);
      un[i + j] = DIGIT_T(t);
      // k carries the high half of the product plus the borrow. With un[i + j] = 0, k = 0 and a
      // low half of 1, t is -1, the word stored is 0xFFFFFFFF and t >> 32 is -1, so subtracting it
      // raises k by one.
      k = (p >> 32) - (t >> 32);
    }
    t = int64_t(un[j + m]) - int64_t(k);
    un[j + m] = DIGIT_T(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back once.
      --qhat;
      k = 0;
      for (size_t i = 0; i < m; ++i) {
        const DOUBLE_T sum = DOUBLE_T(un[i + j]) + vn[i] + k;
        un[i + j] = DIGIT_T(sum);
        k = sum >> 32;
      }
      // The carry out of this addition cancels the earlier borrow and is dropped on purpose.
      un[j + m] = DIGIT_T(un[j + m] + k);
    }
    qq[j] = DIGIT_T(qhat);
  }
  // Shift the remainder back.
  for (size_t i = 0; i < m; ++i) rr[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
}

// Scratch words DivideCore needs for nu and m significant words: qq, rr, un, vn.
inline size_t DivideScratch(size_t nu, size_t m) { return nu + m + (nu + 1) + m; }

// r (m words) = u mod v with v of exactly m significant words; scratch from DivideScratch(nu, m).
void ModuloWith(DIGIT_T* r, const DIGIT_T* u, size_t nu, const DIGIT_T* v, size_t m, DIGIT_T* scratch) {
  DIGIT_T* qq = scratch;
  DIGIT_T* rr = qq + nu;
  DIGIT_T* un = rr + m;
  DIGIT_T* vn = un + nu + 1;
  DivideCore(qq, rr, u, nu, v, m, un, vn);
  // Copying out at the end lets r share storage with u or v. Just m words are written: a caller
  // with a longer r must deal with the words above them.
  for (size_t i = 0; i < m; ++i) r[i] = rr[i];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single-word primitives

int CBigNumber::BNWordMultiply(DIGIT_T p[2], DIGIT_T x, DIGIT_T y) {
  const DOUBLE_T t = DOUBLE_T(x) * y;
  p[0] = DIGIT_T(t);
  p[1] = DIGIT_T(t >> 32);
  return 0;
}

int CBigNumber::BNWordDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T u[2], DIGIT_T v) {
  if (!(v & 0x80000000u)) {
    *q = 0;
    *r = 0;
    return -1;
  }
  const DOUBLE_T num = (DOUBLE_T(u[1]) << 32) | u[0];
  // The quotient passes one word when u[1] >= v. The return value is then its high part, 1 at most
  // since v >= 2^31: u = {0, 0x80000000} by v = 0x80000000 gives q = 0 and returns 1.
  const DOUBLE_T quot = num / v;
  *q = DIGIT_T(quot);
  *r = DIGIT_T(num % v);
  return int(quot >> 32);
}

// ---------------------------------------------------------------------------------------------
// Assignment and comparison

void CBigNumber::BNSetZero(DIGIT_T* a, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = 0;
}

void CBigNumber::BNSetDigit(DIGIT_T* a, DIGIT_T d, size_t n) {
  if (n == 0) return;
  BNSetZero(a, n);
  a[0] = d;
}

void CBigNumber::BNSetEqual(DIGIT_T* a, const DIGIT_T* b, size_t n) {
  if (a != b && n) memmove(a, b, n * sizeof(DIGIT_T));
}

int CBigNumber::BNIsZero(const DIGIT_T* a, size_t n) {
  // No words at all count as not zero. A loop that runs until BNIsZero would not end with n == 0,
  // which is why BNModInv and BNGcd return before theirs.
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i]) return 0;
  return 1;
}

int CBigNumber::BNEqual(const DIGIT_T* a, const DIGIT_T* b, size_t n) {
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

int CBigNumber::BNCompare(const DIGIT_T* a, const DIGIT_T* b, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

int CBigNumber::BNShortCmp(const DIGIT_T* a, DIGIT_T d, size_t n) {
  if (n == 0) return d ? -1 : 0;
  for (size_t i = 1; i < n; ++i)
    if (a[i]) return 1;
  if (a[0] < d) return -1;
  if (a[0] > d) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Addition and subtraction

DIGIT_T CBigNumber::BNAdd(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n) {
  DOUBLE_T k = 0;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T t = DOUBLE_T(u[i]) + v[i] + k;
    w[i] = DIGIT_T(t);
    k = t >> 32;
  }
  return DIGIT_T(k);
}

DIGIT_T CBigNumber::BNSubtract(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n) {
  DOUBLE_T k = 0;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T t = DOUBLE_T(u[i]) - v[i] - k;
    w[i] = DIGIT_T(t);
    // A subtraction below zero wraps in 64 bits and leaves the high half nonzero: 0 - 1 stores
    // 0xFFFFFFFF and borrows 1.
    k = (t >> 32) ? 1 : 0;
  }
  return DIGIT_T(k);
}

DIGIT_T CBigNumber::BNShortAdd(DIGIT_T* w, const DIGIT_T* u, DIGIT_T d, size_t n) {
  // d enters as the first carry. With n == 0 nothing absorbs it and the result is d itself.
  DOUBLE_T k = d;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T t = DOUBLE_T(u[i]) + k;
    w[i] = DIGIT_T(t);
    k = t >> 32;
  }
  return DIGIT_T(k);
}

DIGIT_T CBigNumber::BNShortSub(DIGIT_T* w, const DIGIT_T* u, DIGIT_T d, size_t n) {
  DOUBLE_T k = d;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T t = DOUBLE_T(u[i]) - k;
    w[i] = DIGIT_T(t);
    k = (t >> 32) ? 1 : 0;
  }
  return DIGIT_T(k);
}

// ---------------------------------------------------------------------------------------------
// Multiplication and shifts

namespace {

bool Overlaps(const DIGIT_T* a, size_t na, const DIGIT_T* b, size_t nb) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + nb * sizeof(DIGIT_T) && b0 < a0 + na * sizeof(DIGIT_T);
}

// w (2n words, distinct from u and v) = u * v.
void MultiplyInto(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n) {
  for (size_t i = 0; i < 2 * n; ++i) w[i] = 0;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T ui = u[i];
    if (!ui) continue;
    DOUBLE_T k = 0;
    for (size_t j = 0; j < n; ++j) {
      const DOUBLE_T t = ui * v[j] + w[i + j] + k;
      w[i + j] = DIGIT_T(t);
      k = t >> 32;
    }
    w[i + n] = DIGIT_T(k);
  }
}

// w (2n words, distinct from u) = u^2, each cross product once and doubled.
void SquareInto(DIGIT_T* w, const DIGIT_T* u, size_t n) {
  for (size_t i = 0; i < 2 * n; ++i) w[i] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const DOUBLE_T ui = u[i];
    DOUBLE_T k = 0;
    for (size_t j = i + 1; j < n; ++j) {
      const DOUBLE_T t = ui * u[j] + w[i + j] + k;
      w[i + j] = DIGIT_T(t);
      k = t >> 32;
    }
    w[i + n] = DIGIT_T(k);
  }
  // The cross products sum to less than half the square, so doubling loses no bit. The squares of
  // the single words are added afterwards, or they would be doubled too. For u = {3, 2} the 6 in
  // w[1] becomes 12, then 9 and 4 are added, giving {9, 12, 4, 0}.
  CBigNumber::BNShiftLeft(w, w, 1, 2 * n);
  DOUBLE_T k = 0;
  for (size_t i = 0; i < n; ++i) {
    const DOUBLE_T sq = DOUBLE_T(u[i]) * u[i];
    DOUBLE_T t = DOUBLE_T(w[2 * i]) + DIGIT_T(sq) + k;
    w[2 * i] = DIGIT_T(t);
    t = DOUBLE_T(w[2 * i + 1]) + (sq >> 32) + (t >> 32);
    w[2 * i + 1] = DIGIT_T(t);
    k = t >> 32;
  }
}

}  // namespace

int CBigNumber::BNMultiply(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n) {
  if (n == 0) return 0;
  // Words of w are written while u and v are still being read, so an overlapping output needs a
  // temporary. Just this path can fail, and -1 then leaves w untouched.
  if (Overlaps(w, 2 * n, u, n) || Overlaps(w, 2 * n, v, n)) {
    CSecureWords t;
    if (!SecureAllocate(t, 2 * n)) return -1;
    MultiplyInto(t.data(), u, v, n);
    BNSetEqual(w, t.data(), 2 * n);
    return 0;
  }
  MultiplyInto(w, u, v, n);
  return 0;
}

int CBigNumber::BNSquare(DIGIT_T* w, const DIGIT_T* u, size_t n) {
  if (n == 0) return 0;
  if (Overlaps(w, 2 * n, u, n)) {
    CSecureWords t;
    if (!SecureAllocate(t, 2 * n)) return -1;
    SquareInto(t.data(), u, n);
    BNSetEqual(w, t.data(), 2 * n);
    return 0;
  }
  SquareInto(w, u, n);
  return 0;
}

DIGIT_T CBigNumber::BNShiftLeft(DIGIT_T* a, const DIGIT_T* b, unsigned x, size_t n) {
  if (x >= 32) return 0;
  // With x == 0 the loop would shift a 32-bit word by 32, which C++ leaves undefined.
  if (x == 0) {
    BNSetEqual(a, b, n);
    return 0;
  }
  DIGIT_T carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const DIGIT_T bi = b[i];
    a[i] = (bi << x) | carry;
    carry = bi >> (32 - x);
  }
  return carry;
}

DIGIT_T CBigNumber::BNShiftRight(DIGIT_T* a, const DIGIT_T* b, unsigned x, size_t n) {
  if (x >= 32) return 0;
  if (x == 0) {
    BNSetEqual(a, b, n);
    return 0;
  }
  DIGIT_T carry = 0;
  for (size_t i = n; i-- > 0;) {
    const DIGIT_T bi = b[i];
    a[i] = (bi >> x) | carry;
    carry = bi << (32 - x);
  }
  // carry holds the lost bits at the top of a word, and this moves them to the bottom: 5 shifted
  // right by 1 gives 2 and returns 1.
  return carry >> (32 - x);
}

// ---------------------------------------------------------------------------------------------
// Division

int CBigNumber::BNDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T* u, size_t udigits, const DIGIT_T* v,
                         size_t vdigits) {
  const size_t nu = BNSizeof(u, udigits);
  const size_t m = BNSizeof(v, vdigits);
  if (m == 0) {
    BNSetZero(q, udigits);
    BNSetZero(r, udigits);
    return -1;
  }
  const size_t qn = nu ? nu : 1;
  CSecureWords scratch;
  if (!SecureAllocate(scratch, DivideScratch(qn, m))) return -1;
  DIGIT_T* qq = scratch.data();
  DIGIT_T* rr = qq + qn;
  DIGIT_T* un = rr + m;
  DIGIT_T* vn = un + qn + 1;
  DivideCore(qq, rr, u, nu, v, m, un, vn);
  for (size_t i = 0; i < udigits; ++i) q[i] = i < nu ? qq[i] : 0;
  // r takes udigits words here, not vdigits, so it must be sized like the dividend. Both results
  // leave scratch after the division, so q and r may share storage with u or v, but not with each
  // other.
  for (size_t i = 0; i < udigits; ++i) r[i] = i < m ? rr[i] : 0;
  return 0;
}

int CBigNumber::BNModulo(DIGIT_T* r, const DIGIT_T* u, size_t udigits, const DIGIT_T* v, size_t vdigits) {
  const size_t nu = BNSizeof(u, udigits);
  const size_t m = BNSizeof(v, vdigits);
  // Unlike in BNDivide, a zero modulus is reported as success with r cleared, and BNModMult passes
  // that on.
  if (m == 0) {
    BNSetZero(r, vdigits);
    return 0;
  }
  const size_t qn = nu ? nu : 1;
  CSecureWords scratch;
  if (!SecureAllocate(scratch, DivideScratch(qn, m) + m)) return -1;
  DIGIT_T* rr = scratch.data() + DivideScratch(qn, m);
  ModuloWith(rr, u, nu, v, m, scratch.data());
  for (size_t i = 0; i < vdigits; ++i) r[i] = i < m ? rr[i] : 0;
  return 0;
}

DIGIT_T CBigNumber::BNShortDiv(DIGIT_T* q, const DIGIT_T* u, DIGIT_T d, size_t n) {
  if (d == 0) {
    BNSetZero(q, n);
    return 0;
  }
  DOUBLE_T rem = 0;
  for (size_t i = n; i-- > 0;) {
    const DOUBLE_T t = (rem << 32) | u[i];
    q[i] = DIGIT_T(t / d);
    rem = t % d;
  }
  return DIGIT_T(rem);
}

DIGIT_T CBigNumber::BNShortMod(const DIGIT_T* u, DIGIT_T d, size_t n) {
  if (d == 0) return 0;
  DOUBLE_T rem = 0;
  for (size_t i = n; i-- > 0;) rem = ((rem << 32) | u[i]) % d;
  return DIGIT_T(rem);
}

// ---------------------------------------------------------------------------------------------
// Modular arithmetic

int CBigNumber::BNModMult(DIGIT_T* a, const DIGIT_T* x, const DIGIT_T* y, const DIGIT_T* m, size_t n) {
  if (n == 0) return 0;
  CSecureWords t;
  if (!SecureAllocate(t, 2 * n)) return -1;
  MultiplyInto(t.data(), x, y, n);
  return BNModulo(a, t.data(), 2 * n, m, n);
}

int CBigNumber::BNModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n) {
  if (n == 0) return 0;
  // Montgomery reduction needs an odd modulus. A zero exponent goes to the binary method as well,
  // which has its own case for x^0.
  if ((m[0] & 1) && BNSizeof(e, n) != 0) return CMontgomery::ModExp(y, x, e, m, n);
  return BNModExpBinary(y, x, e, m, n);
}

int CBigNumber::BNModExpBinary(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n) {
  if (n == 0) return 0;
  const size_t msig = BNSizeof(m, n);
  // One allocation: copies of x, e and m (the output may share storage with any of them), the
  // double-length product and the reduction scratch.
  CSecureWords buf;
  if (!SecureAllocate(buf, 3 * n + 2 * n + DivideScratch(2 * n, n))) return -1;
  DIGIT_T* xx = buf.data();
  DIGIT_T* ee = xx + n;
  DIGIT_T* mm = ee + n;
  DIGIT_T* t = mm + n;
  DIGIT_T* scratch = t + 2 * n;
  BNSetEqual(ee, e, n);
  BNSetEqual(mm, m, n);
  BNSetEqual(t, x, n);
  BNSetZero(y, n);
  if (msig == 0) return 0;  // nothing is left modulo zero
  // x mod m: the same numbers as starting from x itself, and x^1 comes out reduced.
  ModuloWith(xx, t, BNSizeof(t, n), mm, msig, scratch);

  const size_t ebits = BNBitLength(ee, n);
  if (ebits == 0) {  // x^0 = 1
    // Modulo 1 the result stays 0.
    if (BNShortCmp(mm, 1, n) != 0) y[0] = 1;
    return 0;
  }
  BNSetEqual(y, xx, n);
  // Starting from y = x accounts for the top exponent bit, so the loop begins one below it. For e
  // = 5 (binary 101), bit 1 squares to x^2, then bit 0 squares to x^4 and multiplies to x^5.
  for (size_t bit = ebits - 1; bit-- > 0;) {
    SquareInto(t, y, n);
    ModuloWith(y, t, BNSizeof(t, 2 * n), mm, msig, scratch);
    if ((ee[bit / 32] >> (bit % 32)) & 1) {
      MultiplyInto(t, y, xx, n);
      ModuloWith(y, t, BNSizeof(t, 2 * n), mm, msig, scratch);
    }
  }
  return 0;
}

int CBigNumber::BNModInv(DIGIT_T* inv, const DIGIT_T* u, const DIGIT_T* v, size_t n) {
  if (n == 0) return 0;
  CSecureWords buf;
  if (!SecureAllocate(buf, 10 * n)) return -1;
  DIGIT_T* A1 = buf.data();
  DIGIT_T* A3 = A1 + n;
  DIGIT_T* B1 = A3 + n;
  DIGIT_T* B3 = B1 + n;
  DIGIT_T* T1 = B3 + n;
  DIGIT_T* T3 = T1 + n;
  DIGIT_T* q = T3 + n;
  DIGIT_T* vv = q + n;
  DIGIT_T* W = vv + n;  // 2n words
  BNSetEqual(vv, v, n);
  // Extended Euclid on magnitudes: A1 * u equals A3 modulo v up to sign, and B1 and B3 are tied in
  // the same way. The signs alternate from step to step, so the flag positive replaces signed
  // numbers.
  BNSetDigit(A1, 1, n);
  BNSetEqual(A3, u, n);
  BNSetZero(B1, n);
  BNSetEqual(B3, v, n);
  bool positive = true;
  while (!BNIsZero(B3, n)) {
    if (BNDivide(q, T3, A3, n, B3, n) != 0) return -1;
    MultiplyInto(W, q, B1, n);
    BNAdd(T1, A1, W, n);
    BNSetEqual(A1, B1, n);
    BNSetEqual(B1, T1, n);
    BNSetEqual(A3, B3, n);
    BNSetEqual(B3, T3, n);
    positive = !positive;
  }
  // A3 is now the gcd. If it is not 1 there is no inverse: inv becomes 0 and the return value is
  // still 0, so the caller has to test inv.
  if (BNShortCmp(A3, 1, n) != 0) {
    BNSetZero(inv, n);
  } else if (positive) {
    BNSetEqual(inv, A1, n);
  } else {
    // The coefficient is negative here, so subtracting its magnitude from v brings it into range.
    // For u = 3 and v = 7 the loop ends with A1 = 2 and positive false, giving 5, and 3 * 5 = 15
    // is 1 modulo 7.
    BNSubtract(inv, vv, A1, n);
  }
  return 0;
}

int CBigNumber::BNGcd(DIGIT_T* g, const DIGIT_T* x, const DIGIT_T* y, size_t n) {
  if (n == 0) return 0;
  CSecureWords buf;
  if (!SecureAllocate(buf, 3 * n + DivideScratch(n, n))) return -1;
  DIGIT_T* xx = buf.data();
  DIGIT_T* yy = xx + n;
  DIGIT_T* t = yy + n;
  DIGIT_T* scratch = t + n;
  BNSetEqual(xx, x, n);
  BNSetEqual(yy, y, n);
  while (!BNIsZero(yy, n)) {
    const size_t m = BNSizeof(yy, n);
    // ModuloWith writes m words, so t is cleared first to keep old words out of yy. From 12 and 18
    // the pairs run (18, 12), (12, 6), (6, 0), and 6 is the result.
    BNSetZero(t, n);
    ModuloWith(t, xx, BNSizeof(xx, n), yy, m, scratch);
    BNSetEqual(xx, yy, n);
    BNSetEqual(yy, t, n);
  }
  BNSetEqual(g, xx, n);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Sizes and conversions

size_t CBigNumber::BNSizeof(const DIGIT_T* a, size_t n) {
  if (!a) return 0;
  while (n && a[n - 1] == 0) --n;
  return n;
}

size_t CBigNumber::BNBitLength(const DIGIT_T* a, size_t n) {
  const size_t words = BNSizeof(a, n);
  if (words == 0) return 0;
  return 32 * (words - 1) + (32 - LeadingZeros(a[words - 1]));
}

size_t CBigNumber::BNConvFromOctets(DIGIT_T* a, size_t n, const uint8_t* bytes, size_t nbytes) {
  BNSetZero(a, n);
  if (!bytes) nbytes = 0;
  size_t i = 0;
  size_t j = nbytes;  // bytes still to read, from the end
  // Bytes come with the highest first and words with the lowest first, so reading starts at the
  // end: {1, 2, 3, 4, 5} gives a[0] = 0x02030405 and a[1] = 1. Leading bytes that do not fit in n
  // words are dropped.
  for (; i < n && j > 0; ++i) {
    DIGIT_T t = 0;
    for (unsigned k = 0; j > 0 && k < 32; k += 8) t |= DIGIT_T(bytes[--j]) << k;
    a[i] = t;
  }
  return i;
}

size_t CBigNumber::BNConvToOctets(const DIGIT_T* a, size_t n, uint8_t* bytes, size_t nbytes) {
  const size_t noctets = (BNBitLength(a, n) + 7) / 8;
  if (!bytes) return noctets;
  // The number is placed at the end of the buffer. If that is too short the high bytes are lost,
  // while the return value is still the full count needed, so a caller can compare it with nbytes.
  size_t j = nbytes;
  for (size_t i = 0; i < n && j > 0; ++i) {
    const DIGIT_T t = a[i];
    for (unsigned k = 0; j > 0 && k < 32; k += 8) bytes[--j] = uint8_t(t >> k);
  }
  while (j > 0) bytes[--j] = 0;
  return noctets;
}

std::string CBigNumber::BNToText(const DIGIT_T* a, size_t n, unsigned base) {
  if (!a || BNIsZero(a, n) || n == 0) return "0";
  const char* digitChars;
  double factor;
  if (base == 10) {
    digitChars = "0123456789";
    factor = 2.40824;
  } else if (base == 16) {
    digitChars = "0123456789abcdef";
    factor = 2;
  } else {
    return "Base must be 10 or 16";
  }
  const size_t nbytes = 4 * n;
  uint8_t* oct = new (std::nothrow) uint8_t[nbytes];
  if (!oct) return "Not enough memory: pOct=new BYTE[nbytes] Failed..";
  const size_t s = BNConvToOctets(a, n, oct, nbytes);
  if (base == 16) {  // two digits per octet, without the general conversion's repeated division
    std::string text;
    text.reserve(2 * s);
    for (size_t i = nbytes - s; i < nbytes; ++i) {
      text.push_back(digitChars[oct[i] >> 4]);
      text.push_back(digitChars[oct[i] & 15]);
    }
    explicit_bzero(oct, nbytes);
    delete[] oct;
    // The first octet can give one leading zero digit: 0x0f is written as "0f" and returned as
    // "f".
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
  }
  // The factor is log10(256), rounded up after multiplying: one octet gets 3 digits, enough for
  // 255, and two get 5, enough for 65535.
  const double want = std::ceil(double(s) * factor);
  const size_t ndigits = want > 0 ? size_t(want) : 0;
  uint8_t* digits = new (std::nothrow) uint8_t[ndigits ? ndigits : 1]();
  if (!digits) {
    delete[] oct;
    return "Not enough memory: pNewOct=new BYTE[NewOctLength] Failed..";
  }
  // Leading zero octets change nothing (the carry stays 0), so the conversion starts at the first
  // significant one.
  for (size_t i = nbytes - s; i < nbytes; ++i) {
    unsigned carry = oct[i];
    // Multiplies the decimal number by 256 and adds the octet, from the last digit up. t is at
    // most 9 * 256 + 255 = 2559, so carry stays within 255. For octets 1 and 0 the second pass
    // turns 1 into 6 carry 25, 5 carry 2, then 2: "256".
    for (size_t d = ndigits; d-- > 0;) {
      const unsigned t = unsigned(digits[d]) * 256 + carry;
      digits[d] = uint8_t(t % base);
      carry = t / base;
    }
  }
  size_t first = 0;
  while (first < ndigits && digits[first] == 0) ++first;
  std::string text;
  text.reserve(ndigits - first);
  for (size_t d = first; d < ndigits; ++d) text.push_back(digitChars[digits[d]]);
  explicit_bzero(oct, nbytes);
  explicit_bzero(digits, ndigits ? ndigits : 1);
  delete[] oct;
  delete[] digits;
  return text;
}

void CBigNumber::BNWipe(DIGIT_T* a, size_t n) {
  // Unlike the stores of BNSetZero, which a compiler may drop when the words are not read again,
  // explicit_bzero is kept.
  if (a && n) explicit_bzero(a, n * sizeof(DIGIT_T));
}
