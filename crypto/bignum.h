// Fixed-length unsigned multi-precision arithmetic on arrays of 32-bit words, least significant
// word first. Numbers carry no length: every operation receives the word count from its caller and
// all operands of one call have the same count unless stated. Overflow is modular and reported by
// the carry or borrow result.
//
// Outputs may share storage with inputs unless noted otherwise. Temporaries are allocated per call,
// wiped and released before return; an allocation failure is reported as -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef uint32_t DIGIT_T;

class CBigNumber {
 public:
  static constexpr size_t kBitsPerDigit = 32;
  static constexpr DIGIT_T kMaxDigit = 0xFFFFFFFFu;

  // --- single-word primitives ---
  // p[1]:p[0] = x * y. Returns 0.
  static int BNWordMultiply(DIGIT_T p[2], DIGIT_T x, DIGIT_T y);
  // q = (u[1]:u[0]) div v, r = (u[1]:u[0]) mod v for a normalized divisor v (top bit set).
  // Returns 0, or 1 when the quotient needs a 33rd bit (u[1] >= v; q then holds its low word).
  // A divisor without its top bit yields q = 0, r = 0 and -1.
  static int BNWordDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T u[2], DIGIT_T v);

  // --- assignment and comparison ---
  static void BNSetZero(DIGIT_T* a, size_t n);
  static void BNSetDigit(DIGIT_T* a, DIGIT_T d, size_t n);
  static void BNSetEqual(DIGIT_T* a, const DIGIT_T* b, size_t n);
  static int BNIsZero(const DIGIT_T* a, size_t n);
  static int BNEqual(const DIGIT_T* a, const DIGIT_T* b, size_t n);
  static int BNCompare(const DIGIT_T* a, const DIGIT_T* b, size_t n);
  static int BNShortCmp(const DIGIT_T* a, DIGIT_T d, size_t n);

  // --- addition and subtraction ---
  static DIGIT_T BNAdd(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n);
  static DIGIT_T BNSubtract(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n);
  static DIGIT_T BNShortAdd(DIGIT_T* w, const DIGIT_T* u, DIGIT_T d, size_t n);
  static DIGIT_T BNShortSub(DIGIT_T* w, const DIGIT_T* u, DIGIT_T d, size_t n);

  // --- multiplication and shifts ---
  // w has 2n words. Returns 0.
  static int BNMultiply(DIGIT_T* w, const DIGIT_T* u, const DIGIT_T* v, size_t n);
  // w has 2n words; each cross product is computed once and doubled. Returns 0.
  static int BNSquare(DIGIT_T* w, const DIGIT_T* u, size_t n);
  // a = b << x (0 <= x < 32); returns the bits shifted out. x >= 32 does nothing and returns 0.
  static DIGIT_T BNShiftLeft(DIGIT_T* a, const DIGIT_T* b, unsigned x, size_t n);
  // a = b >> x (0 <= x < 32); returns the bits shifted out. x >= 32 does nothing and returns 0.
  static DIGIT_T BNShiftRight(DIGIT_T* a, const DIGIT_T* b, unsigned x, size_t n);

  // --- division ---
  // q = u div v, r = u mod v, both udigits words (Knuth's Algorithm D). Returns 0, or -1 when v is
  // zero (q and r are then zero) or memory runs out.
  static int BNDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T* u, size_t udigits, const DIGIT_T* v,
                      size_t vdigits);
  // r (vdigits words) = u mod v; r = 0 when v is zero. Returns 0 (-1 when memory runs out).
  static int BNModulo(DIGIT_T* r, const DIGIT_T* u, size_t udigits, const DIGIT_T* v, size_t vdigits);
  // q = u div d; returns u mod d. A zero d gives q = 0 and 0.
  static DIGIT_T BNShortDiv(DIGIT_T* q, const DIGIT_T* u, DIGIT_T d, size_t n);
  // Returns u mod d (0 for a zero d).
  static DIGIT_T BNShortMod(const DIGIT_T* u, DIGIT_T d, size_t n);

  // --- modular arithmetic ---
  // a = x * y mod m. Returns 0 (-1 when memory runs out).
  static int BNModMult(DIGIT_T* a, const DIGIT_T* x, const DIGIT_T* y, const DIGIT_T* m, size_t n);
  // y = x^e mod m. Returns 0, or -1 when memory runs out. Odd moduli take the Montgomery method,
  // the others the left-to-right binary method; both give the same numbers.
  static int BNModExp(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n);
  // The left-to-right binary method with schoolbook products and Knuth reductions, for any modulus.
  static int BNModExpBinary(DIGIT_T* y, const DIGIT_T* x, const DIGIT_T* e, const DIGIT_T* m, size_t n);
  // inv = u^-1 mod v; inv = 0 when gcd(u, v) != 1. Returns 0, or -1 when memory runs out.
  static int BNModInv(DIGIT_T* inv, const DIGIT_T* u, const DIGIT_T* v, size_t n);
  // g = gcd(x, y). Returns 0, or -1 when memory runs out.
  static int BNGcd(DIGIT_T* g, const DIGIT_T* x, const DIGIT_T* y, size_t n);

  // --- sizes and conversions ---
  static size_t BNSizeof(const DIGIT_T* a, size_t n);
  static size_t BNBitLength(const DIGIT_T* a, size_t n);
  // a = the big-endian byte string; bytes beyond 4n are ignored from the front. Returns the number
  // of words filled.
  static size_t BNConvFromOctets(DIGIT_T* a, size_t n, const uint8_t* bytes, size_t nbytes);
  // Writes a big-endian into exactly nbytes (zero-filled in front, high bytes cut when too short).
  // Returns the significant byte count, ceil(bit length / 8).
  static size_t BNConvToOctets(const DIGIT_T* a, size_t n, uint8_t* bytes, size_t nbytes);
  // Decimal or lower-case hexadecimal text; "0" for zero; a text saying what failed otherwise.
  static std::string BNToText(const DIGIT_T* a, size_t n, unsigned base);

  // Overwrites n words with zeros in a way the compiler keeps.
  static void BNWipe(DIGIT_T* a, size_t n);
};
